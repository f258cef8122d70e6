#include "vask/remove_payload_data_command.h"

#include <cstring>
#include <utility>

#include "plugin/coexistence_performs.h"
#include "plugin/coexistence_session.h"
#include "plugin/embedded_nul.h"
#include "plugin/result_words.h"
#include "plugin/store_boundary.h"
#include "vask/marker_collection.h"

TeskVASKRemovePayloadDataCommand::TeskVASKRemovePayloadDataCommand(LogAppender& sink,
                                                                   std::string payload)
    : TeskCommand(sink),
      payloadID(std::move(payload)),
      session(nullptr),
      needsCommit(false),
      commitFailed(false) {
  // A failed open leaves session null, which DoPerform reports.
  vaskOpenSession(&session);
}

// Closing may still log, so the sink must be alive when the host deletes the command.
TeskVASKRemovePayloadDataCommand::~TeskVASKRemovePayloadDataCommand() {
  tesk::closeCoexistence(logAppender, payloadID, session, commitFailed);
}

// Building the text may run out of memory; the caller then gets an empty name.
std::string TeskVASKRemovePayloadDataCommand::GetName() const {
  return tesk::guarded(std::string(),
                       [] { return std::string("TeskVASKRemovePayloadDataCommand"); });
}

namespace tesk {

void performRemove(LogAppender& log, vaskSession* session, const std::string& payloadID,
                   bool& needsCommit, const MarkerQuestions& questions) {
  const char* payload = payloadID.c_str();
  log.AppendToLogEx(LogAppender::LogLevelDetail, "Removing Payload %s from collection %s", payload,
                    MarkerCollectionID);
  if (holdsNul(payloadID)) {
    log.AppendToLogEx(LogAppender::LogLevelError,
                      "Failed to remove payload %s from collection %s, the QuillonCode holds a "
                      "NUL character",
                      withNulShown(payloadID).c_str(), MarkerCollectionID);
    return;
  }
  if (session == nullptr) {
    log.AppendToLogEx(LogAppender::LogLevelError,
                      "Failed to remove payload %s from collection %s, vask session "
                      "uninitialized",
                      payload, MarkerCollectionID);
    return;
  }

  const InstalledHolders holders = questions.installedHolders(session, payload);
  if (holders.failure != VASK_OK) {
    // The store could not be read (locked past the wait, or damaged): the
    // payload may well be recorded still, so this is no "none found".
    log.AppendToLogEx(LogAppender::LogLevelError,
                      "Failed to remove payload %s from collection %s, %s (vask result %d)",
                      payload, MarkerCollectionID, resultWords(holders.failure), holders.failure);
    return;
  }
  if (holders.count == 0) {
    log.AppendToLogEx(LogAppender::LogLevelInfo,
                      "No collections found that contain the QuillonCode %s", payload);
    return;
  }
  if (holders.count > 1) {
    log.AppendToLog(LogAppender::LogLevelInfo, "Multiple collections contain this QuillonCode");
    return;
  }
  // Held by another collection only: another product's payload, it stays.
  if (std::strcmp(holders.first.c_str(), MarkerCollectionID) != 0) return;

  log.AppendToLogEx(
      LogAppender::LogLevelInfo,
      "Only one collection contains this QuillonCode, proceeding with the removal of %s", payload);
  // The store deletes only links that are marked uninstalled.
  if (vaskSetInstallState(session, MarkerCollectionID, payload, VASK_STATE_UNINSTALLED) !=
      VASK_OK) {
    log.AppendToLogEx(LogAppender::LogLevelError,
                      "Failed to set the installed state of the QuillonCode %s", payload);
    return;
  }
  if (vaskRemovePayload(session, payload) != VASK_OK) {
    log.AppendToLogEx(LogAppender::LogLevelError, "Failed to remove the QuillonCode %s", payload);
    return;
  }
  needsCommit = true;
  log.AppendToLogEx(LogAppender::LogLevelInfo, "Successfully removed the QuillonCode %s", payload);

  // Members remain, or the look-up failed: the collection stays.
  if (!questions.markerLeftEmpty(session)) return;
  log.AppendToLog(LogAppender::LogLevelInfo,
                  "Found no QuillonCodes in the marker collection, proceeding with the removal");
  if (vaskRemoveCollection(session, MarkerCollectionID) == VASK_OK) {
    log.AppendToLog(LogAppender::LogLevelInfo, "Successfully removed the marker collection");
  } else {
    log.AppendToLog(LogAppender::LogLevelInfo, "Failed to remove the collection");
  }
}

}  // namespace tesk

// Nothing thrown (by the host's sink, or for want of memory) may reach the
// host. Whatever ends the perform, what its steps wrote stays pending.
bool TeskVASKRemovePayloadDataCommand::DoPerform() {
  // needsCommit is passed by reference to the member, so if a log call throws after the removal,
  // the flag stays true for DoCommit.
  return tesk::guarded(true, [&] {
    tesk::performRemove(logAppender, session, payloadID, needsCommit, tesk::pointLookups());
    return true;
  });
}

bool TeskVASKRemovePayloadDataCommand::DoCommit() {
  tesk::commitCoexistence(logAppender, payloadID, session, needsCommit, commitFailed);
  return true;
}

bool TeskVASKRemovePayloadDataCommand::DoRollback() {
  tesk::rollBackCoexistence(logAppender, payloadID, session);
  return true;
}
