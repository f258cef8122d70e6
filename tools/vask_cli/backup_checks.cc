#include "vask_cli/backup_checks.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/store_layout.h>
#include <vask/vask.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "file_descriptor.h"
#include "primary_code.h"
#include "vask_cli/folder_files.h"
#include "vask_cli/foreign_objects.h"
#include "vask_cli/generations.h"
#include "vask_cli/output.h"
#include "vask_cli/results.h"
#include "vask_cli/session.h"
#include "vask_cli/statement.h"
#include "vask_cli/store_files.h"

namespace vaskcli {

namespace {

using vasktools::Descriptor;

// The code carries the cause; the exit status is the same whatever the cause.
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

// Nothing comes back for a failed query, for no row and for an SQL NULL alike; only the code tells
// a failure from the others.
std::optional<std::string> singleText(sqlite3* db, const std::string& statement, int* code) {
  std::vector<Row> rows = selectRows(db, statement, code);
  if (*code != SQLITE_OK || rows.empty() || rows[0].empty()) return std::nullopt;
  return rows[0][0];
}

// Digits only, so "12" gives 12 while "-1", " 5" and "" give nothing. The limit of nine digits
// keeps stoi from overflowing: 999999999 still fits a 32-bit int.
std::optional<int> wholeNumber(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 9 ||
      text->find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoi(*text);
}

// Generation 2 (vask.db.20270104T010203Z).
std::string generationWords(std::size_t number, const Generation& generation) {
  return "generation " + std::to_string(number) + " (" + generation.name + ")";
}

// The whole file as it is read; a pipe or a device is not waited on.
std::string readWhole(int fd, const std::string& what) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    throw badBackup(what + " is not a regular file", VASK_ERR_FAILED);
  }
  std::string bytes;
  if (!readAll(fd, bytes)) {
    throw badBackup(what + " cannot be read: " + std::strerror(errno), VASK_ERR_IO);
  }
  if (bytes.empty()) throw badBackup(what + " is empty", VASK_ERR_FAILED);
  return bytes;
}

std::string readGeneration(int folder, const Generation& generation) {
  Descriptor file(
      ::openat(folder, generation.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    throw badBackup(escapeText(generation.path) + " cannot be opened: " + std::strerror(errno),
                    VASK_ERR_IO);
  }
  return readWhole(file.get(), escapeText(generation.path));
}

std::string readCopiedFile(const std::string& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    throw badBackup("the file " + escapeText(path) + " cannot be opened: " + std::strerror(errno),
                    errno == ENOENT ? VASK_ERR_NOT_FOUND : VASK_ERR_IO);
  }
  return readWhole(file.get(), "the file " + escapeText(path));
}

// The first object of db that no schema version makes, compared whole at
// each version, and that is no look-up index of the library's
// (foreign_objects.h): "trigger t1". Empty when there is none. A file of
// anyone's could hold a trigger root would run in every installer.
std::string objectNoVersionMakes(sqlite3* db) {
  int code = SQLITE_OK;
  const std::vector<SchemaObject> foreign = foreignObjects(db, &code);
  if (code != SQLITE_OK) return "objects that cannot be compared";
  return foreign.empty() ? std::string() : foreign.front().type + " " + foreign.front().name;
}

// The checks every backup passes, whatever its source; `what` names it in
// the failures ("the backup", "generation 2 (vask.db....)").
Backup checkedImage(std::string bytes, const std::string& what, bool foreign) {
  Backup backup;
  backup.bytes = std::move(bytes);
  backup.what = what;
  int code = SQLITE_OK;
  backup.image = openImage(backup.bytes, &code);
  if (!backup.image) {
    throw badBackup("SQLite cannot read " + what + " as a database", resultCodeFor(code));
  }
  std::vector<Row> integrity = selectRows(backup.image.get(), "PRAGMA integrity_check", &code);
  if (vasktools::primaryCode(code) == SQLITE_NOTADB) {
    throw badBackup(what + (what == "the backup" ? " file" : "") + " is not a database",
                    VASK_ERR_IO);
  }
  if (code != SQLITE_OK) {
    throw badBackup(what + " fails integrity_check: " + std::string(sqlite3_errstr(code)),
                    resultCodeFor(code));
  }
  if (integrity.empty() || integrity[0].empty() || integrity[0][0] != std::string("ok")) {
    const std::string first =
        !integrity.empty() && !integrity[0].empty() && integrity[0][0] ? *integrity[0][0] : "";
    throw badBackup(what + " fails integrity_check: " + escapeText(first), VASK_ERR_IO);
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
    throw badBackup(what + " is not a store: it lacks the tables " + missing, VASK_ERR_FAILED);
  }

  std::optional<int> compatibility = wholeNumber(
      singleText(backup.image.get(),
                 "SELECT value FROM pcd_meta WHERE key = 'schema_compatibility_version'", &code));
  if (!compatibility) {
    throw badBackup(what + "'s pcd_meta holds no schema_compatibility_version number",
                    VASK_ERR_FAILED);
  }
  if (*compatibility > kVaskiNewestSchemaVersion) {
    throw badBackup(what + " needs a newer library: its schema_compatibility_version is " +
                        std::to_string(*compatibility) + ", this library opens up to " +
                        std::to_string(kVaskiNewestSchemaVersion),
                    VASK_ERR_INCOMPATIBLE);
  }
  if (foreign) {
    const std::string object = objectNoVersionMakes(backup.image.get());
    if (!object.empty()) {
      throw badBackup(what + " holds " + escapeText(object) +
                          ", which no store schema version makes; root does not run it",
                      VASK_ERR_ACCESS);
    }
  }
  backup.schemaVersion =
      wholeNumber(singleText(backup.image.get(),
                             "SELECT value FROM pcd_meta WHERE key = 'schema_version'", &code))
          .value_or(0);
  return backup;
}

}  // namespace

Backup checkedBackup() { return checkedImage(readBackupFile(), "the backup", false); }

Backup chosenBackup(const std::string& from, std::vector<std::string>* skipped) {
  StoreFiles files;
  if (!findStoreFiles(files)) throw badBackup("the store's place cannot be found", VASK_ERR_FAILED);
  if (!from.empty() && from.find_first_not_of("0123456789") != std::string::npos) {
    // A file named by the administrator: copied, never handed to SQLite.
    return checkedImage(readCopiedFile(from), "the file " + escapeText(from), true);
  }
  std::string problem;
  Descriptor folder = openGenerationsFolder(files, &problem);
  const std::vector<Generation> generations =
      folder.valid() ? listGenerations(folder.get(), generationsFolderPath(files))
                     : std::vector<Generation>();
  if (!from.empty()) {
    const std::size_t number = from.size() > 6 ? 0 : std::stoul(from);
    if (number == 0 || number > generations.size()) {
      throw badBackup("there is no generation " + from + " (vask backups lists " +
                          std::to_string(generations.size()) + ")",
                      VASK_ERR_NOT_FOUND);
    }
    const Generation& chosen = generations[number - 1];
    return checkedImage(readGeneration(folder.get(), chosen), generationWords(number, chosen),
                        true);
  }
  // The newest that passes, older ones after it. The backup file counts by
  // the time it was written: an installer's own backup after the last
  // generation is the newest state kept. The generation vask backup made
  // of it is stamped moments after it was written, so the backup counts as
  // newer only when written a few seconds after that stamp.
  constexpr std::time_t kSameBackup = 5;
  struct stat backupInfo {};
  const bool backupNewest =
      ::lstat(files.backupFile.c_str(), &backupInfo) == 0 &&
      (generations.empty() || backupInfo.st_mtime > generations.front().made + kSameBackup);
  const auto passOver = [skipped](const Failure& failure) {
    const std::string words = failure.what();
    const std::string told = "cannot restore: ";
    if (skipped != nullptr) {
      skipped->push_back(words.rfind(told, 0) == 0 ? words.substr(told.size()) : words);
    }
  };
  if (backupNewest) {
    if (generations.empty()) return checkedBackup();
    try {
      return checkedBackup();
    } catch (const Failure& failure) {
      passOver(failure);
    }
  }
  for (std::size_t i = 0; i < generations.size(); ++i) {
    try {
      return checkedImage(readGeneration(folder.get(), generations[i]),
                          generationWords(i + 1, generations[i]), true);
    } catch (const Failure& failure) {
      if (i + 1 == generations.size() && backupNewest) throw;
      passOver(failure);
    }
  }
  return checkedBackup();
}

}  // namespace vaskcli
