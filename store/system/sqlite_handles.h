// Owners of SQLite's handles: a connection, a compiled statement, a text
// SQLite allocated. Each is owned from the moment it exists; the close and
// finalize policies are written here once.
#ifndef VASK_STORE_SYSTEM_SQLITE_HANDLES_H_
#define VASK_STORE_SYSTEM_SQLITE_HANDLES_H_

#include <sqlite3.h>

#include <memory>

#include "vask/error_map.h"

namespace vaski {

// Closes a connection and answers sqlite3_close's code. A statement left
// unfinalized would make the close fail and keep the connection alive;
// close_v2 then frees it as soon as that statement goes.
inline int closeConnection(sqlite3* db) noexcept {
  const int rc = sqlite3_close(db);
  if (rc == SQLITE_BUSY) sqlite3_close_v2(db);
  return rc;
}

struct ConnectionCloser {
  void operator()(sqlite3* db) const noexcept { closeConnection(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

struct SqliteFree {
  void operator()(char* text) const noexcept { sqlite3_free(text); }
};
using SqliteText = std::unique_ptr<char, SqliteFree>;

// The vask code of a statement that has ended: a failure that its finalize
// (or reset) reports wins over the code its steps gave.
inline int endedWith(int endCode, int stepCode) noexcept {
  return endCode != SQLITE_OK ? vaskiSQLiteErrorMap(endCode) : stepCode;
}

// Finalizes the statement and answers the code that counts.
inline int finalizeStatement(Statement& statement, int stepCode) noexcept {
  return endedWith(sqlite3_finalize(statement.release()), stepCode);
}

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_SQLITE_HANDLES_H_
