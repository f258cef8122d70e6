/*
 * Names the process that holds the store file's lock, as text or JSON, for a command that failed
 * because the store was busy.
 */
#include "vask_cli/busy_holder.h"

#include <vask/vask.h>

#include "vask_cli/store_files.h"

namespace vaskcli {

std::optional<vasktools::LockHolder> busyStoreHolder(int code) {
  StoreFiles files;
  // The code is tested first, so other failures never touch the store's files.
  if (code != VASK_ERR_BUSY || !findStoreFiles(files)) return std::nullopt;
  return vasktools::findLockHolder(files.storeFile);
}

std::string holderLine(const vasktools::LockHolder& holder) {
  return "the store's lock is held by " + vasktools::describeLockHolder(holder);
}

Json holderJson(const vasktools::LockHolder& holder) {
  Json program = holder.program.empty() ? Json(nullptr) : Json(holder.program);
  return Json{{"pid", static_cast<std::int64_t>(holder.pid)}, {"program", program}};
}

}  // namespace vaskcli
