// A database file's bytes: read through a connection's own file handle,
// copied whole as its committed state, held as a read-only database in
// memory; and the connections of the tool's own that hold them.
#ifndef VASK_TOOLS_VASK_CLI_DATABASE_IMAGE_H_
#define VASK_TOOLS_VASK_CLI_DATABASE_IMAGE_H_

#include <sqlite3.h>

#include <cstdint>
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

// Whether the bytes, as a database, pass SQLite's integrity_check.
bool passesIntegrityCheck(const std::string& bytes);

// The file's bytes read through the connection's own file handle: another
// descriptor of it, once closed, would drop this process's locks on it.
bool readThroughHandle(sqlite3_file* file, std::string& bytes);

// The database's schema cookie, read on its own; 0 when it cannot be read.
std::uint32_t schemaCookie(sqlite3* db);

// The committed state of the database on db as one file's bytes, copied
// through SQLite's backup interface (a WAL's commits included) into memory
// while the caller holds the database's lock, and marked as needing no
// WAL. The interface counts the copy's schema cookie on: the database's
// own, read before the lock, is put back. A file SQLite cannot page through
// is taken as its bytes stand.
bool committedImage(sqlite3* db, std::uint32_t cookie, std::string& bytes);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_DATABASE_IMAGE_H_
