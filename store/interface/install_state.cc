// Install states of links. Installing a payload checks its conflicts and
// keeps the upgrade record; uninstalling only writes the link.
#include <sqlite3.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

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
int installedSomewhere(VaskiDataStore* store, const std::string& payloadID) {
  return vaski::rowExists(store, own::kTwoHoldersInState,
                          {textArg(payloadID.c_str()), intArg(VASK_STATE_INSTALLED)});
}

// Runs one of the constraint look-ups for the payload; an empty result is
// VASK_OK with no partners.
int constraintPartners(VaskiDataStore* store, const OwnStatement& statement, const char* payloadID,
                       int constraintType, std::vector<std::string>& partners) {
  const int rc =
      vaski::columnTexts(store, partners, statement, {textArg(payloadID), intArg(constraintType)});
  return rc == VASK_ERR_NOT_FOUND ? VASK_OK : rc;
}

// VASK_ERR_CONFLICT when a payload it conflicts with, either way round, is
// installed somewhere.
int checkConflicts(VaskiDataStore* store, const char* payloadID) {
  std::vector<std::string> partners;
  for (const OwnStatement* statement : {&own::kDeclaredOnPayload, &own::kDeclaredByPayload}) {
    int rc = constraintPartners(store, *statement, payloadID, VASK_CONSTRAINT_CONFLICTS, partners);
    if (rc != VASK_OK) return rc;
    for (const std::string& other : partners) {
      rc = installedSomewhere(store, other);
      if (rc == VASK_OK) return VASK_ERR_CONFLICT;
      if (rc != VASK_ERR_NOT_FOUND) return rc;
    }
  }
  return VASK_OK;
}

// The payload, installed now, is recorded as replaced by the first
// installed payload that declares it upgrades it.
int recordSupersededBy(VaskiDataStore* store, const char* payloadID) {
  std::vector<std::string> upgraders;
  int rc = constraintPartners(store, own::kDeclaredOnPayload, payloadID, VASK_CONSTRAINT_UPGRADES,
                              upgraders);
  if (rc != VASK_OK) return rc;
  for (const std::string& upgrader : upgraders) {
    rc = installedSomewhere(store, upgrader);
    if (rc == VASK_ERR_NOT_FOUND) continue;
    if (rc != VASK_OK) return rc;
    return vaski::runOwn(store, own::kRecordUpgrade,
                         {textArg(payloadID), textArg(upgrader.c_str())});
  }
  return VASK_OK;
}

// Every payload the installed payload upgrades hands its superseded ones
// over to it; an installed one is recorded as replaced and loses its data.
int recordSupersedes(VaskiDataStore* store, const char* payloadID) {
  std::vector<std::string> upgraded;
  int rc = constraintPartners(store, own::kDeclaredByPayload, payloadID, VASK_CONSTRAINT_UPGRADES,
                              upgraded);
  if (rc != VASK_OK) return rc;
  for (const std::string& olderID : upgraded) {
    const char* older = olderID.c_str();
    rc = vaski::runOwn(store, own::kRepointUpgrades, {textArg(payloadID), textArg(older)});
    if (rc == VASK_ERR_NOT_FOUND) continue;
    if (rc != VASK_OK) return rc;
    rc = installedSomewhere(store, olderID);
    if (rc == VASK_ERR_NOT_FOUND) continue;
    if (rc != VASK_OK) return rc;
    rc = vaski::runOwn(store, own::kRecordUpgrade, {textArg(older), textArg(payloadID)});
    if (rc != VASK_OK) return rc;
    rc = vaski::runOwn(store, own::kDeletePayloadData, {textArg(older)});
    if (rc != VASK_OK) return rc;
  }
  return VASK_OK;
}

int clampedInt(long long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The install state cell as the caller gets it: a whole number as it is
// (held at the limits of int); any other value read from its text as
// strtol reads it, as the state was always read; SQL NULL as 0.
int stateCell(sqlite3_stmt* row, int* state) {
  const int kind = sqlite3_column_type(row, 0);
  if (kind == SQLITE_INTEGER) {
    *state = clampedInt(sqlite3_column_int64(row, 0));
    return VASK_OK;
  }
  if (kind == SQLITE_NULL) return VASK_OK;
  const unsigned char* text = sqlite3_column_text(row, 0);
  // A null text for a non-NULL value means SQLite ran out of memory.
  if (text == nullptr) return VASK_ERR_NO_MEMORY;
  *state = clampedInt(std::strtol(reinterpret_cast<const char*>(text), nullptr, 10));
  return VASK_OK;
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
                            const int read = stateCell(row, &state);
                            return read == VASK_OK ? vaski::kRowsEnough : read;
                          });
    if (rc != VASK_OK) return rc;
    if (!found) return VASK_ERR_NOT_FOUND;
    *installState = state;
    return VASK_OK;
  });
}

}  // extern "C"
