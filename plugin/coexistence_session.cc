#include "plugin/coexistence_session.h"

#include <sqlite3.h>

#include "plugin/result_words.h"
#include "store/interface/session.h"

namespace tesk {

namespace {

// True while the session holds an open transaction: changes not yet
// committed or rolled back.
bool holdsPendingChanges(const vaskSession* session) {
  const VaskiDataStore* store = session->store.get();
  return store != nullptr && store->status == VASK_OK && store->db != nullptr &&
         sqlite3_get_autocommit(store->db) == 0;
}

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
