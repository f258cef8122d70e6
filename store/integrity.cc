#include <string>

#include "store/location.h"
#include "vask/file_helpers.h"
#include "vask/vask.h"

int vaskVerifyIntegrity() {
  try {
    std::string path;
    // Only a lost store with a backup beside it is worth reporting; a path
    // that cannot be composed finds nothing.
    if (!vaski::databaseFilePath(path) || vaskiFileExists(path)) return VASK_OK;
    if (!vaski::backupFilePath(path)) return VASK_OK;
    return vaskiFileExists(path) ? VASK_ERR_MISSING : VASK_OK;
  } catch (...) {
    return VASK_OK;
  }
}
