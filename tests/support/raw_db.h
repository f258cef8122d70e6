// Direct SQLite access for tests that look into a database file themselves.
#ifndef VASK_TESTS_SUPPORT_RAW_DB_H_
#define VASK_TESTS_SUPPORT_RAW_DB_H_

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

// Tests that look into a database file often compare its bytes too.
#include "support/file_bytes.h"

namespace vasktest {

class RawDb {
 public:
  explicit RawDb(const std::string& path, bool readOnly = false);
  ~RawDb();
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  bool ok() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }
  // Runs SQL (several statements allowed); returns the SQLite code.
  int exec(const std::string& sql);
  // First column of every row, NULL as std::nullopt.
  std::vector<std::optional<std::string>> column(const std::string& sql);
  // Every cell, row after row; NULL as "<null>".
  std::vector<std::vector<std::string>> rows(const std::string& sql);
  // First cell of the first row, or "<none>".
  std::string scalar(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

// A writer killed inside its transaction, in a child: it spills a change
// into the file at path and goes without a rollback, leaving a hot journal
// beside it. False when the child could not make the change.
bool leaveHotJournal(const std::string& path);

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_RAW_DB_H_
