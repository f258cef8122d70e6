// The store's tables as `vask export` lists them: which list holds each
// table's rows, which field each column becomes, and the columns that name
// a row. `vask diff` reads both sides by it and loads an export back into
// tables by it, so a column added to the store is added here once.
#ifndef VASK_TOOLS_VASK_CLI_EXPORT_TABLES_H_
#define VASK_TOOLS_VASK_CLI_EXPORT_TABLES_H_

#include <cstddef>
#include <vector>

namespace vaskcli {

struct ExportColumn {
  const char* column;  // in the store
  const char* field;   // in the export
};

struct ExportTable {
  const char* list;  // the export's list
  const char* table;
  // The table as a scratch database makes it for an export's rows: the
  // columns' declared types are the store's, so that values take the same
  // types as in a store (a domain given as a number is stored as text).
  const char* create;
  std::vector<ExportColumn> columns;  // in the order of `create`
  std::size_t keys;                   // the first columns: the row's identity
};

// In the export's order.
const std::vector<ExportTable>& exportTables();

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_EXPORT_TABLES_H_
