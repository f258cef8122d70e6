#include "vask_cli/backup_checks.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <vask/store_layout.h>
#include <vask/vask.h>

#include <cerrno>
#include <optional>
#include <set>
#include <vector>

#include "vask_cli/output.h"
#include "vask_cli/results.h"
#include "vask_cli/session.h"
#include "vask_cli/statement.h"
#include "vask_cli/store_files.h"

namespace vaskcli {

namespace {

Failure badBackup(const std::string& what, int code) {
  return Failure::told("cannot restore: " + what, code, kExitBadBackup);
}

// "there is no backup file: PATH does not exist", or the backup folder named
// when it is what is missing.
std::string missingBackupWords() {
  StoreFiles files;
  if (!findStoreFiles(files)) return "there is no backup file";
  struct stat info;
  if (::lstat(files.backupFolder.c_str(), &info) != 0 && errno == ENOENT) {
    return "there is no backup file: the backup folder " + escapeText(files.backupFolder) +
           " does not exist (`vask backup`, run as root, makes it)";
  }
  return "there is no backup file: " + escapeText(files.backupFile) + " does not exist";
}

// Reads the backup through a session the library opens only on a backup
// the super-user may trust: its own file, with one link, in folders nobody
// else can change, holding nothing but the store's schema objects.
std::string readBackupFile() {
  vaskSession* opened = nullptr;
  const int rc = vaskOpenBackupReadOnly(&opened);
  if (rc == VASK_ERR_NOT_FOUND) throw badBackup(missingBackupWords(), rc);
  if (rc == VASK_ERR_ACCESS) {
    VaskRefusal refusal{};
    if (vaskLastRefusal(&refusal) != VASK_OK) throw badBackup("the backup cannot be trusted", rc);
    const std::string item = refusal.item;
    const StoreItem which = storeItemOf(item);
    const char* what = which == StoreItem::kBackupFile     ? "the backup file "
                       : which == StoreItem::kBackupFolder ? "the backup folder "
                                                           : "";
    throw badBackup(what + escapeText(item) + " " + refusal.reason, rc);
  }
  if (rc != VASK_OK) throw badBackup("the backup file cannot be opened: " + resultWords(rc), rc);
  const Session session(opened);
  sqlite3_file* file = nullptr;
  std::string bytes;
  if (sqlite3_file_control(session.db(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      !readThroughHandle(file, bytes)) {
    throw badBackup("the backup file cannot be read", VASK_ERR_IO);
  }
  if (bytes.empty()) throw badBackup("the backup file is empty", VASK_ERR_FAILED);
  return bytes;
}

std::optional<std::string> singleText(sqlite3* db, const std::string& statement, int* code) {
  std::vector<Row> rows = selectRows(db, statement, code);
  if (*code != SQLITE_OK || rows.empty() || rows[0].empty()) return std::nullopt;
  return rows[0][0];
}

std::optional<int> wholeNumber(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 9 ||
      text->find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoi(*text);
}

}  // namespace

Backup checkedBackup() {
  Backup backup;
  backup.bytes = readBackupFile();
  int code = SQLITE_OK;
  backup.image = openImage(backup.bytes, &code);
  if (!backup.image) {
    throw badBackup("SQLite cannot read the backup as a database", resultCodeFor(code));
  }
  std::vector<Row> integrity = selectRows(backup.image.get(), "PRAGMA integrity_check", &code);
  if ((code & 0xff) == SQLITE_NOTADB) {
    throw badBackup("the backup file is not a database", VASK_ERR_IO);
  }
  if (code != SQLITE_OK) {
    throw badBackup("the backup fails integrity_check: " + std::string(sqlite3_errstr(code)),
                    resultCodeFor(code));
  }
  if (integrity.empty() || integrity[0].empty() || integrity[0][0] != std::string("ok")) {
    const std::string first =
        !integrity.empty() && !integrity[0].empty() && integrity[0][0] ? *integrity[0][0] : "";
    throw badBackup("the backup fails integrity_check: " + escapeText(first), VASK_ERR_IO);
  }

  std::set<std::string> present;
  for (const Row& row : selectRows(backup.image.get(),
                                   "SELECT name FROM sqlite_master WHERE type = 'table'", &code)) {
    if (!row.empty() && row[0]) present.insert(*row[0]);
  }
  std::string missing;
  for (const char* table : kVaskiStoreTables) {
    if (present.count(table) == 0) missing += (missing.empty() ? "" : ", ") + std::string(table);
  }
  if (!missing.empty()) {
    throw badBackup("the backup is not a store: it lacks the tables " + missing, VASK_ERR_FAILED);
  }

  std::optional<int> compatibility = wholeNumber(
      singleText(backup.image.get(),
                 "SELECT value FROM pcd_meta WHERE key = 'schema_compatibility_version'", &code));
  if (!compatibility) {
    throw badBackup("the backup's pcd_meta holds no schema_compatibility_version number",
                    VASK_ERR_FAILED);
  }
  if (*compatibility > kVaskiNewestSchemaVersion) {
    throw badBackup("the backup needs a newer library: its schema_compatibility_version is " +
                        std::to_string(*compatibility) + ", this library opens up to " +
                        std::to_string(kVaskiNewestSchemaVersion),
                    VASK_ERR_INCOMPATIBLE);
  }
  backup.schemaVersion =
      wholeNumber(singleText(backup.image.get(),
                             "SELECT value FROM pcd_meta WHERE key = 'schema_version'", &code))
          .value_or(0);
  return backup;
}

}  // namespace vaskcli
