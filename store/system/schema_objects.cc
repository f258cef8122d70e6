#include "store/system/schema_objects.h"

#include <sqlite3.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "store/system/sqlite_handles.h"
#include "vask/error_map.h"
#include "vask/schemas.h"
#include "vask/store_layout.h"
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

int run(sqlite3* db, const char* statement) {
  const int rc = sqlite3_exec(db, statement, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? VASK_OK : vaskiSQLiteErrorMap(rc);
}

// What the set makes at each of its versions, applied in order to a
// database in memory: a file stands at one of them. `indexes` gets the
// look-up indexes as the library makes them on the newest version, and as
// earlier builds made them, each object whole (SQLite keeps the CREATE text
// from the index's name on, so the library's text and `vask optimize`'s
// read alike).
int referenceObjects(const char*** schemas, std::vector<std::set<Object>>& versions,
                     std::set<Object>& indexes) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
  Connection db(raw);
  if (opened != SQLITE_OK) return vaskiSQLiteErrorMap(opened);
  for (const char*** version = schemas; version != nullptr && *version != nullptr; ++version) {
    for (const char** statement = *version; *statement != nullptr; ++statement) {
      const int rc = run(db.get(), *statement);
      if (rc != VASK_OK) return rc;
    }
    versions.emplace_back();
    const int rc = readObjects(db.get(), versions.back());
    if (rc != VASK_OK) return rc;
  }
  if (schemas != gVaskSchemas || versions.empty()) return VASK_OK;
  for (const VaskiLookupIndex& index : kVaskiLookupIndexes) {
    const int rc = run(db.get(), index.statement);
    if (rc != VASK_OK) return rc;
  }
  std::set<Object> all;
  int rc = readObjects(db.get(), all);
  if (rc != VASK_OK) return rc;
  for (const VaskiEarlierLookupIndex& earlier : kVaskiEarlierLookupIndexes) {
    // The names are the library's own constants.
    rc = run(db.get(), ("DROP INDEX IF EXISTS " + std::string(earlier.name)).c_str());
    if (rc == VASK_OK) rc = run(db.get(), earlier.statement);
    if (rc == VASK_OK) rc = readObjects(db.get(), all);
    if (rc != VASK_OK) return rc;
  }
  for (const Object& object : all) {
    if (versions.back().count(object) == 0) indexes.insert(object);
  }
  return VASK_OK;
}

}  // namespace

int holdsOnlySchemaObjects(sqlite3* db, const char*** schemas) {
  try {
    std::set<Object> present;
    int rc = readObjects(db, present);
    if (rc != VASK_OK) return rc;
    if (present.empty()) return VASK_OK;
    std::vector<std::set<Object>> versions;
    std::set<Object> indexes;
    rc = referenceObjects(schemas, versions, indexes);
    if (rc != VASK_OK) return rc;
    // The rest must be what one version makes, or part of it: a version is
    // applied whole, so no file mixes the objects of two.
    std::vector<const Object*> rest;
    for (const Object& object : present) {
      const bool statistics =
          std::get<0>(object) == "table" && statisticsTables().count(std::get<3>(object)) != 0;
      if (!statistics && indexes.count(object) == 0) rest.push_back(&object);
    }
    for (const std::set<Object>& version : versions) {
      bool within = true;
      for (const Object* object : rest) within = within && version.count(*object) != 0;
      if (within) return VASK_OK;
    }
    return VASK_ERR_ACCESS;
  } catch (...) {
    return VASK_ERR_NO_MEMORY;
  }
}

}  // namespace vaski
