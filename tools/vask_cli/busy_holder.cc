#include "vask_cli/busy_holder.h"

#include <vask/vask.h>

#include "vask_cli/store_files.h"

namespace vaskcli {

std::optional<vasklock::LockHolder> busyStoreHolder(int code) {
  StoreFiles files;
  if (code != VASK_ERR_BUSY || !findStoreFiles(files)) return std::nullopt;
  return vasklock::findLockHolder(files.storeFile);
}

std::string holderLine(const vasklock::LockHolder& holder) {
  return "the store's lock is held by " + vasklock::describeLockHolder(holder);
}

Json holderJson(const vasklock::LockHolder& holder) {
  Json program = holder.program.empty() ? Json(nullptr) : Json(holder.program);
  return Json{{"pid", static_cast<std::int64_t>(holder.pid)}, {"program", program}};
}

}  // namespace vaskcli
