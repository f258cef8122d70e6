#include "vask/remove_payload_data_command.h"

#include <cstring>
#include <utility>

#include "plugin/coexistence_session.h"
#include "plugin/embedded_nul.h"
#include "store/guarded.h"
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

TeskVASKRemovePayloadDataCommand::~TeskVASKRemovePayloadDataCommand() {
  tesk::closeCoexistence(logAppender, payloadID, session, commitFailed);
}

std::string TeskVASKRemovePayloadDataCommand::GetName() const {
  return vaski::guarded(std::string(),
                        [] { return std::string("TeskVASKRemovePayloadDataCommand"); });
}

// Nothing thrown (by the host's sink, or for want of memory) may reach the
// host. Whatever ends the perform, what its steps wrote stays pending.
bool TeskVASKRemovePayloadDataCommand::DoPerform() {
  return vaski::guarded(true, [&] {
    const char* payload = payloadID.c_str();
    logAppender.AppendToLogEx(LogAppender::LogLevelDetail, "Removing Payload %s from collection %s",
                              payload, MarkerCollectionID);
    if (tesk::holdsNul(payloadID)) {
      logAppender.AppendToLogEx(LogAppender::LogLevelError,
                                "Failed to remove payload %s from collection %s, the QuillonCode "
                                "holds a NUL character",
                                tesk::withNulShown(payloadID).c_str(), MarkerCollectionID);
      return true;
    }
    if (session == nullptr) {
      logAppender.AppendToLogEx(LogAppender::LogLevelError,
                                "Failed to remove payload %s from collection %s, vask session "
                                "uninitialized",
                                payload, MarkerCollectionID);
      return true;
    }

    const char** holders = nullptr;
    std::size_t count = 0;
    if (vaskGetPayloadCollections(session, VASK_STATE_INSTALLED, payload, &holders) == VASK_OK &&
        holders != nullptr) {
      while (holders[count] != nullptr) ++count;
    }
    if (count == 0) {
      logAppender.AppendToLogEx(LogAppender::LogLevelInfo,
                                "No collections found that contain the QuillonCode %s", payload);
      return true;
    }
    if (count > 1) {
      logAppender.AppendToLog(LogAppender::LogLevelInfo,
                              "Multiple collections contain this QuillonCode");
      return true;
    }
    // Held by another collection only: another product's payload, it stays.
    if (std::strcmp(holders[0], MarkerCollectionID) != 0) return true;

    logAppender.AppendToLogEx(
        LogAppender::LogLevelInfo,
        "Only one collection contains this QuillonCode, proceeding with the removal of %s",
        payload);
    // The store deletes only links that are marked uninstalled.
    if (vaskSetInstallState(session, MarkerCollectionID, payload, VASK_STATE_UNINSTALLED) !=
        VASK_OK) {
      logAppender.AppendToLogEx(LogAppender::LogLevelError,
                                "Failed to set the installed state of the QuillonCode %s", payload);
      return true;
    }
    if (vaskRemovePayload(session, payload) != VASK_OK) {
      logAppender.AppendToLogEx(LogAppender::LogLevelError, "Failed to remove the QuillonCode %s",
                                payload);
      return true;
    }
    needsCommit = true;
    logAppender.AppendToLogEx(LogAppender::LogLevelInfo, "Successfully removed the QuillonCode %s",
                              payload);

    const char** members = nullptr;
    if (vaskGetCollectionPayloads(session, VASK_STATE_ANY, MarkerCollectionID, &members) !=
        VASK_ERR_NOT_FOUND) {
      return true;  // members remain, or the look-up failed: the collection stays
    }
    logAppender.AppendToLog(LogAppender::LogLevelInfo,
                            "Found no QuillonCodes in the marker collection, proceeding with the "
                            "removal");
    if (vaskRemoveCollection(session, MarkerCollectionID) == VASK_OK) {
      logAppender.AppendToLog(LogAppender::LogLevelInfo,
                              "Successfully removed the marker collection");
    } else {
      logAppender.AppendToLog(LogAppender::LogLevelInfo, "Failed to remove the collection");
    }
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
