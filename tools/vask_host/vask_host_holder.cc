#include "vask_host/vask_host_holder.h"

#include "lock_holder.h"

namespace vaskhost {

void SessionWatchLog::WriteToLog(LogLevel level, const std::string& text) {
  // The match is on the wording of the message, so a changed text in the plug-in would leave the
  // count at 0.
  if (level == LogLevelError && text.find("vask session uninitialized") != std::string::npos) {
    ++unopened_;
  }
  HostLog::WriteToLog(level, text);
}

bool reportStoreHolder(const SessionWatchLog& log, std::FILE* out) {
  if (log.failures() == 0) return false;
  const std::string store = vasktools::storeFileFromEnvironment();
  const std::optional<vasktools::LockHolder> holder = vasktools::findLockHolder(store);
  const std::string unopened =
      log.unopened() == 0
          ? std::string()
          : std::to_string(log.unopened()) + " command(s) could not open a store session: ";
  if (holder) {
    std::fprintf(out, "vask-host: %sthe store is busy (VASK_ERR_BUSY): its lock is held by %s\n",
                 unopened.c_str(), vasktools::describeLockHolder(*holder).c_str());
  } else if (!unopened.empty()) {
    std::fprintf(out,
                 "vask-host: %sno process holds the lock of %s now (the open was refused, "
                 "or the store was busy only for a while); `vask check` tells what stands in "
                 "the way\n",
                 unopened.c_str(), store.c_str());
  }
  std::fflush(out);
  return holder.has_value();
}

}  // namespace vaskhost
