// Read side of the install record: list getters, value getters and the
// two record getters run a fixed statement through the data store.
#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>

#include "store/engine/own_statements.h"
#include "store/engine/own_steps.h"
#include "store/interface/guarded.h"
#include "store/interface/session.h"
#include "vask/data_store.h"
#include "vask/vask.h"

namespace {

using vaski::Arg;
using vaski::guarded;
using vaski::intArg;
using vaski::OwnStatement;
using vaski::textArg;
namespace own = vaski::own;

// The upper bound is VASK_STATE_ANY itself, so that constant must stay the largest state; a
// negative state is refused.
bool isStateFilter(int installState) { return installState >= 0 && installState <= VASK_STATE_ANY; }

// Relies on VASK_CONSTRAINT_CONFLICTS being the lowest type and VASK_CONSTRAINT_REQUIRES the
// highest; a type numbered outside that span is refused until these bounds move.
bool isConstraintType(int constraintType) {
  return constraintType >= VASK_CONSTRAINT_CONFLICTS && constraintType <= VASK_CONSTRAINT_REQUIRES;
}

// A bare cast could wrap 3000000000 to -1294967296; held at the limit it becomes 2147483647, so a
// late time never turns into an early one.
int32_t clampedTimestamp(long long value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// A timestamp cell of the record into *time, held at the limits of the
// record's 32-bit field.
int timestampCell(sqlite3_stmt* row, int column, int32_t* time) {
  // Starts at 0 so that *time gets a defined value even if the cell read sets nothing; the caller
  // must still test the returned code.
  long long stored = 0;
  const int rc = vaski::wholeNumberCell(row, column, &stored);
  *time = clampedTimestamp(stored);
  return rc;
}

// Every identifier the caller must give is given.
bool allGiven(std::initializer_list<const char*> ids) {
  // An empty list makes no pass and counts as given, which the getters without identifiers rely
  // on.
  for (const char* id : ids) {
    if (id == nullptr) return false;
  }
  return true;
}

// A list getter: the session, the out-parameter and every identifier
// given, then the statement with its values on the session's store.
int listGetter(vaskSession* session, const char*** list, std::initializer_list<const char*> ids,
               const OwnStatement& statement, std::initializer_list<Arg> args) {
  // ids serves this null test alone. The values that reach the statement are those in args, so a
  // getter must name each identifier in both lists.
  if (session == nullptr || list == nullptr || !allGiven(ids)) return VASK_ERR_INVALID_ARG;
  // The lambda holds statement and args by reference. The array behind args belongs to the
  // caller's call expression, so it outlasts this call but must not be kept beyond it.
  return vaski::onStore(
      session, [&](VaskiDataStore* store) { return vaski::listOwn(store, list, statement, args); });
}

// A list getter filtered by install state: `any` for VASK_STATE_ANY, else
// `inState`, which takes the state after the identifiers.
int stateListGetter(vaskSession* session, int installState, const char*** list,
                    std::initializer_list<const char*> ids, const OwnStatement& any,
                    const OwnStatement& inState) {
  if (!isStateFilter(installState)) return VASK_ERR_INVALID_ARG;
  if (session == nullptr || list == nullptr || !allGiven(ids)) return VASK_ERR_INVALID_ARG;
  // Slots fill in order, identifiers first and the state last. The widest use here is two
  // identifiers and a state, three slots; kMaxOwnArgs has to cover the identifiers of a new getter
  // plus one.
  Arg args[vaski::kMaxOwnArgs] = {};
  int count = 0;
  for (const char* id : ids) args[count++] = textArg(id);
  // One payload ID with a real state gives count 2 and runs inState; the same ID with
  // VASK_STATE_ANY gives count 1 and runs any, so the constant itself is not passed as a value.
  const bool filtered = installState != VASK_STATE_ANY;
  if (filtered) args[count++] = intArg(installState);
  return vaski::onStore(session, [&](VaskiDataStore* store) {
    return store->ownList(list, filtered ? inState : any, args, count);
  });
}

// A list getter of the data attached to an identifier in one domain.
int dataListGetter(vaskSession* session, const char* id, int domain, const char*** list,
                   const OwnStatement& statement) {
  // The braces are evaluated before listGetter tests id, so textArg is called on a null id too;
  // VASK_ERR_INVALID_ARG then comes back before the statement is used.
  return listGetter(session, list, {id}, statement, {textArg(id), intArg(domain)});
}

// A value getter: the value of one key of the data attached to an
// identifier in one domain.
int dataValueGetter(vaskSession* session, const char* id, int domain, const char* key,
                    const char** value, const OwnStatement& statement) {
  if (session == nullptr || id == nullptr || key == nullptr || value == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  return vaski::onStore(session, [&](VaskiDataStore* store) {
    // Both value statements must take their parameters in this order: identifier, domain, key.
    return vaski::singleOwn(store, value, statement, {textArg(id), intArg(domain), textArg(key)});
  });
}

// Checks shared by the record getters, after the argument checks.
int recordStoreState(const vaskSession* session) {
  // Has to come first: storeHere is null without a store, and also in a process that did not open
  // the session. Past it, session->store can be followed.
  if (vaski::storeHere(session) == nullptr) return VASK_ERR_NOT_OPEN;
  // A store that is there but failed to open, or has no connection, answers with the same code as
  // a record that does not exist.
  if (session->store->status != VASK_OK || session->store->db == nullptr) {
    return VASK_ERR_NOT_FOUND;
  }
  return VASK_OK;
}

}  // namespace

extern "C" {

int vaskGetCollections(vaskSession* session, const char*** list) {
  return listGetter(session, list, {}, own::kCollections, {});
}

int vaskGetPayloads(vaskSession* session, int installState, const char*** list) {
  return stateListGetter(session, installState, list, {}, own::kPayloadsAny, own::kPayloadsInState);
}

int vaskGetPayloadCollections(vaskSession* session, int installState, const char* payloadID,
                              const char*** list) {
  return stateListGetter(session, installState, list, {payloadID}, own::kHoldersAny,
                         own::kHoldersInState);
}

int vaskGetPayloadCollectionsAcrossUpgrades(vaskSession* session, int installState,
                                            const char* payloadID, const char*** list) {
  // The statement takes the ID in two places, so it is passed twice; a state, when there is one,
  // becomes the third value.
  return stateListGetter(session, installState, list, {payloadID, payloadID},
                         own::kAcrossUpgradesAny, own::kAcrossUpgradesInState);
}

int vaskGetCollectionPayloads(vaskSession* session, int installState, const char* collectionID,
                              const char*** list) {
  return stateListGetter(session, installState, list, {collectionID}, own::kMembersAny,
                         own::kMembersInState);
}

int vaskGetPayloadConstraint(vaskSession* session, const char* payloadID, int constraintType,
                             const char*** list) {
  if (!isConstraintType(constraintType)) return VASK_ERR_INVALID_ARG;
  return listGetter(session, list, {payloadID}, own::kConstraintsOf,
                    {textArg(payloadID), intArg(constraintType)});
}

int vaskGetCollectionDataKeys(vaskSession* session, const char* collectionID, int domain,
                              const char*** list) {
  return dataListGetter(session, collectionID, domain, list, own::kCollectionDataKeys);
}

int vaskGetCollectionDataKeysAndValues(vaskSession* session, const char* collectionID, int domain,
                                       const char*** list) {
  return dataListGetter(session, collectionID, domain, list, own::kCollectionDataKeysAndValues);
}

int vaskGetPayloadDataKeys(vaskSession* session, const char* payloadID, int domain,
                           const char*** list) {
  return dataListGetter(session, payloadID, domain, list, own::kPayloadDataKeys);
}

int vaskGetPayloadDataKeysAndValues(vaskSession* session, const char* payloadID, int domain,
                                    const char*** list) {
  return dataListGetter(session, payloadID, domain, list, own::kPayloadDataKeysAndValues);
}

int vaskGetUpgradedPayloadsKeysAndValues(vaskSession* session, const char*** list) {
  return listGetter(session, list, {}, own::kUpgrades, {});
}

int vaskGetCollectionData(vaskSession* session, const char* collectionID, int domain,
                          const char* key, const char** value) {
  return dataValueGetter(session, collectionID, domain, key, value, own::kCollectionDataValue);
}

int vaskGetPayloadData(vaskSession* session, const char* payloadID, int domain, const char* key,
                       const char** value) {
  return dataValueGetter(session, payloadID, domain, key, value, own::kPayloadDataValue);
}

int vaskGetCollection(vaskSession* session, const char* collectionID, VaskCollectionInfo* info) {
  if (session == nullptr || collectionID == nullptr || info == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  const int state = recordStoreState(session);
  if (state != VASK_OK) return state;
  VaskiDataStore* store = session->store.get();
  return guarded([&] {
    // Filled aside, so *info changes only after the whole row was read.
    VaskCollectionInfo filled{};
    bool found = false;
    const int rc = vaski::forEachRow(
        store, own::kCollectionRecord, {textArg(collectionID)}, [&](sqlite3_stmt* row) {
          // Set before the cells are read: a row that fails to read returns its own error, and
          // VASK_ERR_NOT_FOUND is left for the case where no row came.
          found = true;
          // The reads below use columns 0 to 3, so a row of another width is refused before they
          // start.
          if (sqlite3_column_count(row) != 4) return VASK_ERR_DB;
          bool failed = false;
          // The flag decides, not the pointer: a null text with failed unset is kept as the
          // field's value. Once the first text fails, the second is not fetched.
          filled.collectionID = store->columnText(row, 0, &failed);
          if (!failed) filled.collectionPayloadID = store->columnText(row, 1, &failed);
          if (failed) return VASK_ERR_NO_MEMORY;
          int read = timestampCell(row, 2, &filled.tsInstalled);
          if (read == VASK_OK) read = timestampCell(row, 3, &filled.tsModified);
          return read == VASK_OK ? vaski::kRowsEnough : read;
        });
    if (rc != VASK_OK) return rc;
    if (!found) return VASK_ERR_NOT_FOUND;
    *info = filled;
    return VASK_OK;
  });
}

int vaskGetPayload(vaskSession* session, const char* payloadID, VaskPayloadInfo* info) {
  if (session == nullptr || payloadID == nullptr || info == nullptr) return VASK_ERR_INVALID_ARG;
  const int state = recordStoreState(session);
  if (state != VASK_OK) return state;
  VaskiDataStore* store = session->store.get();
  return guarded([&] {
    const char* cells[5] = {};
    // The 5 must match both the size of cells and the columns of the statement.
    const int rc = vaski::recordOwn(store, cells, 5, own::kPayloadRecord, {textArg(payloadID)});
    if (rc != VASK_OK) return rc;
    VaskPayloadInfo filled{};
    // The indexes follow the column order of kPayloadRecord; reordering its columns means changing
    // these lines too.
    filled.payloadID = cells[0];
    filled.productFamily = cells[1];
    filled.productName = cells[2];
    filled.version = cells[3];
    filled.signature = cells[4];
    *info = filled;
    return VASK_OK;
  });
}

}  // extern "C"
