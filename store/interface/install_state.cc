// Install states of links. Installing a payload checks its conflicts and
// keeps the upgrade record; uninstalling only writes the link.
#include <climits>
#include <cstdlib>
#include <ctime>
#include <new>

#include "store/engine/own_statements.h"
#include "store/engine/static_results.h"
#include "store/interface/guarded.h"
#include "store/interface/session.h"
#include "vask/data_store.h"
#include "vask/vask.h"

namespace {

// In the order the rows were written, as a file without the look-up index
// gives them: the first installed upgrader found is the one recorded.
using vaski::intArg;
using vaski::longArg;
using vaski::OwnStatement;
using vaski::textArg;
namespace own = vaski::own;

// VASK_OK when the payload has a link in the installed state,
// VASK_ERR_NOT_FOUND when it has none.
int installedSomewhere(vaskSession* session, const char* payloadID) {
  const char** collections = nullptr;
  return vaskGetPayloadCollections(session, VASK_STATE_INSTALLED, payloadID, &collections);
}

// VASK_ERR_CONFLICT when a payload of the list is installed somewhere.
int conflictAmong(vaskSession* session, const char** payloads) {
  for (const char** other = payloads; *other != nullptr; ++other) {
    const int rc = installedSomewhere(session, *other);
    if (rc == VASK_OK) return VASK_ERR_CONFLICT;
    if (rc != VASK_ERR_NOT_FOUND) return rc;
  }
  return VASK_OK;
}

// Runs one of the constraint look-ups for the payload; an empty result is
// VASK_OK with an empty list.
int constraintPartners(VaskiDataStore* store, const OwnStatement& statement, const char* payloadID,
                       int constraintType, const char**& partners) {
  const int rc =
      vaski::listOwn(store, &partners, statement, {textArg(payloadID), intArg(constraintType)});
  if (rc == VASK_ERR_NOT_FOUND) {
    partners = vaski::emptyList();
    return VASK_OK;
  }
  return rc;
}

int checkConflicts(vaskSession* session, const char* payloadID) {
  VaskiDataStore* store = session->store.get();
  for (const OwnStatement* statement : {&own::kDeclaredOnPayload, &own::kDeclaredByPayload}) {
    const char** partners = nullptr;
    int rc = constraintPartners(store, *statement, payloadID, VASK_CONSTRAINT_CONFLICTS, partners);
    if (rc != VASK_OK) return rc;
    rc = conflictAmong(session, partners);
    if (rc != VASK_OK) return rc;
  }
  return VASK_OK;
}

// The payload, installed now, is recorded as replaced by the first
// installed payload that declares it upgrades it.
int recordSupersededBy(vaskSession* session, const char* payloadID) {
  VaskiDataStore* store = session->store.get();
  const char** upgraders = nullptr;
  int rc = constraintPartners(store, own::kDeclaredOnPayload, payloadID, VASK_CONSTRAINT_UPGRADES,
                              upgraders);
  if (rc != VASK_OK) return rc;
  for (const char** upgrader = upgraders; *upgrader != nullptr; ++upgrader) {
    rc = installedSomewhere(session, *upgrader);
    if (rc == VASK_ERR_NOT_FOUND) continue;
    if (rc != VASK_OK) return rc;
    return vaski::runOwn(store, own::kRecordUpgrade, {textArg(payloadID), textArg(*upgrader)});
  }
  return VASK_OK;
}

// Every payload the installed payload upgrades hands its superseded ones
// over to it; an installed one is recorded as replaced and loses its data.
int recordSupersedes(vaskSession* session, const char* payloadID) {
  VaskiDataStore* store = session->store.get();
  const char** upgraded = nullptr;
  int rc = constraintPartners(store, own::kDeclaredByPayload, payloadID, VASK_CONSTRAINT_UPGRADES,
                              upgraded);
  if (rc != VASK_OK) return rc;
  for (const char** older = upgraded; *older != nullptr; ++older) {
    rc = vaski::runOwn(store, own::kRepointUpgrades, {textArg(payloadID), textArg(*older)});
    if (rc == VASK_ERR_NOT_FOUND) continue;
    if (rc != VASK_OK) return rc;
    rc = installedSomewhere(session, *older);
    if (rc == VASK_ERR_NOT_FOUND) continue;
    if (rc != VASK_OK) return rc;
    rc = vaski::runOwn(store, own::kRecordUpgrade, {textArg(*older), textArg(payloadID)});
    if (rc != VASK_OK) return rc;
    rc = vaski::runOwn(store, own::kDeletePayloadData, {textArg(*older)});
    if (rc != VASK_OK) return rc;
  }
  return VASK_OK;
}

int decimalInt(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

extern "C" {

int vaskSetInstallState(vaskSession* session, const char* collectionID, const char* payloadID,
                        int installState) {
  if (session == nullptr || collectionID == nullptr || payloadID == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  if (installState != VASK_STATE_UNINSTALLED && installState != VASK_STATE_INSTALLED) {
    return VASK_ERR_INVALID_ARG;
  }
  return vaski::onStore(session, [&](VaskiDataStore* store) {
    if (installState == VASK_STATE_INSTALLED) {
      int rc = checkConflicts(session, payloadID);
      if (rc != VASK_OK) return rc;
      rc = recordSupersededBy(session, payloadID);
      if (rc != VASK_OK) return rc;
      rc = recordSupersedes(session, payloadID);
      if (rc != VASK_OK) return rc;
    }
    // Replacing the link moves its tsInstalled to the latest state change.
    const long now = static_cast<long>(time(nullptr));
    return vaski::runOwn(
        store, own::kSetLink,
        {textArg(collectionID), textArg(payloadID), intArg(installState), longArg(now)});
  });
}

int vaskGetInstallState(vaskSession* session, const char* collectionID, const char* payloadID,
                        int* installState) {
  if (session == nullptr || collectionID == nullptr || payloadID == nullptr ||
      installState == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  *installState = 0;
  return vaski::onStore(session, [&](VaskiDataStore* store) {
    const char* text = nullptr;
    const int rc = vaski::singleOwn(store, &text, own::kInstallState,
                                    {textArg(collectionID), textArg(payloadID)});
    *installState = text != nullptr ? decimalInt(text) : 0;
    return rc;
  });
}

}  // extern "C"
