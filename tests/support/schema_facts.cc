/*
 * Derives what tests expect of the newest schema by running the schema texts themselves in an
 * in-memory database and querying the result. The facts are gathered on first use and shared from
 * then on, so expectations follow the schema texts instead of being copied by hand.
 */
#include "support/schema_facts.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "vask/schemas.h"
#include "vask/store_layout.h"

namespace vasktest {

namespace {

std::vector<std::vector<std::string>> rowsOf(sqlite3* db, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return rows;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "<null>");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  return rows;
}

// Failing SQL is recorded as a test failure, and a schema text that fails also discards the facts,
// so callers then see a default SchemaFacts.
SchemaFacts made() {
  SchemaFacts facts;
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
    ADD_FAILURE() << "no database in memory";
    sqlite3_close(db);
    return facts;
  }
  // Both levels end in a null pointer: the outer list holds versions, each a list of SQL texts.
  // They run in list order on one connection, so later versions build on earlier ones.
  for (const char*** version = gVaskSchemas; *version != nullptr; ++version) {
    for (const char** text = *version; *text != nullptr; ++text) {
      if (sqlite3_exec(db, *text, nullptr, nullptr, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << *text << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return SchemaFacts{};
      }
    }
  }
  facts.metaRows = rowsOf(db, "SELECT key, value FROM pcd_meta ORDER BY key");
  for (const std::vector<std::string>& row : facts.metaRows) {
    if (row[0] == "schema_version") facts.versionText = row[1];
    if (row[0] == "schema_compatibility_version") facts.compatibility = row[1];
  }
  // std::stoi throws on empty text, so a missing schema_version row counts as version 0 and shows
  // up in the comparison below.
  facts.version = std::stoi(facts.versionText.empty() ? "0" : facts.versionText);
  EXPECT_EQ(kVaskiNewestSchemaVersion, facts.version)
      << "kVaskiNewestSchemaVersion and the schema versions differ";
  facts.tables =
      std::stoi(rowsOf(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'").at(0).at(0));
  facts.triggers = std::stoi(
      rowsOf(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'").at(0).at(0));
  // One above the newest version: 6 would give "7".
  facts.tooNewCompatibility = std::to_string(facts.version + 1);
  for (const char* table : kVaskiStoreTables) {
    for (const std::vector<std::string>& column :
         rowsOf(db, std::string("SELECT name FROM pragma_table_info('") + table + "')")) {
      facts.columns.push_back(std::string(table) + "." + column.at(0));
    }
  }
  sqlite3_close(db);
  return facts;
}

}  // namespace

// The static is built once per process, so a failure while building is reported only in the test
// that calls this first.
const SchemaFacts& newestSchema() {
  static const SchemaFacts facts = made();
  return facts;
}

}  // namespace vasktest
