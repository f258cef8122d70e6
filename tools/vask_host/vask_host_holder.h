// vask-host's note on a busy store: which process holds its lock.
#ifndef VASK_TOOLS_VASK_HOST_VASK_HOST_HOLDER_H_
#define VASK_TOOLS_VASK_HOST_VASK_HOST_HOLDER_H_

#include <cstdio>
#include <string>

#include "vask_host/vask_host_log.h"

namespace vaskhost {

// The host's log, which also counts the commands that could not open their
// store session (the plug-in then logs "vask session uninitialized").
class SessionWatchLog : public HostLog {
 public:
  using HostLog::HostLog;
  void WriteToLog(LogLevel level, const std::string& text) override;
  int unopened() const { return unopened_; }

 private:
  int unopened_ = 0;
};

// When commands logged failures and another process holds a lock on the
// store file, prints a line naming that process; when a command could not
// open its session, says so, and that the store was busy when a holder is
// found. Called only once every command is deleted: the look-up opens the
// file, and closing it would drop the locks of sessions still open in this
// process. True when it named a holder.
bool reportStoreHolder(const SessionWatchLog& log, std::FILE* out);

}  // namespace vaskhost

#endif  // VASK_TOOLS_VASK_HOST_VASK_HOST_HOLDER_H_
