#include "plugin/coexistence_session.h"

namespace tesk {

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

}  // namespace tesk
