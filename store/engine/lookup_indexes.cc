/*
 * Holds each look-up index's SQL to its declared name, table and columns while compiling, then
 * offers the statements as a null-terminated list and runs that list in a single transaction. The
 * run is best effort: it does nothing on a store it does not apply to, and it undoes a partial
 * result.
 */
#include "store/engine/lookup_indexes.h"

#include <sqlite3.h>

#include <cstddef>
#include <iterator>

#include "vask/schemas.h"
#include "vask/store_layout.h"

namespace {

// Whether text continues at `at` with part; `at` moves past what matched.
constexpr bool continuesWith(const char* text, std::size_t& at, const char* part) {
  for (; *part != '\0'; ++part, ++at) {
    // Text that ends early differs here too, so nothing past its zero is read.
    if (text[at] != *part) return false;
  }
  return true;
}

// The statement is "CREATE INDEX IF NOT EXISTS name ON table (columns);",
// so that what the library makes is what vask check compares by parts.
constexpr bool statementNamesItsParts(const VaskiLookupIndex& index) {
  std::size_t at = 0;
  const char* text = index.statement;
  if (index.columns[0] == nullptr || !continuesWith(text, at, "CREATE INDEX IF NOT EXISTS ") ||
      !continuesWith(text, at, index.name) || !continuesWith(text, at, " ON ") ||
      !continuesWith(text, at, index.table) || !continuesWith(text, at, " (")) {
    return false;
  }
  // The bound is tested first: a full column array has no null to end it.
  for (std::size_t c = 0; c < kVaskiLookupIndexMaxColumns && index.columns[c] != nullptr; ++c) {
    if ((c > 0 && !continuesWith(text, at, ", ")) || !continuesWith(text, at, index.columns[c])) {
      return false;
    }
  }
  // Refuses anything after the closing ");", such as a WHERE clause.
  return continuesWith(text, at, ");") && text[at] == '\0';
}

constexpr bool everyStatementNamesItsParts() {
  for (const VaskiLookupIndex& index : kVaskiLookupIndexes) {
    if (!statementNamesItsParts(index)) return false;
  }
  return true;
}

static_assert(everyStatementNamesItsParts(),
              "a look-up index's statement must name its index, table and columns");

}  // namespace

const char* const gVaskLookupIndexes[] = {
    kVaskiLookupIndexes[0].statement,
    kVaskiLookupIndexes[1].statement,
    kVaskiLookupIndexes[2].statement,
    nullptr,
};
// One entry more for the null: an index added to the table but not here stops the build.
static_assert(std::size(gVaskLookupIndexes) == std::size(kVaskiLookupIndexes) + 1,
              "every look-up index is listed once");

namespace vaski {

int createLookupIndexes(VaskiDataStore& store) {
  if (store.isReadOnly() || store.status != VASK_OK || store.db == nullptr) return VASK_OK;
  // Compared by address: a store with another schema list is left alone.
  if (store.schemas != gVaskSchemas) return VASK_OK;
  sqlite3* db = store.db;
  // BEGIN fails inside an open transaction, and a COMMIT here would end the caller's.
  if (sqlite3_get_autocommit(db) == 0) return VASK_OK;
  bool created = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const char* const* index = gVaskLookupIndexes; created && *index != nullptr; ++index) {
    created = sqlite3_exec(db, *index, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  int committed = SQLITE_OK;
  if (created) committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  // SQLite rolls back by itself on some errors; a COMMIT refused as busy leaves the transaction
  // open.
  if ((!created || committed != SQLITE_OK) && sqlite3_get_autocommit(db) == 0) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return committed == SQLITE_IOERR ? VASK_ERR_IO : VASK_OK;
}

}  // namespace vaski
