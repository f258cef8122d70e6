// Read side of the install record: list getters, value getters and the
// two record getters run a fixed statement through the data store.
#include <cstdint>
#include <cstdlib>

#include "store/guarded.h"
#include "store/session.h"
#include "vask/data_store.h"
#include "vask/vask.h"

namespace {

using vaski::guarded;

// VASK_STATE_ANY closes the range, so a new state must be numbered below it to be accepted.
bool isStateFilter(int installState) { return installState >= 0 && installState <= VASK_STATE_ANY; }

// The two named types must remain the ends of the numbering, since everything between them passes.
bool isConstraintType(int constraintType) {
  return constraintType >= VASK_CONSTRAINT_CONFLICTS && constraintType <= VASK_CONSTRAINT_REQUIRES;
}

// A timestamp cell as a decimal number; SQL NULL reads as 0, and a value
// beyond the record's 32-bit field is held at its limit.
int32_t timestampCell(const char* cell) {
  if (cell == nullptr) return 0;
  // Reads leading digits only and gives 0 when there are none. A number too long for long long
  // stops at that type's limit, so it still ends in the clamps below.
  const long long value = std::strtoll(cell, nullptr, 10);
  // For example, 3000000000 is held at 2147483647 and -3000000000 at -2147483648, where a bare
  // cast could change the sign.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// A statement argument the caller must give: an ID must not be null;
// numbers are always given.
bool given(const char* text) { return text != nullptr; }
// Lets the fold in listGetter accept states, domains and constraint types. Zero and negative
// numbers count as given, so a getter that limits a number must test its range itself.
bool given(int) { return true; }

// A list getter: every argument given, then the statement, formatted with
// args, on the session's store.
template <typename... Args>
int listGetter(vaskSession* session, const char*** list, const char* statement, Args... args) {
  // The fold over an empty pack is true, so a getter without arguments tests only session and
  // list. A null ID stops here and is not formatted into a statement.
  if (session == nullptr || list == nullptr || !(given(args) && ...)) return VASK_ERR_INVALID_ARG;
  // args must match the conversions of the statement in order and type. %q doubles each single
  // quote, so the ID a'b is written as 'a''b' and stays one SQL literal; a text argument therefore
  // needs %q inside quotes, not %s.
  return vaski::onStore(
      session, [&](VaskiDataStore* store) { return store->queryList(list, statement, args...); });
}

// A list getter filtered by install state: anyState for VASK_STATE_ANY,
// else byState with the state as its last argument.
template <typename... Ids>
int stateListGetter(vaskSession* session, int installState, const char*** list,
                    const char* anyState, const char* byState, Ids... ids) {
  // Tested before a statement is chosen, because a number outside the range would otherwise run
  // byState and look like an empty result.
  if (!isStateFilter(installState)) return VASK_ERR_INVALID_ARG;
  if (installState == VASK_STATE_ANY) return listGetter(session, list, anyState, ids...);
  // The state is appended after the IDs, so %d must be the last conversion in each byState text.
  return listGetter(session, list, byState, ids..., installState);
}

// Checks shared by the record getters, after the argument checks.
int recordStoreState(const vaskSession* session) {
  // The store pointer is tested before the next line follows it; session itself must already be
  // known not to be null.
  if (session->store == nullptr) return VASK_ERR_NOT_OPEN;
  // A store whose opening failed, or that has no connection, is reported like a record that does
  // not exist.
  if (session->store->status != VASK_OK || session->store->db == nullptr) {
    return VASK_ERR_NOT_FOUND;
  }
  return VASK_OK;
}

}  // namespace

extern "C" {

int vaskGetCollections(vaskSession* session, const char*** list) {
  return listGetter(session, list, "SELECT collectionID FROM tolm_collection ORDER BY tsInstalled");
}

int vaskGetPayloads(vaskSession* session, int installState, const char*** list) {
  // One payload can be linked to several collections; DISTINCT lists it once.
  return stateListGetter(
      session, installState, list,
      "SELECT DISTINCT payloadID FROM tolm_collection_payload ORDER BY tsInstalled",
      "SELECT DISTINCT payloadID FROM tolm_collection_payload WHERE "
      "installState = %d ORDER BY tsInstalled");
}

// Links of equal time come in the order they were written (rowid), as a
// scan of the whole table gives them; a plan through the look-up index
// would give them in another order.
int vaskGetPayloadCollections(vaskSession* session, int installState, const char* payloadID,
                              const char*** list) {
  return stateListGetter(session, installState, list,
                         "SELECT collectionID FROM tolm_collection_payload WHERE "
                         "payloadID = '%q' ORDER BY tsInstalled, rowid",
                         "SELECT collectionID FROM tolm_collection_payload WHERE "
                         "payloadID = '%q' AND installState = %d ORDER BY tsInstalled, rowid",
                         payloadID);
}

int vaskGetPayloadCollectionsAcrossUpgrades(vaskSession* session, int installState,
                                            const char* payloadID, const char*** list) {
  // Finds the links of the payload and of the payloads it superseded. If B superseded A, asking
  // for B also lists the collections linked to A, and a collection linked to both comes twice. The
  // ID is passed twice for the two %q. The parentheses in the filtered text matter: AND binds
  // tighter than OR, so without them the state would filter only A's links and B's would come in
  // every state.
  return stateListGetter(session, installState, list,
                         "SELECT collectionID FROM tolm_collection_payload WHERE "
                         "payloadID = '%q' OR payloadID IN (SELECT payloadIDOriginal "
                         "FROM upgraded_payloads WHERE payloadIDUpgraded = '%q') "
                         "ORDER BY tsInstalled, rowid",
                         "SELECT collectionID FROM tolm_collection_payload WHERE "
                         "(payloadID = '%q'  OR payloadID IN (SELECT payloadIDOriginal "
                         "FROM upgraded_payloads WHERE payloadIDUpgraded = '%q')) AND "
                         "installState = %d ORDER BY tsInstalled, rowid",
                         payloadID, payloadID);
}

int vaskGetCollectionPayloads(vaskSession* session, int installState, const char* collectionID,
                              const char*** list) {
  // Only the filtered statement sorts by tsInstalled. The other sets no order, so a caller must
  // not count on one.
  return stateListGetter(session, installState, list,
                         "SELECT payloadID FROM tolm_collection_payload WHERE collectionID = '%q'",
                         "SELECT payloadID FROM tolm_collection_payload WHERE "
                         "collectionID = '%q' AND installState = %d ORDER BY tsInstalled",
                         collectionID);
}

int vaskGetPayloadConstraint(vaskSession* session, const char* payloadID, int constraintType,
                             const char*** list) {
  // Refused here because listGetter accepts any number; an unknown type would otherwise give a
  // result with no rows.
  if (!isConstraintType(constraintType)) return VASK_ERR_INVALID_ARG;
  return listGetter(session, list,
                    "SELECT payloadIDb FROM tolm_payload_constraint WHERE "
                    "payloadID = '%q' AND constraintType = %d",
                    payloadID, constraintType);
}

int vaskGetCollectionDataKeys(vaskSession* session, const char* collectionID, int domain,
                              const char*** list) {
  // The domain is not range-checked: one that no row carries simply matches nothing. The same
  // holds for the other data getters.
  return listGetter(session, list,
                    "SELECT key FROM collection_data WHERE collectionID = '%q' AND domain = %d",
                    collectionID, domain);
}

int vaskGetCollectionDataKeysAndValues(vaskSession* session, const char* collectionID, int domain,
                                       const char*** list) {
  // Each row has two columns, the key first and its value second, so the column order is part of
  // what the caller receives.
  return listGetter(
      session, list,
      "SELECT key,value FROM collection_data WHERE collectionID = '%q' AND domain = %d",
      collectionID, domain);
}

int vaskGetPayloadDataKeys(vaskSession* session, const char* payloadID, int domain,
                           const char*** list) {
  return listGetter(session, list,
                    "SELECT key FROM payload_data WHERE payloadID = '%q' AND domain = %d",
                    payloadID, domain);
}

int vaskGetPayloadDataKeysAndValues(vaskSession* session, const char* payloadID, int domain,
                                    const char*** list) {
  return listGetter(session, list,
                    "SELECT key,value FROM payload_data WHERE payloadID = '%q' AND domain = %d",
                    payloadID, domain);
}

int vaskGetUpgradedPayloadsKeysAndValues(vaskSession* session, const char*** list) {
  // The superseded payload is selected first and the one that replaced it second; swapping the
  // columns would reverse the meaning of each pair.
  return listGetter(session, list,
                    "SELECT payloadIDOriginal,payloadIDUpgraded FROM upgraded_payloads");
}

int vaskGetCollectionData(vaskSession* session, const char* collectionID, int domain,
                          const char* key, const char** value) {
  if (session == nullptr || collectionID == nullptr || key == nullptr || value == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  return vaski::onStore(session, [&](VaskiDataStore* store) {
    // The arguments follow the conversions: ID, domain, key. Both texts go through %q, since a key
    // may hold a quote as well.
    return store->querySingle(value,
                              "SELECT value FROM collection_data WHERE collectionID = '%q' "
                              "AND domain = %d AND key = '%q'",
                              collectionID, domain, key);
  });
}

int vaskGetPayloadData(vaskSession* session, const char* payloadID, int domain, const char* key,
                       const char** value) {
  if (session == nullptr || payloadID == nullptr || key == nullptr || value == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  return vaski::onStore(session, [&](VaskiDataStore* store) {
    return store->querySingle(value,
                              "SELECT value FROM payload_data WHERE payloadID = '%q' AND "
                              "domain = %d AND key = '%q'",
                              payloadID, domain, key);
  });
}

int vaskGetCollection(vaskSession* session, const char* collectionID, VaskCollectionInfo* info) {
  if (session == nullptr || collectionID == nullptr || info == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  // Comes after the null tests because it follows session without testing it.
  const int state = recordStoreState(session);
  if (state != VASK_OK) return state;
  VaskiDataStore* store = session->store.get();
  return guarded([&] {
    const char* cells[4] = {};
    // The 4 must equal both the size of cells and the number of selected columns.
    const int rc = store->queryRecord(cells, 4,
                                      "SELECT collectionID, collectionPayloadID, tsInstalled, "
                                      "tsModified FROM tolm_collection WHERE collectionID = '%q'",
                                      collectionID);
    // Leaves before *info is assigned, so on failure the caller's record keeps its old contents.
    if (rc != VASK_OK) return rc;
    VaskCollectionInfo filled{};
    filled.collectionID = cells[0];
    filled.collectionPayloadID = cells[1];
    // The cells arrive as text, so both times are parsed here; a time stored as NULL becomes 0 and
    // does not fail the call.
    filled.tsInstalled = timestampCell(cells[2]);
    filled.tsModified = timestampCell(cells[3]);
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
    // The five columns are selected in the order in which the cells are assigned below; a change
    // to one side needs the same change to the other.
    const int rc = store->queryRecord(cells, 5,
                                      "SELECT payloadID, productFamily, productName, version, "
                                      "signature FROM tolm_payload WHERE payloadID = '%q'",
                                      payloadID);
    if (rc != VASK_OK) return rc;
    // Value-initialised, so a field not assigned below would reach the caller as zero rather than
    // as stray memory.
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
