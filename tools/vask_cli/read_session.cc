/*
 * Opens the library's read-only session, turns a refusal into the Failure the caller worded, and
 * holds one transaction until destruction.
 */
#include "vask_cli/read_session.h"

#include <vask/vask.h>

#include "vask_cli/results.h"
#include "vask_cli/store_file.h"

namespace vaskcli {

namespace {

vaskSession* openReadOnly(const ReadOpening& opening) {
  vaskSession* opened = nullptr;
  const int rc = vaskOpenSessionReadOnly(&opened);
  if (rc == VASK_ERR_NOT_FOUND) throw noStore(opening.noStore);
  if (rc != VASK_OK || opened == nullptr) {
    if (opening.namesWhatIsThere) throw storeRefused(opening.refused, rc);
    throw Failure(opening.refused, rc);
  }
  return opened;
}

}  // namespace

// A plain BEGIN is deferred: the first read fixes the snapshot, not this constructor.
ReadSession::ReadSession(const ReadOpening& opening)
    : session_(openReadOnly(opening)), db_(session_.db()) {
  // One snapshot: nothing read through the session changes between its
  // statements, whatever other processes commit meanwhile.
  const int begun = db_ ? sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) : SQLITE_MISUSE;
  if (begun != SQLITE_OK) throw Failure(opening.begin, resultCodeFor(begun));
}

ReadSession::~ReadSession() {
  // Autocommit is off only inside a transaction, so one SQLite has already ended is not rolled
  // back again. This body runs before session_ is destroyed.
  if (db_ != nullptr && !sqlite3_get_autocommit(db_)) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

}  // namespace vaskcli
