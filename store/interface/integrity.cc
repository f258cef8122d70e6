#include <string>

#include "store/interface/guarded.h"
#include "store/system/location.h"
#include "vask/file_helpers.h"
#include "vask/vask.h"

int vaskVerifyIntegrity() {
  // Only a lost store with a backup beside it is worth reporting; a path
  // that cannot be composed finds nothing.
  return vaski::guarded(VASK_OK, [] {
    std::string path;
    if (!vaski::databaseFilePath(path) || vaskiFileExists(path)) return VASK_OK;
    if (!vaski::backupFilePath(path)) return VASK_OK;
    return vaskiFileExists(path) ? VASK_ERR_MISSING : VASK_OK;
  });
}
