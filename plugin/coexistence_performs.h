// The perform steps of the two payload-data commands, apart from the
// commands so that the same steps can run with other answers to their
// questions (the commands pass pointLookups()).
#ifndef VASK_PLUGIN_COEXISTENCE_PERFORMS_H_
#define VASK_PLUGIN_COEXISTENCE_PERFORMS_H_

#include <string>

#include "plugin/marker_questions.h"
#include "vask/log_appender.h"
#include "vask/vask.h"

namespace tesk {

// The texts of one coexisting product's payload, as the write command holds them.
struct CoexistingPayload {
  const std::string& productFamily;
  const std::string& productName;
  const std::string& payloadID;
  const std::string& productVersion;
  const std::string& productSignature;
};

// The write command's perform: makes sure the marker collection exists,
// then adds the payload and marks it installed unless it is recorded
// already. Sets needsCommit once it is recorded. May throw (the log sink).
void performRecord(LogAppender& log, vaskSession* session, const CoexistingPayload& payload,
                   bool& needsCommit, const MarkerQuestions& questions);

// The remove command's perform: removes payloadID when the marker
// collection alone holds it as installed, then the marker collection when
// it is left empty. Sets needsCommit once the payload is removed. May throw.
void performRemove(LogAppender& log, vaskSession* session, const std::string& payloadID,
                   bool& needsCommit, const MarkerQuestions& questions);

}  // namespace tesk

#endif  // VASK_PLUGIN_COEXISTENCE_PERFORMS_H_
