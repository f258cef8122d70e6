#include "store/interface/link_lookups.h"

#include <sqlite3.h>

#include <initializer_list>
#include <utility>

#include "store/interface/guarded.h"
#include "store/interface/session.h"
#include "store/system/sqlite_handles.h"
#include "vask/data_store.h"

namespace vaski {

namespace {

bool isStateFilter(int installState) { return installState >= 0 && installState <= VASK_STATE_ANY; }

// The session's open connection, or the code a query on it answers.
int openConnection(vaskSession* session, sqlite3** db) {
  const VaskiDataStore* store = session->store.get();
  if (store == nullptr) return VASK_ERR_NOT_OPEN;
  // A SELECT on a store that is not open finds nothing.
  if (store->status != VASK_OK || store->db == nullptr) return VASK_ERR_NOT_FOUND;
  *db = store->db;
  return VASK_OK;
}

// Compiles sql on the session's connection and binds the texts, then the
// state when it filters; the statement holds the texts only while it runs.
int compile(vaskSession* session, const char* sql, std::initializer_list<const char*> texts,
            int installState, Statement& statement) {
  sqlite3* db = nullptr;
  int rc = openConnection(session, &db);
  if (rc != VASK_OK) return rc;
  sqlite3_stmt* raw = nullptr;
  rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  statement.reset(raw);
  if (rc != SQLITE_OK) return vaskiSQLiteErrorMap(rc);
  if (raw == nullptr) return VASK_ERR_DB;
  int index = 0;
  for (const char* text : texts) {
    rc = sqlite3_bind_text(raw, ++index, text, -1, SQLITE_STATIC);
    if (rc != SQLITE_OK) return vaskiSQLiteErrorMap(rc);
  }
  if (installState != VASK_STATE_ANY) {
    rc = sqlite3_bind_int(raw, ++index, installState);
    if (rc != SQLITE_OK) return vaskiSQLiteErrorMap(rc);
  }
  return VASK_OK;
}

// VASK_OK when the statement yields a row, VASK_ERR_NOT_FOUND when it
// yields none; the statement is finalized.
int firstRow(Statement& statement) {
  const int step = sqlite3_step(statement.get());
  const int found = step == SQLITE_ROW    ? VASK_OK
                    : step == SQLITE_DONE ? VASK_ERR_NOT_FOUND
                                          : vaskiSQLiteErrorMap(step);
  return finalizeStatement(statement, found);
}

}  // namespace

int findLink(vaskSession* session, const char* collectionID, const char* payloadID,
             int installState) {
  if (session == nullptr || collectionID == nullptr || payloadID == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  if (!isStateFilter(installState)) return VASK_ERR_INVALID_ARG;
  return guarded([&] {
    Statement statement;
    const char* sql = installState == VASK_STATE_ANY
                          ? "SELECT 1 FROM tolm_collection_payload WHERE collectionID = ?1 AND "
                            "payloadID = ?2"
                          : "SELECT 1 FROM tolm_collection_payload WHERE collectionID = ?1 AND "
                            "payloadID = ?2 AND installState = ?3";
    const int rc = compile(session, sql, {collectionID, payloadID}, installState, statement);
    if (rc != VASK_OK) return rc;
    return firstRow(statement);
  });
}

int findAnyMember(vaskSession* session, const char* collectionID) {
  if (session == nullptr || collectionID == nullptr) return VASK_ERR_INVALID_ARG;
  return guarded([&] {
    Statement statement;
    const int rc =
        compile(session, "SELECT 1 FROM tolm_collection_payload WHERE collectionID = ?1 LIMIT 1",
                {collectionID}, VASK_STATE_ANY, statement);
    if (rc != VASK_OK) return rc;
    return firstRow(statement);
  });
}

int findHolders(vaskSession* session, const char* payloadID, int installState, int* count,
                std::string* first) {
  if (count != nullptr) *count = 0;
  if (session == nullptr || payloadID == nullptr || count == nullptr || first == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  if (!isStateFilter(installState)) return VASK_ERR_INVALID_ARG;
  return guarded([&] {
    Statement statement;
    const char* sql = installState == VASK_STATE_ANY
                          ? "SELECT collectionID FROM tolm_collection_payload WHERE "
                            "payloadID = ?1 LIMIT 2"
                          : "SELECT collectionID FROM tolm_collection_payload WHERE "
                            "payloadID = ?1 AND installState = ?2 LIMIT 2";
    int rc = compile(session, sql, {payloadID}, installState, statement);
    if (rc != VASK_OK) return rc;
    std::string holder;
    int holders = 0;
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
      if (++holders == 1) {
        const unsigned char* text = sqlite3_column_text(statement.get(), 0);
        const int bytes = sqlite3_column_bytes(statement.get(), 0);
        if (text == nullptr) return finalizeStatement(statement, VASK_ERR_NO_MEMORY);
        holder.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
      }
    }
    if (step != SQLITE_DONE) return finalizeStatement(statement, vaskiSQLiteErrorMap(step));
    rc = finalizeStatement(statement, holders == 0 ? VASK_ERR_NOT_FOUND : VASK_OK);
    if (rc != VASK_OK) return rc;
    *count = holders;
    *first = std::move(holder);
    return VASK_OK;
  });
}

}  // namespace vaski
