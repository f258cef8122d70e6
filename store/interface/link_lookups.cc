/*
 * Answers yes-or-no and counting questions about links by running one prepared query per call. The
 * exported functions check their arguments first, then pass a lambda to a shared helper that finds
 * the session's store and turns exceptions into codes. Results reach the caller as return codes,
 * and only the holder search also fills output parameters.
 */
#include "store/interface/link_lookups.h"

#include <sqlite3.h>

#include <utility>

#include "store/engine/own_statements.h"
#include "store/engine/own_steps.h"
#include "store/interface/guarded.h"
#include "store/interface/session.h"
#include "vask/data_store.h"

namespace vaski {

namespace {

// Relies on VASK_STATE_ANY being the highest accepted value: -1 and VASK_STATE_ANY + 1 are both
// refused.
bool isStateFilter(int installState) { return installState >= 0 && installState <= VASK_STATE_ANY; }

// Runs look(store) on the session's open store, guarded; otherwise the code
// a query on it answers.
template <typename Look>
int onOpenStore(vaskSession* session, Look&& look) {
  return guarded([&] {
    // A child of fork must not use its parent's connection.
    VaskiDataStore* store = storeHere(session);
    if (store == nullptr) return VASK_ERR_NOT_OPEN;
    // A SELECT on a store that is not open finds nothing.
    if (store->status != VASK_OK || store->db == nullptr) return VASK_ERR_NOT_FOUND;
    return look(store);
  });
}

}  // namespace

int findLink(vaskSession* session, const char* collectionID, const char* payloadID,
             int installState) {
  if (session == nullptr || collectionID == nullptr || payloadID == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  if (!isStateFilter(installState)) return VASK_ERR_INVALID_ARG;
  return onOpenStore(session, [&](VaskiDataStore* store) {
    // The wildcard picks a statement with no state parameter, so VASK_STATE_ANY is never bound as
    // a state to match.
    if (installState == VASK_STATE_ANY) {
      return rowExists(store, own::kLinkAny, {textArg(collectionID), textArg(payloadID)});
    }
    return rowExists(store, own::kLinkInState,
                     {textArg(collectionID), textArg(payloadID), intArg(installState)});
  });
}

int findAnyMember(vaskSession* session, const char* collectionID) {
  if (session == nullptr || collectionID == nullptr) return VASK_ERR_INVALID_ARG;
  return onOpenStore(session, [&](VaskiDataStore* store) {
    return rowExists(store, own::kAnyMember, {textArg(collectionID)});
  });
}

int findHolders(vaskSession* session, const char* payloadID, int installState, int* count,
                std::string* first) {
  // Cleared before the argument checks, so a refused call also leaves 0 here. The locals below
  // keep both outputs untouched until the query has succeeded, even if copying the ID throws.
  if (count != nullptr) *count = 0;
  if (session == nullptr || payloadID == nullptr || count == nullptr || first == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  if (!isStateFilter(installState)) return VASK_ERR_INVALID_ARG;
  return onOpenStore(session, [&](VaskiDataStore* store) {
    std::string holder;
    int holders = 0;
    const auto visit = [&](sqlite3_stmt* row) {
      // A second row only raises the count: rows A then B give 2 with A kept.
      if (++holders > 1) return VASK_OK;
      const unsigned char* text = sqlite3_column_text(row, 0);
      if (text == nullptr) return VASK_ERR_NO_MEMORY;
      // The length is asked for after the text, because fetching the text may convert the value
      // and change its byte count.
      holder.assign(reinterpret_cast<const char*>(text),
                    static_cast<std::size_t>(sqlite3_column_bytes(row, 0)));
      return VASK_OK;
    };
    const int rc = installState == VASK_STATE_ANY
                       ? forEachRow(store, own::kTwoHoldersAny, {textArg(payloadID)}, visit)
                       : forEachRow(store, own::kTwoHoldersInState,
                                    {textArg(payloadID), intArg(installState)}, visit);
    if (rc != VASK_OK) return rc;
    // A query without rows still ends in VASK_OK, so absence shows only in the count.
    if (holders == 0) return VASK_ERR_NOT_FOUND;
    *count = holders;
    *first = std::move(holder);
    return VASK_OK;
  });
}

}  // namespace vaski
