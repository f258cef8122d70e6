/*
 * Compares an index in the store with its definition, first by table and then column by column,
 * and builds the statement that creates it. Both sides use columnCount, so they agree on where the
 * column list ends.
 */
#include "vask_cli/lookup_indexes.h"

#include <vector>

#include "vask_cli/statement.h"

namespace vaskcli {

namespace {

// The list ends at the first null or, when every place is taken, at the array's limit.
std::size_t columnCount(const VaskiLookupIndex& index) {
  std::size_t count = 0;
  while (count < kVaskiLookupIndexMaxColumns && index.columns[count] != nullptr) ++count;
  return count;
}

}  // namespace

IndexState lookupIndexState(sqlite3* db, const VaskiLookupIndex& index, int* code) {
  // The names are the library's constants, never outside input.
  const std::vector<Row> found = selectRows(
      db,
      std::string("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = '") +
          index.name + "'",
      code);
  // A failed query also gives kMissing, so the caller must look at *code before it trusts the
  // state.
  if (*code != SQLITE_OK || found.empty()) return IndexState::kMissing;
  if (found[0].empty() || found[0][0] != std::optional<std::string>(index.table)) {
    return IndexState::kDifferent;
  }
  const std::vector<Row> columns = selectRows(
      db, std::string("SELECT name FROM pragma_index_info('") + index.name + "') ORDER BY seqno",
      code);
  if (*code != SQLITE_OK) return IndexState::kMissing;
  if (columns.size() != columnCount(index)) return IndexState::kDifferent;
  // Order counts: an index on (b, a) differs from one on (a, b). An expression column has a null
  // name, which equals no defined name.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].empty() || columns[i][0] != std::optional<std::string>(index.columns[i])) {
      return IndexState::kDifferent;
    }
  }
  return IndexState::kPresent;
}

std::string createIndexStatement(const VaskiLookupIndex& index) {
  std::string text = std::string("CREATE INDEX ") + index.name + " ON " + index.table + " (";
  for (std::size_t i = 0; i < columnCount(index); ++i) {
    text += std::string(i == 0 ? "" : ", ") + index.columns[i];
  }
  return text + ")";
}

}  // namespace vaskcli
