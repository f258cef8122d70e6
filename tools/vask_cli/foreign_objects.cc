#include "vask_cli/foreign_objects.h"

#include <vask/schemas.h>
#include <vask/store_layout.h>

#include <set>
#include <tuple>

#include "vask_cli/database_image.h"
#include "vask_cli/statement.h"

namespace vaskcli {

namespace {

using Whole = std::tuple<std::string, std::string, std::string, std::string>;

constexpr const char* kObjects =
    "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name, type";
// SQL NULL (an automatic index's text) reads apart from every text.
constexpr const char* kNoText = "\x01";

Whole wholeOf(const Row& row) {
  const auto cell = [&row](std::size_t i) {
    return i < row.size() && row[i] ? *row[i] : std::string(kNoText);
  };
  return {cell(0), cell(1), cell(2), cell(3)};
}

// What the versions make, each applied in turn to a database in memory.
std::set<Whole> madeByVersions(int* code) {
  std::set<Whole> made;
  sqlite3* raw = nullptr;
  *code = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
  Connection db(raw);
  if (*code != SQLITE_OK) return made;
  for (const char*** version = gVaskSchemas; *version != nullptr; ++version) {
    for (const char** statement = *version; *statement != nullptr; ++statement) {
      *code = sqlite3_exec(db.get(), *statement, nullptr, nullptr, nullptr);
      if (*code != SQLITE_OK) return {};
    }
    for (const Row& row : selectRows(db.get(), kObjects, code)) made.insert(wholeOf(row));
    if (*code != SQLITE_OK) return {};
  }
  return made;
}

// SQL with texts quoted by SQLite's own printf ('%Q').
std::string sqlite3Quoted(const char* format, const std::string& first,
                          const std::string& second = std::string()) {
  char* text = sqlite3_mprintf(format, first.c_str(), second.c_str());
  if (text == nullptr) return std::string();
  std::string out(text);
  sqlite3_free(text);
  return out;
}

bool isLookupIndexName(const std::string& name) {
  for (const VaskiLookupIndex& index : kVaskiLookupIndexes) {
    if (name == index.name) return true;
  }
  return false;
}

// A look-up index's name over something no look-up is: unique, partial,
// or on an expression (such an index can make a write fail). An index of
// that name on plain columns is an older definition, which check notes.
bool beyondALookUp(sqlite3* db, const std::string& name, const std::string& table, int* code) {
  const std::vector<Row> listed = selectRows(
      db,
      sqlite3Quoted("SELECT \"unique\", partial FROM pragma_index_list(%Q) WHERE name = %Q", table,
                    name),
      code);
  if (*code != SQLITE_OK) return false;
  for (const Row& row : listed) {
    if (row.size() < 2 || row[0] != std::optional<std::string>("0") ||
        row[1] != std::optional<std::string>("0")) {
      return true;
    }
  }
  for (const Row& column :
       selectRows(db, sqlite3Quoted("SELECT name FROM pragma_index_info(%Q)", name), code)) {
    if (column.empty() || !column[0]) return true;  // an expression
  }
  return false;
}

}  // namespace

std::vector<SchemaObject> foreignObjects(sqlite3* db, int* code) {
  const std::set<Whole> made = madeByVersions(code);
  if (*code != SQLITE_OK) return {};
  const std::vector<Row> present = selectRows(db, kObjects, code);
  if (*code != SQLITE_OK) return {};
  std::vector<SchemaObject> foreign;
  for (const Row& row : present) {
    const Whole object = wholeOf(row);
    const auto& [type, name, table, text] = object;
    const bool statistics = type == "table" && name.rfind("sqlite_stat", 0) == 0;
    const bool lookupIndex =
        type == "index" && isLookupIndexName(name) && !beyondALookUp(db, name, table, code);
    if (*code != SQLITE_OK) return {};
    if (made.count(object) != 0 || statistics || lookupIndex) continue;
    foreign.push_back(SchemaObject{type, name, table});
  }
  return foreign;
}

}  // namespace vaskcli
