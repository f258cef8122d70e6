#include "plugin/coexistence_session.h"

#include "plugin/result_words.h"
#include "plugin/store_boundary.h"

namespace tesk {

namespace {

void logCommitFailure(LogAppender& log, const std::string& payloadID, int rc) noexcept {
  try {
    log.AppendToLogEx(LogAppender::LogLevelError,
                      "Failed to commit Zelora Coexistence operation for payload %s, %s (vask "
                      "result %d)",
                      payloadID.c_str(), resultWords(rc), rc);
  } catch (...) {
    // The host's sink failed; what happens to the changes does not depend on it.
  }
}

}  // namespace

void commitCoexistence(LogAppender& log, const std::string& payloadID, vaskSession* session,
                       bool needsCommit, bool& commitFailed) {
  if (!needsCommit || session == nullptr) return;
  const int rc = vaskSessionCommit(session);
  if (rc == VASK_OK) return;
  commitFailed = true;
  logCommitFailure(log, payloadID, rc);
}

void rollBackCoexistence(LogAppender& log, const std::string& payloadID, vaskSession* session) {
  try {
    log.AppendToLogEx(LogAppender::LogLevelDetail,
                      "Rolling back Zelora Coexistence operation for payload %s",
                      payloadID.c_str());
  } catch (...) {
    // The rollback below matters more than its log line.
  }
  vaskSessionRollback(session);
}

void closeCoexistence(LogAppender& log, const std::string& payloadID, vaskSession* session,
                      bool commitFailed) noexcept {
  if (session == nullptr) return;
  if (holdsPendingChanges(session)) {
    const int rc = vaskSessionCommit(session);
    if (rc != VASK_OK) {
      logCommitFailure(log, payloadID, rc);
      // The close would wait out the busy timeout once more and then drop
      // the changes all the same.
      vaskSessionRollback(session);
    } else if (commitFailed) {
      try {
        log.AppendToLogEx(LogAppender::LogLevelInfo,
                          "Committed Zelora Coexistence operation for payload %s as the command "
                          "was deleted",
                          payloadID.c_str());
      } catch (...) {
        // Committed all the same.
      }
    }
  }
  vaskCloseSession(session);
}

}  // namespace tesk
