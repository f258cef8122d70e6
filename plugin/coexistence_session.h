// The store session handling that the two payload-data commands share: a
// perform that keeps its changes only when it recorded them whole, a commit
// whose failure is logged and leaves nothing pending, the rollback, and the
// close.
#ifndef VASK_PLUGIN_COEXISTENCE_SESSION_H_
#define VASK_PLUGIN_COEXISTENCE_SESSION_H_

#include <string>

#include "vask/log_appender.h"
#include "vask/vask.h"

namespace tesk {

// Lives for one DoPerform. When it ends with recorded false, or by an
// exception (a throwing log sink, memory running out), the session is
// rolled back and recorded cleared: a failed perform leaves the store as it
// found it, and the close has nothing to commit.
class PerformScope {
 public:
  PerformScope(vaskSession* session, bool& recorded) noexcept;
  ~PerformScope();
  PerformScope(const PerformScope&) = delete;
  PerformScope& operator=(const PerformScope&) = delete;

 private:
  vaskSession* session_;
  bool& recorded_;
  int exceptionsBefore_;
};

// When recorded, commits the session. A failed commit is logged at level 3
// with its result code, and the session is rolled back, so that nothing of
// the operation reaches the store later. A throwing sink changes neither.
void commitCoexistence(LogAppender& log, const std::string& payloadID, vaskSession* session,
                       bool recorded);

// Announces the rollback for payloadID, then rolls the session back. A
// throwing log sink does not keep the rollback from happening.
void rollBackCoexistence(LogAppender& log, const std::string& payloadID, vaskSession* session);

// Commits as commitCoexistence does (the changes of a command deleted
// without Commit or Rollback stay, unless their commit fails), then closes
// the session. A null session is left alone.
void closeCoexistence(LogAppender& log, const std::string& payloadID, vaskSession* session,
                      bool recorded);

}  // namespace tesk

#endif  // VASK_PLUGIN_COEXISTENCE_SESSION_H_
