/*
 * Names the process holding the store's lock, but only after failures; with none, it returns
 * before the look-up opens the store file.
 */
#include "vask_host_holder.h"

#include "lock_holder.h"

namespace vaskhost {

void reportStoreHolder(int failures, std::FILE* out) {
  if (failures == 0) return;
  const std::optional<vasklock::LockHolder> holder =
      vasklock::findLockHolder(vasklock::storeFileFromEnvironment());
  if (!holder) return;
  std::fprintf(out, "vask-host: the store is busy: its lock is held by %s\n",
               vasklock::describeLockHolder(*holder).c_str());
  std::fflush(out);
}

}  // namespace vaskhost
