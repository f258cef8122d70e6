// Read side of the install record: list getters, value getters and the
// two record getters run a fixed statement through the data store.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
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

bool isStateFilter(int installState) { return installState >= 0 && installState <= VASK_STATE_ANY; }

bool isConstraintType(int constraintType) {
  return constraintType >= VASK_CONSTRAINT_CONFLICTS && constraintType <= VASK_CONSTRAINT_REQUIRES;
}

int32_t clampedTimestamp(long long value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// A timestamp cell of the record into *time: a whole number as it is, any
// other value read from its text as strtoll reads it, SQL NULL as 0; a
// value beyond the record's 32-bit field is held at its limit.
int timestampCell(sqlite3_stmt* row, int column, int32_t* time) {
  const int kind = sqlite3_column_type(row, column);
  *time = 0;
  if (kind == SQLITE_INTEGER) {
    *time = clampedTimestamp(sqlite3_column_int64(row, column));
    return VASK_OK;
  }
  if (kind == SQLITE_NULL) return VASK_OK;
  const unsigned char* text = sqlite3_column_text(row, column);
  // A null text for a non-NULL value means SQLite ran out of memory.
  if (text == nullptr) return VASK_ERR_NO_MEMORY;
  *time = clampedTimestamp(std::strtoll(reinterpret_cast<const char*>(text), nullptr, 10));
  return VASK_OK;
}

// Every identifier the caller must give is given.
bool allGiven(std::initializer_list<const char*> ids) {
  for (const char* id : ids) {
    if (id == nullptr) return false;
  }
  return true;
}

// A list getter: the session, the out-parameter and every identifier
// given, then the statement with its values on the session's store.
int listGetter(vaskSession* session, const char*** list, std::initializer_list<const char*> ids,
               const OwnStatement& statement, std::initializer_list<Arg> args) {
  if (session == nullptr || list == nullptr || !allGiven(ids)) return VASK_ERR_INVALID_ARG;
  return vaski::onStore(
      session, [&](VaskiDataStore* store) { return vaski::listOwn(store, list, statement, args); });
}

// Checks shared by the record getters, after the argument checks.
int recordStoreState(const vaskSession* session) {
  if (vaski::storeHere(session) == nullptr) return VASK_ERR_NOT_OPEN;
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
  if (!isStateFilter(installState)) return VASK_ERR_INVALID_ARG;
  if (installState == VASK_STATE_ANY) return listGetter(session, list, {}, own::kPayloadsAny, {});
  return listGetter(session, list, {}, own::kPayloadsInState, {intArg(installState)});
}

int vaskGetPayloadCollections(vaskSession* session, int installState, const char* payloadID,
                              const char*** list) {
  if (!isStateFilter(installState)) return VASK_ERR_INVALID_ARG;
  if (installState == VASK_STATE_ANY) {
    return listGetter(session, list, {payloadID}, own::kHoldersAny, {textArg(payloadID)});
  }
  return listGetter(session, list, {payloadID}, own::kHoldersInState,
                    {textArg(payloadID), intArg(installState)});
}

int vaskGetPayloadCollectionsAcrossUpgrades(vaskSession* session, int installState,
                                            const char* payloadID, const char*** list) {
  if (!isStateFilter(installState)) return VASK_ERR_INVALID_ARG;
  if (installState == VASK_STATE_ANY) {
    return listGetter(session, list, {payloadID}, own::kAcrossUpgradesAny,
                      {textArg(payloadID), textArg(payloadID)});
  }
  return listGetter(session, list, {payloadID}, own::kAcrossUpgradesInState,
                    {textArg(payloadID), textArg(payloadID), intArg(installState)});
}

int vaskGetCollectionPayloads(vaskSession* session, int installState, const char* collectionID,
                              const char*** list) {
  if (!isStateFilter(installState)) return VASK_ERR_INVALID_ARG;
  if (installState == VASK_STATE_ANY) {
    return listGetter(session, list, {collectionID}, own::kMembersAny, {textArg(collectionID)});
  }
  return listGetter(session, list, {collectionID}, own::kMembersInState,
                    {textArg(collectionID), intArg(installState)});
}

int vaskGetPayloadConstraint(vaskSession* session, const char* payloadID, int constraintType,
                             const char*** list) {
  if (!isConstraintType(constraintType)) return VASK_ERR_INVALID_ARG;
  return listGetter(session, list, {payloadID}, own::kConstraintsOf,
                    {textArg(payloadID), intArg(constraintType)});
}

int vaskGetCollectionDataKeys(vaskSession* session, const char* collectionID, int domain,
                              const char*** list) {
  return listGetter(session, list, {collectionID}, own::kCollectionDataKeys,
                    {textArg(collectionID), intArg(domain)});
}

int vaskGetCollectionDataKeysAndValues(vaskSession* session, const char* collectionID, int domain,
                                       const char*** list) {
  return listGetter(session, list, {collectionID}, own::kCollectionDataKeysAndValues,
                    {textArg(collectionID), intArg(domain)});
}

int vaskGetPayloadDataKeys(vaskSession* session, const char* payloadID, int domain,
                           const char*** list) {
  return listGetter(session, list, {payloadID}, own::kPayloadDataKeys,
                    {textArg(payloadID), intArg(domain)});
}

int vaskGetPayloadDataKeysAndValues(vaskSession* session, const char* payloadID, int domain,
                                    const char*** list) {
  return listGetter(session, list, {payloadID}, own::kPayloadDataKeysAndValues,
                    {textArg(payloadID), intArg(domain)});
}

int vaskGetUpgradedPayloadsKeysAndValues(vaskSession* session, const char*** list) {
  return listGetter(session, list, {}, own::kUpgrades, {});
}

int vaskGetCollectionData(vaskSession* session, const char* collectionID, int domain,
                          const char* key, const char** value) {
  if (session == nullptr || collectionID == nullptr || key == nullptr || value == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  return vaski::onStore(session, [&](VaskiDataStore* store) {
    return vaski::singleOwn(store, value, own::kCollectionDataValue,
                            {textArg(collectionID), intArg(domain), textArg(key)});
  });
}

int vaskGetPayloadData(vaskSession* session, const char* payloadID, int domain, const char* key,
                       const char** value) {
  if (session == nullptr || payloadID == nullptr || key == nullptr || value == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  return vaski::onStore(session, [&](VaskiDataStore* store) {
    return vaski::singleOwn(store, value, own::kPayloadDataValue,
                            {textArg(payloadID), intArg(domain), textArg(key)});
  });
}

int vaskGetCollection(vaskSession* session, const char* collectionID, VaskCollectionInfo* info) {
  if (session == nullptr || collectionID == nullptr || info == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  const int state = recordStoreState(session);
  if (state != VASK_OK) return state;
  VaskiDataStore* store = session->store.get();
  return guarded([&] {
    VaskCollectionInfo filled{};
    bool found = false;
    const int rc = vaski::forEachRow(
        store, own::kCollectionRecord, {textArg(collectionID)}, [&](sqlite3_stmt* row) {
          found = true;
          if (sqlite3_column_count(row) != 4) return VASK_ERR_DB;
          bool failed = false;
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
    const int rc = vaski::recordOwn(store, cells, 5, own::kPayloadRecord, {textArg(payloadID)});
    if (rc != VASK_OK) return rc;
    VaskPayloadInfo filled{};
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
