// The store's database file as the file system shows it: in words what is
// in its place when the library will not open it.
#ifndef VASK_TOOLS_VASK_CLI_STORE_FILE_H_
#define VASK_TOOLS_VASK_CLI_STORE_FILE_H_

#include <sqlite3.h>

#include <string>

#include "vask_cli/results.h"

namespace vaskcli {

// Whether the open file begins with SQLite's 16-byte database header.
bool startsWithDatabaseHeader(int fd);

// "the store's database file PATH is empty (0 bytes): it is not a vask
// store", with kExitNotAStore.
Failure notAStore(const std::string& path, const std::string& words, int code);

// The failure of doing (which the library answered with rc), told from
// what is in the store's place: a symbolic link (kExitAccess), something
// that is not a regular file, an empty file or one that is not an SQLite
// database (kExitNotAStore); otherwise Failure(doing, rc). Reads at most
// the file's first bytes, without following links or waiting on a FIFO.
// Call it only while this process holds no session on the store: closing a
// descriptor of the file would drop the session's locks.
// A database header on a file SQLite cannot read on is damage, told as
// such (store_damage.h).
Failure storeRefused(const std::string& doing, int rc);

// Throws notAStore when the file of db, the store's connection, is not an
// SQLite database or is empty, and damaged() when SQLite finds it damaged.
// The library opens any SQLite file read-only as it is: this is told before
// a command would read it as an empty store.
void requireDatabaseFile(sqlite3* db, const std::string& doing);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_STORE_FILE_H_
