#include "plugin/coexistence_session.h"

#include <exception>

#include "plugin/result_words.h"

namespace tesk {

PerformScope::PerformScope(vaskSession* session, bool& recorded) noexcept
    : session_(session), recorded_(recorded), exceptionsBefore_(std::uncaught_exceptions()) {}

PerformScope::~PerformScope() {
  if (session_ == nullptr) return;
  if (recorded_ && std::uncaught_exceptions() == exceptionsBefore_) return;
  vaskSessionRollback(session_);
  recorded_ = false;
}

void commitCoexistence(LogAppender& log, const std::string& payloadID, vaskSession* session,
                       bool recorded) {
  if (!recorded || session == nullptr) return;
  const int rc = vaskSessionCommit(session);
  if (rc == VASK_OK) return;
  try {
    log.AppendToLogEx(LogAppender::LogLevelError,
                      "Failed to commit Zelora Coexistence operation for payload %s, %s (vask "
                      "result %d)",
                      payloadID.c_str(), resultWords(rc), rc);
  } catch (...) {
    // The rollback below matters more than its log line.
  }
  // A failed COMMIT may leave the transaction open; the close would
  // commit it later, after the failure was reported.
  vaskSessionRollback(session);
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
                      bool recorded) {
  if (session == nullptr) return;
  commitCoexistence(log, payloadID, session, recorded);
  vaskCloseSession(session);
}

}  // namespace tesk
