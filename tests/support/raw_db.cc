/*
 * Wraps one SQLite connection for tests and turns query results into strings. A statement that
 * cannot be prepared gives an empty result rather than a test failure, so callers that must tell
 * the two apart use exec and its code. The hot-journal helper uses the same wrapper inside a
 * forked child.
 */
#include "support/raw_db.h"

#include <unistd.h>

#include "support/child_process.h"

namespace vasktest {

RawDb::RawDb(const std::string& path, bool readOnly) {
  int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it must be closed, and the null
    // then makes ok() false.
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // Waits up to 5000 ms for another connection's lock before a call reports busy.
  sqlite3_busy_timeout(db_, 5000);
}

RawDb::~RawDb() { sqlite3_close(db_); }

int RawDb::exec(const std::string& sql) {
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

std::vector<std::vector<std::string>> RawDb::rows(const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    out.push_back(row);
  }
  sqlite3_finalize(stmt);
  return out;
}

std::vector<std::optional<std::string>> RawDb::column(const std::string& sql) {
  std::vector<std::optional<std::string>> out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    if (text) {
      out.emplace_back(reinterpret_cast<const char*>(text));
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  sqlite3_finalize(stmt);
  return out;
}

std::string RawDb::scalar(const std::string& sql) {
  auto all = rows(sql);
  if (all.empty() || all[0].empty()) return "<none>";
  return all[0][0];
}

// The 500 rows of 400 random bytes come to about 200,000 bytes, far more than one cached page
// holds. Leaving by _exit skips the RawDb destructor, whose close would roll back and remove the
// journal.
bool leaveHotJournal(const std::string& path) {
  Child writer([&path] {
    RawDb db(path);
    // A cache of one page spills the change into the file before any commit.
    const int rc = db.exec(
        "PRAGMA cache_size = 1; BEGIN; CREATE TABLE filler (x); INSERT INTO filler WITH RECURSIVE "
        "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) SELECT randomblob(400) "
        "FROM n;");
    // Gone without a rollback, as a killed writer goes.
    _exit(rc == SQLITE_OK ? 0 : 2);
    return 2;
  });
  return writer.exitStatus() == 0;
}

}  // namespace vasktest
