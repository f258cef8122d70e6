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

bool isLookupIndexName(const std::string& name) {
  for (const VaskiLookupIndex& index : kVaskiLookupIndexes) {
    if (name == index.name) return true;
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
    const bool lookupIndex = type == "index" && isLookupIndexName(name);
    if (made.count(object) != 0 || statistics || lookupIndex) continue;
    foreign.push_back(SchemaObject{type, name, table});
  }
  return foreign;
}

}  // namespace vaskcli
