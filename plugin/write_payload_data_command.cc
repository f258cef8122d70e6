#include "vask/write_payload_data_command.h"

#include <utility>

#include "plugin/coexistence_performs.h"
#include "plugin/coexistence_session.h"
#include "plugin/embedded_nul.h"
#include "plugin/result_words.h"
#include "plugin/store_boundary.h"
#include "vask/marker_collection.h"

TeskVASKWritePayloadDataCommand::TeskVASKWritePayloadDataCommand(
    LogAppender& sink, std::string family, std::string name, std::string payload,
    std::string version, std::string signature)
    : TeskCommand(sink),
      productFamily(std::move(family)),
      productName(std::move(name)),
      payloadID(std::move(payload)),
      productVersion(std::move(version)),
      productSignature(std::move(signature)),
      session(nullptr),
      needsCommit(false),
      commitFailed(false) {
  // A failed open leaves session null, which DoPerform reports.
  vaskOpenSession(&session);
}

TeskVASKWritePayloadDataCommand::~TeskVASKWritePayloadDataCommand() {
  tesk::closeCoexistence(logAppender, payloadID, session, commitFailed);
}

std::string TeskVASKWritePayloadDataCommand::GetName() const {
  return tesk::guarded(std::string(),
                       [] { return std::string("TeskVASKWritePayloadDataCommand"); });
}

namespace tesk {

void performRecord(LogAppender& log, vaskSession* session, const CoexistingPayload& texts,
                   bool& needsCommit, const MarkerQuestions& questions) {
  const char* payload = texts.payloadID.c_str();
  log.AppendToLogEx(LogAppender::LogLevelDetail,
                    "Adding Payload %s productName %s productFamily %s productVersion %s "
                    "productSignature %s to collection %s",
                    payload, texts.productName.c_str(), texts.productFamily.c_str(),
                    texts.productVersion.c_str(), texts.productSignature.c_str(),
                    MarkerCollectionID);
  const struct {
    const char* label;
    const std::string& text;
  } values[] = {{"productFamily", texts.productFamily},
                {"productName", texts.productName},
                {"payloadID", texts.payloadID},
                {"productVersion", texts.productVersion},
                {"productSignature", texts.productSignature}};
  for (const auto& value : values) {
    if (!holdsNul(value.text)) continue;
    log.AppendToLogEx(LogAppender::LogLevelError,
                      "Failed to add payload %s to collection %s, %s holds a NUL character",
                      withNulShown(texts.payloadID).c_str(), MarkerCollectionID, value.label);
    return;
  }
  if (session == nullptr) {
    log.AppendToLogEx(LogAppender::LogLevelError,
                      "Failed to add payload %s to collection %s, vask session uninitialized",
                      payload, MarkerCollectionID);
    return;
  }

  VaskCollectionInfo info;
  const int found = vaskGetCollection(session, MarkerCollectionID, &info);
  if (found == VASK_ERR_NOT_FOUND) {
    if (vaskAddCollection(session, MarkerCollectionID, MarkerCollectionPayloadID) != VASK_OK) {
      log.AppendToLogEx(LogAppender::LogLevelError, "Failed to add collection %s",
                        MarkerCollectionID);
      return;
    }
  } else if (found == VASK_OK) {
    log.AppendToLogEx(LogAppender::LogLevelInfo, "Collection %s already exists",
                      MarkerCollectionID);
  } else {
    // Neither found nor missing: the store could not be read (locked past the
    // wait, or damaged), and nothing is recorded. A host learns of a failure
    // only from a level-3 line, so it gets one.
    log.AppendToLogEx(LogAppender::LogLevelError,
                      "Failed to add payload %s to collection %s, %s (vask result %d)", payload,
                      MarkerCollectionID, resultWords(found), found);
    return;
  }

  if (questions.recordedAsInstalled(session, payload)) return;

  if (vaskAddPayload(session, MarkerCollectionID, payload, texts.productFamily.c_str(),
                     texts.productName.c_str(), texts.productVersion.c_str(),
                     texts.productSignature.c_str(), nullptr, nullptr) != VASK_OK) {
    log.AppendToLogEx(LogAppender::LogLevelError, "Failed to add payload %s to collection %s",
                      payload, MarkerCollectionID);
    return;
  }
  log.AppendToLogEx(LogAppender::LogLevelInfo, "Successfully added payload %s to collection %s",
                    payload, MarkerCollectionID);

  if (vaskSetInstallState(session, MarkerCollectionID, payload, VASK_STATE_INSTALLED) == VASK_OK) {
    needsCommit = true;
    log.AppendToLogEx(LogAppender::LogLevelInfo,
                      "Successfully set payload installState for payload %s", payload);
  } else {
    log.AppendToLogEx(LogAppender::LogLevelError,
                      "Failed to set payload installState for payload %s", payload);
  }
}

}  // namespace tesk

// Nothing thrown (by the host's sink, or for want of memory) may reach the
// host. Whatever ends the perform, what its steps wrote stays pending.
bool TeskVASKWritePayloadDataCommand::DoPerform() {
  return tesk::guarded(true, [&] {
    // All five values are strings, so their order must match the fields of CoexistingPayload: a
    // swapped pair would still compile and be recorded under the wrong names.
    tesk::performRecord(logAppender, session,
                        {productFamily, productName, payloadID, productVersion, productSignature},
                        needsCommit, tesk::pointLookups());
    return true;
  });
}

bool TeskVASKWritePayloadDataCommand::DoCommit() {
  tesk::commitCoexistence(logAppender, payloadID, session, needsCommit, commitFailed);
  return true;
}

bool TeskVASKWritePayloadDataCommand::DoRollback() {
  tesk::rollBackCoexistence(logAppender, payloadID, session);
  return true;
}
