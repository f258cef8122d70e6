#include "store/lookup_indexes.h"

#include <sqlite3.h>

#include "store/read_wait.h"
#include "store/sqlite_handles.h"
#include "vask/schemas.h"

namespace vaski {

namespace {

// True when every lookup index is in the file already: the usual open
// reads this and writes nothing.
bool allPresent(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(
      db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name GLOB 'vask_lookup_*'",
      -1, &raw, nullptr);
  Statement statement(raw);
  if (rc != SQLITE_OK || !statement) return false;
  if (sqlite3_step(statement.get()) != SQLITE_ROW) return false;
  int wanted = 0;
  while (gVaskLookupIndexes[wanted] != nullptr) ++wanted;
  return sqlite3_column_int(statement.get(), 0) >= wanted;
}

}  // namespace

void createLookupIndexes(VaskiDataStore& store) {
  if (store.readOnly || store.status != VASK_OK || store.db == nullptr) return;
  if (store.schemas != gVaskSchemas) return;
  sqlite3* db = store.db;
  if (sqlite3_get_autocommit(db) == 0 || allPresent(db)) return;
  // Another connection holding the write lock means "not now": the open
  // must not wait the busy timeout for an optional index.
  sqlite3_busy_timeout(db, 0);
  bool created = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const char* const* index = gVaskLookupIndexes; created && *index != nullptr; ++index) {
    created = sqlite3_exec(db, *index, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  if (created) created = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!created && sqlite3_get_autocommit(db) == 0) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  vaski::pollWhileBusy(db);
}

}  // namespace vaski
