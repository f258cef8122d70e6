// Owners of the SQLite handles the tool uses itself, and statements run on
// a connection it was given.
#ifndef VASK_TOOLS_VASK_CLI_SQLITE_HANDLES_H_
#define VASK_TOOLS_VASK_CLI_SQLITE_HANDLES_H_

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vaskcli {

struct ConnectionCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// A row of texts; SQL NULL is nullopt.
using Row = std::vector<std::optional<std::string>>;

// Runs one statement and returns its rows. *code receives the SQLite result
// (SQLITE_OK when every row was read).
std::vector<Row> selectRows(sqlite3* db, const std::string& sql, int* code);

// An in-memory connection holding a copy of a database file's bytes, read
// only; null when SQLite cannot take them (*code says why).
Connection openImage(const std::string& bytes, int* code);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_SQLITE_HANDLES_H_
