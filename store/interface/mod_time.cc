/*
 * Answers the modification time of the database file, composing its path anew at each call.
 */
#include <string>

#include "store/interface/guarded.h"
#include "store/system/location.h"
#include "vask/file_helpers.h"
#include "vask/vask.h"

int vaskGetLastModTime(time_t* modTime) {
  if (modTime == nullptr) return VASK_ERR_INVALID_ARG;
  // Only composing the path allocates.
  return vaski::guarded(VASK_ERR_NOT_FOUND, [&] {
    std::string path;
    // *modTime stays untouched when either test fails.
    if (!vaski::databaseFilePath(path) || !vaskiFileExists(path)) return VASK_ERR_NOT_FOUND;
    *modTime = vaskiGetFileModTime(path);
    return VASK_OK;
  });
}
