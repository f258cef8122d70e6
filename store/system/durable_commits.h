// Every commit on a connection durable once it returns.
#ifndef VASK_STORE_SYSTEM_DURABLE_COMMITS_H_
#define VASK_STORE_SYSTEM_DURABLE_COMMITS_H_

#include <sqlite3.h>

#include "vask/error_map.h"

namespace vaski {

// A rollback journal's commit is the journal's deletion, which lasts
// through a power loss only once its folder is synced: SQLite's EXTRA
// level makes that sync inside every commit on the connection, whoever
// commits (the library, the schema versions, the look-up indexes, a
// caller's own COMMIT), before the commit returns. A failed sync fails the
// commit (checked_sync_vfs.h).
inline int makeCommitsDurable(sqlite3* db) noexcept {
  return vaskiSQLiteErrorMap(
      sqlite3_exec(db, "PRAGMA synchronous=EXTRA", nullptr, nullptr, nullptr));
}

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_DURABLE_COMMITS_H_
