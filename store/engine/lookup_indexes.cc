#include "store/engine/lookup_indexes.h"

#include <sqlite3.h>

#include "vask/schemas.h"

namespace vaski {

void createLookupIndexes(VaskiDataStore& store) {
  if (store.isReadOnly() || store.status != VASK_OK || store.db == nullptr) return;
  if (store.schemas != gVaskSchemas) return;
  sqlite3* db = store.db;
  if (sqlite3_get_autocommit(db) == 0) return;
  bool created = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const char* const* index = gVaskLookupIndexes; created && *index != nullptr; ++index) {
    created = sqlite3_exec(db, *index, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  if (created) created = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!created && sqlite3_get_autocommit(db) == 0) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

}  // namespace vaski
