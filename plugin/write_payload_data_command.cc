#include "vask/write_payload_data_command.h"

#include <cstring>
#include <utility>

#include "plugin/coexistence_session.h"
#include "plugin/embedded_nul.h"
#include "store/guarded.h"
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
  return vaski::guarded(std::string(),
                        [] { return std::string("TeskVASKWritePayloadDataCommand"); });
}

// Nothing thrown (by the host's sink, or for want of memory) may reach the
// host. Whatever ends the perform, what its steps wrote stays pending.
bool TeskVASKWritePayloadDataCommand::DoPerform() {
  return vaski::guarded(true, [&] {
    const char* payload = payloadID.c_str();
    logAppender.AppendToLogEx(
        LogAppender::LogLevelDetail,
        "Adding Payload %s productName %s productFamily %s productVersion %s productSignature "
        "%s to collection %s",
        payload, productName.c_str(), productFamily.c_str(), productVersion.c_str(),
        productSignature.c_str(), MarkerCollectionID);
    const struct {
      const char* label;
      const std::string& text;
    } values[] = {{"productFamily", productFamily},
                  {"productName", productName},
                  {"payloadID", payloadID},
                  {"productVersion", productVersion},
                  {"productSignature", productSignature}};
    for (const auto& value : values) {
      if (!tesk::holdsNul(value.text)) continue;
      logAppender.AppendToLogEx(
          LogAppender::LogLevelError,
          "Failed to add payload %s to collection %s, %s holds a NUL character",
          tesk::withNulShown(payloadID).c_str(), MarkerCollectionID, value.label);
      return true;
    }
    if (session == nullptr) {
      logAppender.AppendToLogEx(LogAppender::LogLevelError,
                                "Failed to add payload %s to collection %s, vask session "
                                "uninitialized",
                                payload, MarkerCollectionID);
      return true;
    }

    VaskCollectionInfo info;
    const int found = vaskGetCollection(session, MarkerCollectionID, &info);
    if (found == VASK_ERR_NOT_FOUND) {
      if (vaskAddCollection(session, MarkerCollectionID, MarkerCollectionPayloadID) != VASK_OK) {
        logAppender.AppendToLogEx(LogAppender::LogLevelError, "Failed to add collection %s",
                                  MarkerCollectionID);
        return true;
      }
    } else if (found == VASK_OK) {
      logAppender.AppendToLogEx(LogAppender::LogLevelInfo, "Collection %s already exists",
                                MarkerCollectionID);
    } else {
      return true;
    }

    const char** members = nullptr;
    if (vaskGetCollectionPayloads(session, VASK_STATE_INSTALLED, MarkerCollectionID, &members) !=
            VASK_ERR_NOT_FOUND &&
        members != nullptr) {
      for (const char** member = members; *member != nullptr; ++member) {
        if (std::strcmp(*member, payload) == 0) return true;  // recorded already
      }
    }

    if (vaskAddPayload(session, MarkerCollectionID, payload, productFamily.c_str(),
                       productName.c_str(), productVersion.c_str(), productSignature.c_str(),
                       nullptr, nullptr) != VASK_OK) {
      logAppender.AppendToLogEx(LogAppender::LogLevelError,
                                "Failed to add payload %s to collection %s", payload,
                                MarkerCollectionID);
      return true;
    }
    logAppender.AppendToLogEx(LogAppender::LogLevelInfo,
                              "Successfully added payload %s to collection %s", payload,
                              MarkerCollectionID);

    if (vaskSetInstallState(session, MarkerCollectionID, payload, VASK_STATE_INSTALLED) ==
        VASK_OK) {
      needsCommit = true;
      logAppender.AppendToLogEx(LogAppender::LogLevelInfo,
                                "Successfully set payload installState for payload %s", payload);
    } else {
      logAppender.AppendToLogEx(LogAppender::LogLevelError,
                                "Failed to set payload installState for payload %s", payload);
    }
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
