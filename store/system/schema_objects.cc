/*
 * Decides whether a database's main schema holds anything that a schema set would not produce. The
 * database's objects are read as tuples of type, name, table and SQL text. The set's versions are
 * then run in a throwaway in-memory database and read back by the same function, so both sides
 * carry the text as SQLite stores it. An object without an exact match must pass as a look-up
 * index or a statistics table, or the answer is VASK_ERR_ACCESS.
 */
#include "store/system/schema_objects.h"

#include <sqlite3.h>

#include <set>
#include <string>
#include <tuple>

#include "store/system/sqlite_handles.h"
#include "vask/error_map.h"
#include "vask/schemas.h"
#include "vask/vask.h"

namespace vaski {

namespace {

using Object = std::tuple<std::string, std::string, std::string, std::string>;

constexpr const char* kObjects = "SELECT type, name, tbl_name, sql FROM main.sqlite_master";
// SQL NULL (the automatic indexes' text) reads apart from every text.
constexpr const char* kNoText = "\x01";

// SQLite writes these itself (ANALYZE), always with these texts.
const std::set<std::string>& statisticsTables() {
  static const std::set<std::string> tables = {
      "CREATE TABLE sqlite_stat1(tbl,idx,stat)",
      "CREATE TABLE sqlite_stat4(tbl,idx,neq,nlt,ndlt,sample)",
  };
  return tables;
}

std::string column(sqlite3_stmt* statement, int index) {
  const unsigned char* text = sqlite3_column_text(statement, index);
  // Copied into a string because SQLite's text lasts only until the next step or finalize.
  return text != nullptr ? reinterpret_cast<const char*>(text) : kNoText;
}

// Reads the objects of db into `out`.
int readObjects(sqlite3* db, std::set<Object>& out) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, kObjects, -1, &raw, nullptr);
  Statement statement(raw);
  if (rc != SQLITE_OK) return vaskiSQLiteErrorMap(rc);
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    out.emplace(column(raw, 0), column(raw, 1), column(raw, 2), column(raw, 3));
  }
  return rc == SQLITE_DONE ? VASK_OK : vaskiSQLiteErrorMap(rc);
}

// What every version of the set makes, applied in order to a database in
// memory; the look-up indexes are judged apart.
int referenceObjects(const char*** schemas, std::set<Object>& out) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
  // Owned before the code is checked, since a failed open usually still yields a handle that must
  // be closed.
  Connection db(raw);
  if (opened != SQLITE_OK) return vaskiSQLiteErrorMap(opened);
  // Both levels end at a null pointer; a null set leaves the reference empty.
  for (const char*** version = schemas; version != nullptr && *version != nullptr; ++version) {
    for (const char** statement = *version; *statement != nullptr; ++statement) {
      const int rc = sqlite3_exec(db.get(), *statement, nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) return vaskiSQLiteErrorMap(rc);
    }
  }
  return readObjects(db.get(), out);
}

}  // namespace

int holdsOnlySchemaObjects(sqlite3* db, const char*** schemas) {
  try {
    std::set<Object> present;
    int rc = readObjects(db, present);
    if (rc != VASK_OK) return rc;
    // A file with no objects yet passes without building the reference.
    if (present.empty()) return VASK_OK;
    std::set<Object> known;
    rc = referenceObjects(schemas, known);
    if (rc != VASK_OK) return rc;
    // Table names come from the reference, so an index on a table known only to db cannot pass as
    // a look-up index.
    std::set<std::string> tables;
    for (const Object& object : known) {
      if (std::get<0>(object) == "table") tables.insert(std::get<1>(object));
    }
    for (const Object& object : present) {
      if (known.count(object) != 0) continue;
      const std::string& type = std::get<0>(object);
      const std::string& name = std::get<1>(object);
      // The set is matched by address, and 12 is the length of "vask_lookup_".
      const bool lookupIndex = schemas == gVaskSchemas && type == "index" &&
                               name.compare(0, 12, "vask_lookup_") == 0 &&
                               tables.count(std::get<2>(object)) != 0;
      const bool statistics = type == "table" && statisticsTables().count(std::get<3>(object)) != 0;
      if (!lookupIndex && !statistics) return VASK_ERR_ACCESS;
    }
    return VASK_OK;
  } catch (...) {
    return VASK_ERR_NO_MEMORY;
  }
}

}  // namespace vaski
