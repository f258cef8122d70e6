// The two states `vask diff` compares, each opened as a read-only SQLite
// connection holding the store's tables: the store itself (through the
// library's read-only session), the backup file, a backup generation (1 the
// newest), or a file named by its path: a database file, or a `vask export`
// document loaded into a temporary database.
#ifndef VASK_TOOLS_VASK_CLI_DIFF_SIDES_H_
#define VASK_TOOLS_VASK_CLI_DIFF_SIDES_H_

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>

#include "vask_cli/database_image.h"
#include "vask_cli/store_reader.h"

namespace vaskcli {

class DiffSide {
 public:
  // "store", "backup", a generation's number, or a path. Throws Failure:
  // kExitNoStore, kExitNotAStore (a file that is neither a database nor an
  // export), kExitUsage (a generation that is not kept), ...
  explicit DiffSide(const std::string& named);
  DiffSide(const DiffSide&) = delete;
  DiffSide& operator=(const DiffSide&) = delete;

  sqlite3* db() const { return db_; }
  // "store", "backup", "generation", "database" or "export".
  const std::string& kind() const { return kind_; }
  // The file read (the store's, the backup's, ...).
  const std::string& path() const { return path_; }

 private:
  void openStore();
  void openDatabase(const std::string& path);
  void openExport(const std::string& path, int fd);

  std::string kind_;
  std::string path_;
  std::optional<StoreReader> store_;
  Connection connection_;
  sqlite3* db_ = nullptr;
};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_DIFF_SIDES_H_
