#include "vask_cli/store_damage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/store_layout.h>
#include <vask/vask.h>

#include "file_descriptor.h"
#include "primary_code.h"
#include "vask_cli/database_image.h"
#include "vask_cli/folder_files.h"
#include "vask_cli/generations.h"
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

// Takes a reader's lock on the file as SQLite's own readers do (the
// pending byte for a moment, then the shared range), so that no writer
// changes it while it is copied; false when a writer holds it. Dropped when
// the descriptor closes, which is safe only in a process with no session.
bool lockAsAReader(int fd) {
  constexpr off_t kPendingByte = 0x40000000;
  constexpr off_t kSharedFirst = kPendingByte + 2;
  constexpr off_t kSharedSize = 510;
  struct flock pending {};
  pending.l_type = F_RDLCK;
  pending.l_whence = SEEK_SET;
  pending.l_start = kPendingByte;
  pending.l_len = 1;
  if (::fcntl(fd, F_SETLK, &pending) != 0) return false;
  struct flock shared = pending;
  shared.l_start = kSharedFirst;
  shared.l_len = kSharedSize;
  const bool locked = ::fcntl(fd, F_SETLK, &shared) == 0;
  pending.l_type = F_UNLCK;
  ::fcntl(fd, F_SETLK, &pending);
  return locked;
}

// An in-memory, read-only copy of the store file for SQLite, read through
// the store folder held open (for the super-user its own, closed to
// others), never following a link: SQLite gets the bytes, not a path.
// Nothing when a journal or a WAL beside it holds what the file alone does
// not show, when a writer holds it, or when it is not a regular file (for
// the super-user: its own, with one link).
Connection storeCopy(const StoreFiles& files) {
  Descriptor folder;
  if (::geteuid() == 0) {
    FolderProblem problem = FolderProblem::kNone;
    struct stat info {};
    folder = openOwnFolder(files.root, kVaskiStoreFolderName, &problem, &info);
    if (problem != FolderProblem::kNone) return nullptr;
  } else {
    folder = Descriptor(
        ::open(files.storeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return nullptr;
  }
  const std::string name = kVaskiStoreFileName;
  if (!emptyOrAbsent(folder.get(), name + "-journal") ||
      !emptyOrAbsent(folder.get(), name + "-wal")) {
    return nullptr;
  }
  Descriptor file(::openat(folder.get(), kVaskiStoreFileName,
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size <= 0 || (::geteuid() == 0 && (info.st_uid != 0 || info.st_nlink != 1)) ||
      !lockAsAReader(file.get())) {
    return nullptr;
  }
  std::string bytes;
  if (!readAll(file.get(), bytes) || static_cast<off_t>(bytes.size()) != info.st_size) {
    return nullptr;
  }
  // A WAL-mode header would send SQLite looking for a WAL the copy lacks.
  for (std::size_t offset : {std::size_t{18}, std::size_t{19}}) {
    if (bytes.size() > offset && bytes[offset] == 2) bytes[offset] = 1;
  }
  int code = SQLITE_OK;
  return openImage(bytes, &code);
}

}  // namespace

bool isDamage(int sqliteCode) {
  const int primary = vasktools::primaryCode(sqliteCode);
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

Failure damaged(const std::string& sqliteWords) {
  StoreFiles files;
  const bool found = findStoreFiles(files);
  std::string words = "the store's database file " + escapeText(found ? files.storeFile : "") +
                      " is damaged: SQLite says \"" + escapeText(sqliteWords) + "\"";
  return Failure::told(words + restoreAdvice(), VASK_ERR_IO, kExitNotAStore);
}

std::string restoreAdvice() {
  StoreFiles files;
  if (!findStoreFiles(files)) return "; there is no backup to put back";
  const vasktools::Descriptor folder = openGenerationsFolder(files, nullptr);
  const std::optional<Generation> newest =
      folder.valid()
          ? newestSoundGeneration(listGenerations(folder.get(), generationsFolderPath(files)))
          : std::nullopt;
  if (newest) {
    return "; `vask restore`, run as root, puts back the newest sound generation " +
           escapeText(newest->path) + " (made " + isoTime(newest->made) + ")";
  }
  if (exists(files.backupFile)) {
    return "; `vask restore`, run as root, puts back the backup " + escapeText(files.backupFile);
  }
  return "; there is no backup to put back";
}

std::optional<std::string> damageSeenOnOpen() {
  StoreFiles files;
  if (!findStoreFiles(files)) return std::nullopt;
  const Connection db = storeCopy(files);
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
