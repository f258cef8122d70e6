// The store session handling that the two payload-data commands share: the
// commit, the rollback, and the close that commits what is still pending.
// What a perform wrote stays pending until one of these, whatever became of
// its later steps.
#ifndef VASK_PLUGIN_COEXISTENCE_SESSION_H_
#define VASK_PLUGIN_COEXISTENCE_SESSION_H_

#include <string>

#include "vask/log_appender.h"
#include "vask/vask.h"

namespace tesk {

// When needsCommit, commits the session. A failed commit is logged at level
// 3 with its result code and sets commitFailed; the changes stay pending,
// for a rollback or for the close to commit. A throwing sink changes
// nothing of this.
void commitCoexistence(LogAppender& log, const std::string& payloadID, vaskSession* session,
                       bool needsCommit, bool& commitFailed);

// Announces the rollback for payloadID, then rolls the session back. A
// throwing log sink does not keep the rollback from happening.
void rollBackCoexistence(LogAppender& log, const std::string& payloadID, vaskSession* session);

// Commits whatever is still pending, then closes the session; a null
// session is left alone. A failed commit is logged as by commitCoexistence
// (the changes are then lost); one that saves what an earlier commit
// (commitFailed) could not is logged at level 4. Throws nothing.
void closeCoexistence(LogAppender& log, const std::string& payloadID, vaskSession* session,
                      bool commitFailed) noexcept;

}  // namespace tesk

#endif  // VASK_PLUGIN_COEXISTENCE_SESSION_H_
