// The session ending that the two payload-data commands share.
#ifndef VASK_PLUGIN_COEXISTENCE_SESSION_H_
#define VASK_PLUGIN_COEXISTENCE_SESSION_H_

#include <string>

#include "vask/log_appender.h"
#include "vask/vask.h"

namespace tesk {

// Announces the rollback for payloadID, then rolls the session back. A
// throwing log sink does not keep the rollback from happening.
void rollBackCoexistence(LogAppender& log, const std::string& payloadID, vaskSession* session);

}  // namespace tesk

#endif  // VASK_PLUGIN_COEXISTENCE_SESSION_H_
