#include "vask_cli/store_damage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/store_layout.h>
#include <vask/vask.h>

#include <cerrno>

#include "vask_cli/database_image.h"
#include "vask_cli/output.h"
#include "vask_cli/store_files.h"
#include "vask_cli/store_folder.h"

namespace vaskcli {

namespace {

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

bool emptyOrAbsent(int folder, const std::string& name) {
  struct stat info;
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_size == 0;
}

// The store file's bytes, read through the store folder held open (for the
// super-user its own, closed to others), never following a link: SQLite
// gets a copy in memory, not a path. Nothing when a journal or a WAL beside
// it holds what the file alone does not show, or the file is not a regular
// file (for the super-user: its own, with one link).
std::optional<std::string> storeBytes(const StoreFiles& files) {
  Descriptor folder;
  if (::geteuid() == 0) {
    FolderProblem problem = FolderProblem::kNone;
    struct stat info {};
    folder = openOwnFolder(files.root, kVaskiStoreFolderName, &problem, &info);
    if (problem != FolderProblem::kNone) return std::nullopt;
  } else {
    folder = Descriptor(
        ::open(files.storeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return std::nullopt;
  }
  const std::string name = kVaskiStoreFileName;
  if (!emptyOrAbsent(folder.get(), name + "-journal") ||
      !emptyOrAbsent(folder.get(), name + "-wal")) {
    return std::nullopt;
  }
  Descriptor file(::openat(folder.get(), kVaskiStoreFileName,
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      (::geteuid() == 0 && (info.st_uid != 0 || info.st_nlink != 1))) {
    return std::nullopt;
  }
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  // A WAL-mode header would send SQLite looking for a WAL the copy lacks.
  constexpr std::size_t kFormatOffsets[] = {18, 19};
  for (std::size_t offset : kFormatOffsets) {
    if (bytes.size() > offset && bytes[offset] == 2) bytes[offset] = 1;
  }
  return bytes;
}

}  // namespace

bool isDamage(int sqliteCode) {
  const int primary = sqliteCode & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

Failure damaged(const std::string& sqliteWords) {
  StoreFiles files;
  const bool found = findStoreFiles(files);
  std::string words = "the store's database file " + escapeText(found ? files.storeFile : "") +
                      " is damaged: SQLite says \"" + escapeText(sqliteWords) + "\"";
  if (found && exists(files.backupFile)) {
    words += "; `vask restore`, run as root, puts back the backup " + escapeText(files.backupFile);
  } else {
    words += "; there is no backup to put back";
  }
  return Failure::told(words, VASK_ERR_IO, kExitNotAStore);
}

std::optional<std::string> damageSeenOnOpen() {
  StoreFiles files;
  if (!findStoreFiles(files)) return std::nullopt;
  const std::optional<std::string> bytes = storeBytes(files);
  if (!bytes) return std::nullopt;
  int opened = SQLITE_OK;
  const Connection db = openImage(*bytes, &opened);
  if (!db) return std::nullopt;
  // What the library's open reads: the schema, then the compatibility row.
  for (const char* sql :
       {"SELECT count(*) FROM sqlite_master",
        "SELECT value FROM pcd_meta WHERE key = 'schema_compatibility_version'"}) {
    const int rc = sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr);
    if (isDamage(rc)) return std::string(sqlite3_errmsg(db.get()));
    if (rc != SQLITE_OK) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vaskcli
