/*
 * Brings the store's look-up indexes into line with the library's definitions. runOptimize opens a
 * WriteSession, takes the write lock, asks lookupIndexState about each index and creates what is
 * missing or different before one COMMIT. An exception on the way unwinds through WriteSession,
 * whose destructor rolls everything back, so the indexes change together or not at all.
 */
#include <sqlite3.h>
#include <vask/vask.h>

#include <ostream>
#include <string>
#include <vector>

#include "vask_cli/commands.h"
#include "vask_cli/lookup_indexes.h"
#include "vask_cli/output.h"
#include "vask_cli/results.h"
#include "vask_cli/sections.h"
#include "vask_cli/session.h"
#include "vask_cli/store_file.h"

namespace vaskcli {

namespace {

vaskSession* openWriteSession() {
  vaskSession* session = nullptr;
  const int rc = vaskOpenSessionNoCreate(&session);
  if (rc == VASK_ERR_NOT_FOUND) {
    // An absent store gets its own exit status; other failures to open go through storeRefused.
    throw Failure::told("there is no store: its database file does not exist", rc, kExitNoStore);
  }
  if (rc != VASK_OK || session == nullptr) throw storeRefused("cannot optimize the store", rc);
  return session;
}

// The write session, closed on every way out; what is still pending then
// was rolled back before.
class WriteSession {
 public:
  WriteSession() : session_(openWriteSession()) {}
  ~WriteSession() {
    // This body runs before session_ is destroyed, so the connection is still open for the
    // rollback. Autocommit is off only inside a transaction; after a successful COMMIT there is
    // nothing to undo.
    sqlite3* db = session_.db();
    if (db != nullptr && sqlite3_get_autocommit(db) == 0) {
      (void)sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  WriteSession(const WriteSession&) = delete;
  WriteSession& operator=(const WriteSession&) = delete;

  // Runs one statement; a failure is thrown.
  void exec(const std::string& statement) {
    const int rc = sqlite3_exec(session_.db(), statement.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw Failure("cannot optimize the store", resultCodeFor(rc));
  }
  sqlite3* db() const { return session_.db(); }

 private:
  Session session_;
};

}  // namespace

int runOptimize(const Options& options, std::ostream& out) {
  requireSuperUser("cannot optimize: only the super-user may change the store");
  // Names are gathered here and printed only after the COMMIT, so a change that was rolled back is
  // never reported as made.
  std::vector<std::string> added;
  std::vector<std::string> replaced;
  {
    WriteSession session;
    // The write lock first: the look and the change see one state.
    session.exec("BEGIN IMMEDIATE");
    for (const VaskiLookupIndex& index : kVaskiLookupIndexes) {
      int code = SQLITE_OK;
      const IndexState state = lookupIndexState(session.db(), index, &code);
      // This comes before the state is used: a failed look also answers kMissing and would
      // otherwise lead to a CREATE INDEX.
      if (code != SQLITE_OK) {
        throw Failure("cannot optimize the store", resultCodeFor(code));
      }
      if (state == IndexState::kPresent) continue;
      if (state == IndexState::kDifferent) {
        // The name must be free before the statement below can create the index under it.
        session.exec(std::string("DROP INDEX ") + index.name);
        replaced.push_back(index.name);
      } else {
        added.push_back(index.name);
      }
      session.exec(createIndexStatement(index));
    }
    session.exec("COMMIT");
  }
  // The session's scope has ended, so a slow reader of the output does not hold up other users of
  // the store.
  if (options.json) {
    out << jsonText(Json{{"added", added}, {"replaced", replaced}});
  } else {
    for (const std::string& name : added) out << "added the look-up index " << name << '\n';
    for (const std::string& name : replaced) {
      out << "made the look-up index " << name << " anew: it was defined otherwise\n";
    }
    if (added.empty() && replaced.empty()) {
      out << "the store has every look-up index; nothing was changed\n";
    }
  }
  return kExitOk;
}

}  // namespace vaskcli
