// Install states of links. Installing a payload checks its conflicts and
// keeps the upgrade record; uninstalling only writes the link.
#include <sqlite3.h>

#include <climits>
#include <ctime>
#include <new>

#include "store/engine/own_statements.h"
#include "store/engine/own_steps.h"
#include "store/interface/guarded.h"
#include "store/interface/session.h"
#include "vask/data_store.h"
#include "vask/vask.h"

namespace {

using vaski::intArg;
using vaski::longArg;
using vaski::OwnStatement;
using vaski::textArg;
namespace own = vaski::own;

// VASK_OK when the payload has a link in the installed state,
// VASK_ERR_NOT_FOUND when it has none.
int installedSomewhere(VaskiDataStore* store, const char* payloadID) {
  return vaski::rowExists(store, own::kTwoHoldersInState,
                          {textArg(payloadID), intArg(VASK_STATE_INSTALLED)});
}

// Calls visit(partner) for each payload one of the constraint look-ups
// finds for the payload, as forEachText does.
template <typename Visit>
int forEachPartner(VaskiDataStore* store, const OwnStatement& statement, const char* payloadID,
                   int constraintType, Visit&& visit) {
  return vaski::forEachText(store, statement, {textArg(payloadID), intArg(constraintType)}, visit);
}

// VASK_ERR_CONFLICT when a payload it conflicts with, either way round, is
// installed somewhere.
int checkConflicts(VaskiDataStore* store, const char* payloadID) {
  for (const OwnStatement* statement : {&own::kDeclaredOnPayload, &own::kDeclaredByPayload}) {
    const int rc = forEachPartner(store, *statement, payloadID, VASK_CONSTRAINT_CONFLICTS,
                                  [&](const char* other) {
                                    const int found = installedSomewhere(store, other);
                                    if (found == VASK_OK) return VASK_ERR_CONFLICT;
                                    return found == VASK_ERR_NOT_FOUND ? VASK_OK : found;
                                  });
    if (rc != VASK_OK) return rc;
  }
  return VASK_OK;
}

// The payload, installed now, is recorded as replaced by the first
// installed payload that declares it upgrades it.
int recordSupersededBy(VaskiDataStore* store, const char* payloadID) {
  return forEachPartner(store, own::kDeclaredOnPayload, payloadID, VASK_CONSTRAINT_UPGRADES,
                        [&](const char* upgrader) {
                          const int found = installedSomewhere(store, upgrader);
                          if (found == VASK_ERR_NOT_FOUND) return VASK_OK;
                          if (found != VASK_OK) return found;
                          const int recorded = vaski::runOwn(
                              store, own::kRecordUpgrade, {textArg(payloadID), textArg(upgrader)});
                          return recorded == VASK_OK ? vaski::kRowsEnough : recorded;
                        });
}

// Every payload the installed payload upgrades hands its superseded ones
// over to it; an installed one is recorded as replaced and loses its data.
int recordSupersedes(VaskiDataStore* store, const char* payloadID) {
  return forEachPartner(
      store, own::kDeclaredByPayload, payloadID, VASK_CONSTRAINT_UPGRADES, [&](const char* older) {
        int rc = vaski::runOwn(store, own::kRepointUpgrades, {textArg(payloadID), textArg(older)});
        if (rc == VASK_ERR_NOT_FOUND) return VASK_OK;
        if (rc != VASK_OK) return rc;
        rc = installedSomewhere(store, older);
        if (rc == VASK_ERR_NOT_FOUND) return VASK_OK;
        if (rc != VASK_OK) return rc;
        rc = vaski::runOwn(store, own::kRecordUpgrade, {textArg(older), textArg(payloadID)});
        if (rc != VASK_OK) return rc;
        return vaski::runOwn(store, own::kDeletePayloadData, {textArg(older)});
      });
}

int clampedInt(long long value) {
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
      int rc = checkConflicts(store, payloadID);
      if (rc != VASK_OK) return rc;
      rc = recordSupersededBy(store, payloadID);
      if (rc != VASK_OK) return rc;
      rc = recordSupersedes(store, payloadID);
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
    bool found = false;
    int state = 0;
    const int rc =
        vaski::forEachRow(store, own::kInstallState, {textArg(collectionID), textArg(payloadID)},
                          [&](sqlite3_stmt* row) {
                            found = true;
                            long long stored = 0;
                            const int read = vaski::wholeNumberCell(row, 0, &stored);
                            state = clampedInt(stored);
                            return read == VASK_OK ? vaski::kRowsEnough : read;
                          });
    if (rc != VASK_OK) return rc;
    if (!found) return VASK_ERR_NOT_FOUND;
    *installState = state;
    return VASK_OK;
  });
}

}  // extern "C"
