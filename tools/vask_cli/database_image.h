// A connection of the tool's own, and a database file's bytes held as a
// read-only database in memory.
#ifndef VASK_TOOLS_VASK_CLI_DATABASE_IMAGE_H_
#define VASK_TOOLS_VASK_CLI_DATABASE_IMAGE_H_

#include <sqlite3.h>

#include <memory>
#include <string>

namespace vaskcli {

struct ConnectionCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// An in-memory connection holding a copy of a database file's bytes, read
// only; null when SQLite cannot take them (*code says why).
Connection openImage(const std::string& bytes, int* code);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_DATABASE_IMAGE_H_
