#include "vask_cli/restore_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/file_helpers.h>
#include <vask/store_layout.h>
#include <vask/vask.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "lock_holder.h"
#include "vask_cli/database_image.h"
#include "vask_cli/output.h"
#include "vask_cli/results.h"
#include "vask_cli/sections.h"
#include "vask_cli/session.h"
#include "vask_cli/statement.h"
#include "vask_cli/store_file.h"
#include "vask_cli/store_files.h"
#include "vask_cli/store_folder.h"

namespace vaskcli {

namespace {

// The newest compatibility version this library's schema set can open.
constexpr int kNewestCompatibility = 2;
constexpr std::size_t kReadBlock = 16384;
constexpr int kNameAttempts = 100;
// Reads of the replaced store a stream of commits may spoil, one after the
// other, before the restore counts the store busy.
constexpr int kReadAttempts = 10;
// As long as a backup waits for another.
constexpr int kLockWaitMs = 10000;
constexpr int kLockPollMs = 2;
// The header's file format versions (bytes 18 and 19): 2 in WAL mode.
constexpr sqlite3_int64 kWalFormatOffset = 18;
constexpr sqlite3_int64 kSchemaCookieOffset = 40;
constexpr char kRollbackJournalFormat = 1;

// What was at the store's place before the restore.
enum class Prior { kMissing, kEmpty, kNotADatabase, kDamaged, kSound };

const char* priorName(Prior prior) {
  switch (prior) {
    case Prior::kMissing:
      return "missing";
    case Prior::kEmpty:
      return "empty";
    case Prior::kNotADatabase:
      return "not-a-database";
    case Prior::kDamaged:
      return "damaged";
    case Prior::kSound:
      break;
  }
  return "sound";
}

const char* priorWords(Prior prior) {
  switch (prior) {
    case Prior::kMissing:
      return "there was no store";
    case Prior::kEmpty:
      return "the store file was empty";
    case Prior::kNotADatabase:
      return "the store file was not a database";
    case Prior::kDamaged:
      return "the store failed integrity_check";
    case Prior::kSound:
      break;
  }
  return "the store was sound";
}

Failure badBackup(const std::string& what, int code) {
  return Failure::told("cannot restore: " + what, code, kExitBadBackup);
}

// "cannot restore: the store cannot be opened: the store is busy".
Failure failed(const std::string& what, int code) {
  return Failure("cannot restore: " + what, code);
}

bool readAll(int fd, std::string& bytes) {
  char buffer[kReadBlock];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

bool writeAll(int fd, const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// ---- The backup ---------------------------------------------------------

struct Backup {
  std::string bytes;
  Connection image;  // the bytes as a read-only database in memory
  int schemaVersion = 0;
};

bool readThroughHandle(sqlite3_file* file, std::string& bytes);

// Reads the backup through a session the library opens only on a backup
// the super-user may trust: its own file, with one link, in folders nobody
// else can change, holding nothing but the store's schema objects.
std::string readBackupFile() {
  vaskSession* opened = nullptr;
  const int rc = vaskOpenBackupReadOnly(&opened);
  if (rc == VASK_ERR_NOT_FOUND) throw badBackup("there is no backup file", rc);
  if (rc == VASK_ERR_ACCESS) {
    VaskRefusal refusal{};
    if (vaskLastRefusal(&refusal) != VASK_OK) throw badBackup("the backup cannot be trusted", rc);
    std::string item = refusal.item;
    const std::string backupFile =
        std::string("/") + kVaskiBackupFolderName + "/" + kVaskiStoreFileName;
    const std::string backupFolder = std::string("/") + kVaskiBackupFolderName;
    const auto endsWith = [&item](const std::string& tail) {
      return item.size() >= tail.size() &&
             item.compare(item.size() - tail.size(), tail.size(), tail) == 0;
    };
    const char* what = endsWith(backupFile)     ? "the backup file "
                       : endsWith(backupFolder) ? "the backup folder "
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

// The checks a backup must pass before it may become the store.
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
  if (*compatibility > kNewestCompatibility) {
    throw badBackup("the backup needs a newer library: its schema_compatibility_version is " +
                        std::to_string(*compatibility) + ", this library opens up to " +
                        std::to_string(kNewestCompatibility),
                    VASK_ERR_INCOMPATIBLE);
  }
  backup.schemaVersion =
      wholeNumber(singleText(backup.image.get(),
                             "SELECT value FROM pcd_meta WHERE key = 'schema_version'", &code))
          .value_or(0);
  return backup;
}

// ---- The store's place --------------------------------------------------

struct StorePlace {
  Prior prior = Prior::kMissing;
  struct stat info {};  // the store file's, when there is one
};

// Looks at what is at the store's place before any connection exists in
// this process: reading the file's first bytes opens and closes a
// descriptor of it, which is harmless only now.
StorePlace lookAtStore(const StoreFiles& files) {
  StorePlace place;
  struct stat folder {};
  if (::lstat(files.storeFolder.c_str(), &folder) != 0) {
    if (errno == ENOENT) return place;
    throw failed("the store folder cannot be examined", VASK_ERR_IO);
  }
  if (!S_ISDIR(folder.st_mode)) {
    throw failed("the store folder is a symbolic link or not a folder", VASK_ERR_ACCESS);
  }
  if (::lstat(files.storeFile.c_str(), &place.info) != 0) {
    if (errno == ENOENT) return place;
    throw failed("the store file cannot be examined", VASK_ERR_IO);
  }
  if (S_ISLNK(place.info.st_mode)) {
    throw failed("the store file is a symbolic link", VASK_ERR_ACCESS);
  }
  if (!S_ISREG(place.info.st_mode)) {
    throw failed("something other than a file is at the store's place", VASK_ERR_FAILED);
  }
  if (place.info.st_size == 0) {
    place.prior = Prior::kEmpty;
    return place;
  }
  Descriptor file(::open(files.storeFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  place.prior = file.valid() && startsWithDatabaseHeader(file.get())
                    ? Prior::kSound  // settled under the lock
                    : Prior::kNotADatabase;
  return place;
}

std::string utcStampOf(std::time_t when) {
  std::tm parts{};
  char text[32] = "unknown-time";
  if (gmtime_r(&when, &parts) != nullptr) {
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  }
  return text;
}

// Temporary files of a restore beside the store: the new store file before
// it is moved into place, and the copy of the file it replaces until the
// replacement has happened.
const std::string kPendingPrefix = "." + std::string(kVaskiStoreFileName) + ".restore-";
const std::string kKeptSuffix = "-kept";
const std::string kReplacedPrefix = std::string(kVaskiStoreFileName) + ".replaced-";

std::string pendingName(int attempt, bool kept) {
  return kPendingPrefix + std::to_string(::getpid()) + "-" + std::to_string(attempt) +
         (kept ? kKeptSuffix : "");
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Renames `from` to a name that does not exist yet; false when none can be
// had. The rename never replaces what is there.
bool renameNoReplace(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a second link, then the first goes.
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
  ::unlinkat(folder, from.c_str(), 0);
  return true;
}

// Gives a kept copy its lasting name, which says when it was made
// ("-2", "-3"... when the name is taken), and makes the rename durable.
std::string keepAs(int folder, const std::string& pending, std::time_t made) {
  const std::string base = kReplacedPrefix + utcStampOf(made);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = attempt == 0 ? base : base + "-" + std::to_string(attempt + 1);
    errno = 0;
    if (renameNoReplace(folder, pending, name)) {
      (void)syncFolder(folder);
      return name;
    }
    if (errno != EEXIST) break;
  }
  throw failed("the replaced file cannot be kept beside the store", VASK_ERR_IO);
}

// The same once the store has been replaced: the restore has happened, so
// a copy that cannot be renamed stays whole under its pending name (the
// next restore names it) rather than failing the restore.
std::string keepReplaced(int folder, const std::string& pending) {
  try {
    return keepAs(folder, pending, std::time(nullptr));
  } catch (const Failure&) {
    return pending;
  }
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The whole content of a file in the store folder that is not the store
// file itself (a descriptor of that would drop this process's locks).
std::optional<std::string> contentOf(int folder, const std::string& name, const struct stat& seen) {
  Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !sameFile(info, seen)) {
    return std::nullopt;
  }
  std::string bytes;
  if (!readAll(file.get(), bytes)) return std::nullopt;
  return bytes;
}

// What interrupted restores left beside the store. A new store file that
// never got into place is removed. A copy of the replaced store (pending
// or kept) that holds nothing the store does not, being the store file
// itself or its committed bytes, is removed: its replacement never
// happened. A pending copy that differs is the store an interrupted
// restore did replace, and gets its lasting name. `store` is the store
// file (null when there is none), `committed` its bytes when known.
std::vector<std::string> settleLeftovers(int folder, const struct stat* store,
                                         const std::string* committed) {
  std::vector<std::string> names;
  {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
      if (listing >= 0) ::close(listing);
      return {};
    }
    // closedir closes the descriptor.
    while (const struct dirent* entry = ::readdir(entries)) names.push_back(entry->d_name);
    ::closedir(entries);
  }
  std::vector<std::string> recovered;
  bool changed = false;
  for (const std::string& name : names) {
    const bool pending = name.rfind(kPendingPrefix, 0) == 0;
    const bool keptCopy =
        pending ? endsWith(name, kKeptSuffix) : name.rfind(kReplacedPrefix, 0) == 0;
    if (!pending && !keptCopy) continue;
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    bool redundant = !keptCopy || (store != nullptr && sameFile(info, *store));
    if (!redundant && committed != nullptr &&
        static_cast<std::size_t>(info.st_size) == committed->size()) {
      const std::optional<std::string> bytes = contentOf(folder, name, info);
      redundant = bytes && *bytes == *committed;
    }
    if (redundant) {
      changed = ::unlinkat(folder, name.c_str(), 0) == 0 || changed;
    } else if (pending) {
      recovered.push_back(keepAs(folder, name, info.st_mtime));
    }
  }
  if (changed) (void)syncFolder(folder);
  return recovered;
}

// A file made under a temporary name in the store folder; removed on
// every way out unless it was put in place.
class PendingFile {
 public:
  explicit PendingFile(int folder) : folder_(folder) {}
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool create(const std::string& name) {
    fd_ =
        ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    name_ = name;
    return true;
  }

  // Writes the content with the owner and mode given, durably.
  bool fill(const std::string& bytes, uid_t owner, gid_t group, mode_t mode) {
    return writeAll(fd_, bytes) && ::fchown(fd_, owner, group) == 0 &&
           ::fchmod(fd_, mode & 07777) == 0 && ::fsync(fd_) == 0 && closeFile();
  }

  // Renames the file to target; false leaves it to be removed.
  bool moveTo(const char* target) {
    if (::renameat(folder_, name_.c_str(), folder_, target) != 0) return false;
    name_.clear();
    return true;
  }

  // Keeps the file under its own name.
  void keep() { name_.clear(); }

  // Gives the file another name it is still removed under.
  bool rename(const std::string& name) {
    if (!renameNoReplace(folder_, name_, name)) return false;
    name_ = name;
    return true;
  }

  const std::string& name() const { return name_; }

 private:
  bool closeFile() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

  int folder_;
  int fd_ = -1;
  std::string name_;
};

Descriptor storeFolder(const StoreFiles& files) {
  FolderProblem problem = FolderProblem::kNone;
  struct stat info {};
  Descriptor folder = openOwnFolder(files.root, kVaskiStoreFolderName, &problem, &info);
  if (!folder.valid()) {
    throw failed("the store folder " + folderProblemText(problem, info), VASK_ERR_ACCESS);
  }
  return folder;
}

struct Restored {
  Prior prior = Prior::kMissing;
  bool replaced = false;
  std::string method;                  // "backup-interface" or "file-replaced"
  std::string kept;                    // the kept file's path, empty when none
  std::vector<std::string> recovered;  // copies of interrupted restores now kept
};

// ---- Through SQLite -------------------------------------------------------

class BackupRun {
 public:
  explicit BackupRun(sqlite3_backup* run) : run_(run) {}
  ~BackupRun() { finish(); }
  BackupRun(const BackupRun&) = delete;
  BackupRun& operator=(const BackupRun&) = delete;
  int step(int pages) { return sqlite3_backup_step(run_, pages); }
  // Ends the run; an unfinished one rolls the destination back.
  int finish() {
    sqlite3_backup* run = run_;
    run_ = nullptr;
    return run ? sqlite3_backup_finish(run) : SQLITE_OK;
  }

 private:
  sqlite3_backup* run_;
};

// The file's bytes read through the connection's own file handle: another
// descriptor of it, once closed, would drop this process's locks on it.
bool readThroughHandle(sqlite3_file* file, std::string& bytes) {
  sqlite3_int64 size = 0;
  if (file == nullptr || file->pMethods == nullptr ||
      file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < 0) {
    return false;
  }
  bytes.assign(static_cast<std::size_t>(size), '\0');
  for (sqlite3_int64 offset = 0; offset < size;) {
    const int amount = static_cast<int>(std::min<sqlite3_int64>(size - offset, kReadBlock));
    if (file->pMethods->xRead(file, &bytes[static_cast<std::size_t>(offset)], amount, offset) !=
        SQLITE_OK) {
      return false;
    }
    offset += amount;
  }
  return true;
}

// The store's committed state as one file's bytes, copied through
// SQLite's backup interface (a WAL's commits included) into memory while
// the restore holds the store's lock, and marked as needing no WAL. The
// interface counts the copy's schema cookie on: the store's own, read
// before the lock, is put back. A file SQLite cannot page through is taken
// as its bytes stand.
bool committedImage(sqlite3* db, std::uint32_t cookie, std::string& bytes) {
  sqlite3* opened = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &opened, SQLITE_OPEN_READWRITE, nullptr);
  Connection memory(opened);
  bool copied = false;
  if (rc == SQLITE_OK && memory) {
    if (sqlite3_backup* run = sqlite3_backup_init(memory.get(), "main", db, "main")) {
      const int stepped = sqlite3_backup_step(run, -1);
      copied = sqlite3_backup_finish(run) == SQLITE_OK && stepped == SQLITE_DONE;
    }
  }
  sqlite3_int64 size = 0;
  unsigned char* image = copied ? sqlite3_serialize(memory.get(), "main", &size, 0) : nullptr;
  if (image == nullptr || size < kSchemaCookieOffset + 4) {
    sqlite3_free(image);
    sqlite3_file* file = nullptr;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK &&
           readThroughHandle(file, bytes);
  }
  bytes.assign(reinterpret_cast<const char*>(image), static_cast<std::size_t>(size));
  sqlite3_free(image);
  bytes[kWalFormatOffset] = bytes[kWalFormatOffset + 1] = kRollbackJournalFormat;
  for (int shift = 0; shift < 4; ++shift) {
    bytes[kSchemaCookieOffset + 3 - shift] = static_cast<char>((cookie >> (8 * shift)) & 0xff);
  }
  return true;
}

// The store's schema cookie, read on its own before the restore locks it.
std::uint32_t schemaCookie(sqlite3* db) {
  int code = SQLITE_OK;
  std::vector<Row> rows = selectRows(db, "PRAGMA schema_version", &code);
  if (code != SQLITE_OK || rows.empty() || rows[0].empty() || !rows[0][0]) return 0;
  return static_cast<std::uint32_t>(std::stoul(*rows[0][0]));
}

bool passesIntegrityCheck(const std::string& bytes) {
  int code = SQLITE_OK;
  Connection image = openImage(bytes, &code);
  if (!image) return false;
  std::vector<Row> rows = selectRows(image.get(), "PRAGMA integrity_check", &code);
  return code == SQLITE_OK && rows.size() == 1 && !rows[0].empty() &&
         rows[0][0] == std::string("ok");
}

// Restores through SQLite's backup interface into the store's own
// connection: the copy takes the store's exclusive lock, so no installer is
// half-way through a change, and every connection open on the file sees the
// restored pages. Empty when SQLite cannot read the store file as a
// database at all.
std::optional<Restored> restoreThroughSqlite(const StoreFiles& files, const Backup& backup,
                                             const StorePlace& place, bool force) {
  vaskSession* opened = nullptr;
  const int rc = vaskOpenSession(&opened);
  if (rc == VASK_ERR_IO || rc == VASK_ERR_DB) return std::nullopt;
  if (rc == VASK_ERR_INCOMPATIBLE) {
    throw Failure::told(
        "cannot restore: the store needs a newer version of the library; it is left as it is", rc,
        kExitIncompatible);
  }
  if (rc != VASK_OK || opened == nullptr) throw failed("the store cannot be opened", rc);
  Session session(opened);

  // The replaced state is read first, in a read transaction: the store
  // cannot be read through its connection once the copy into it holds the
  // lock (not in WAL mode). A commit that slips in before the lock is seen
  // by the file's data version, and the state is read again.
  sqlite3* db = session.db();
  std::string replaced;
  std::optional<BackupRun> run;
  for (int attempt = 0;; ++attempt) {
    sqlite3_uint64 before = 0;
    const bool reading = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    const std::uint32_t cookie = schemaCookie(db);
    const bool imaged = committedImage(db, cookie, replaced);
    sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &before);
    if (reading) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

    sqlite3_backup* started = sqlite3_backup_init(db, "main", backup.image.get(), "main");
    if (started == nullptr) {
      throw failed("the copy cannot start", resultCodeFor(sqlite3_errcode(db)));
    }
    run.emplace(started);
    // No page is copied yet: the first step takes the store's exclusive lock.
    const int step = run->step(0);
    const int primary = step & 0xff;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) return std::nullopt;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      throw Failure("cannot restore the store", VASK_ERR_BUSY);
    }
    if (step != SQLITE_OK) throw failed("the store cannot be locked", resultCodeFor(step));
    if (!imaged) throw failed("the store file cannot be read", VASK_ERR_IO);
    sqlite3_uint64 after = 0;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &after);
    if (after == before) break;
    run.reset();  // lets go of the lock
    if (attempt == kReadAttempts) throw Failure("cannot restore the store", VASK_ERR_BUSY);
  }

  Restored restored;
  restored.method = "backup-interface";
  restored.prior = place.prior;
  if (place.prior == Prior::kSound && !passesIntegrityCheck(replaced)) {
    restored.prior = Prior::kDamaged;
  }
  Descriptor folder = storeFolder(files);
  struct stat storeInfo {};
  const bool haveStore =
      ::fstatat(folder.get(), kVaskiStoreFileName, &storeInfo, AT_SYMLINK_NOFOLLOW) == 0;
  restored.recovered = settleLeftovers(folder.get(), haveStore ? &storeInfo : nullptr, &replaced);
  if (restored.prior == Prior::kSound && !force) return restored;  // the run rolls back

  // The replaced state is kept under a pending name, durably, before the
  // store changes; it gets its lasting name only once the copy into the
  // store has committed. Interrupted before, it is a leftover the next
  // restore removes; after, one it keeps.
  PendingFile kept(folder.get());
  if (place.prior != Prior::kMissing) {
    // Filled under a name of its own: only a whole copy is ever a pending
    // kept one.
    int attempt = 0;
    while (attempt < kNameAttempts && !kept.create(pendingName(attempt, false))) ++attempt;
    if (attempt == kNameAttempts ||
        !kept.fill(replaced, place.info.st_uid, place.info.st_gid, place.info.st_mode) ||
        !kept.rename(pendingName(attempt, true)) || !syncFolder(folder.get())) {
      throw failed("the replaced file cannot be kept beside the store", VASK_ERR_IO);
    }
  }
  const int step = run->step(-1);
  const int finished = run->finish();
  if (step != SQLITE_DONE || finished != SQLITE_OK) {
    throw failed("the backup could not be copied into the store; the store is as it was",
                 resultCodeFor(step != SQLITE_DONE ? step : finished));
  }
  // The copy's journal is gone once its commit is made: that deletion is
  // synced before the kept copy is named, or a power loss could bring the
  // journal back (and the old store with it) beside a copy said replaced.
  (void)syncFolder(folder.get());
  std::string keptName;
  if (place.prior != Prior::kMissing) {
    const std::string pending = kept.name();
    kept.keep();
    keptName = keepReplaced(folder.get(), pending);
  }
  (void)syncFolder(folder.get());
  session.close();
  restored.replaced = true;
  if (!keptName.empty()) restored.kept = files.storeFolder + "/" + keptName;
  return restored;
}

// ---- A file that is not a database --------------------------------------

// A file SQLite cannot read as a database takes no SQLite lock and serves
// no connection: it is replaced by a new file moved into place, and kept
// beside it under its own inode (owner and mode as they were).
Restored replaceFile(const StoreFiles& files, const Backup& backup, const StorePlace& place) {
  Descriptor folder = storeFolder(files);
  // Someone may still be at the file: then it is not ours to replace.
  if (vasklock::findLockHolder(files.storeFile)) {
    throw Failure("cannot restore the store", VASK_ERR_BUSY);
  }
  struct stat now {};
  if (::fstatat(folder.get(), kVaskiStoreFileName, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(now.st_mode) || now.st_ino != place.info.st_ino || now.st_dev != place.info.st_dev) {
    throw failed("the store file changed while it was being looked at", VASK_ERR_FAILED);
  }
  Restored restored;
  restored.recovered = settleLeftovers(folder.get(), &now, nullptr);
  // The replaced file stays reachable under a pending name, durably, until
  // the new one is in place; only then does it get its lasting name.
  bool linked = false;
  std::string pending;
  for (int attempt = 0; attempt < kNameAttempts && !linked; ++attempt) {
    pending = pendingName(attempt, true);
    linked = ::linkat(folder.get(), kVaskiStoreFileName, folder.get(), pending.c_str(), 0) == 0;
  }
  if (!linked || !syncFolder(folder.get())) {
    if (linked) ::unlinkat(folder.get(), pending.c_str(), 0);
    throw failed("the replaced file cannot be kept beside the store", VASK_ERR_IO);
  }
  PendingFile fresh(folder.get());
  bool made = false;
  for (int attempt = 0; attempt < kNameAttempts && !made; ++attempt) {
    made = fresh.create(pendingName(attempt, false));
  }
  if (!made || !fresh.fill(backup.bytes, 0, 0, 0600) || !fresh.moveTo(kVaskiStoreFileName) ||
      !syncFolder(folder.get())) {
    ::unlinkat(folder.get(), pending.c_str(), 0);
    throw failed("the new store file cannot be put in place; the store is as it was", VASK_ERR_IO);
  }
  const std::string keptName = keepReplaced(folder.get(), pending);
  restored.prior = place.prior == Prior::kSound ? Prior::kDamaged : place.prior;
  restored.replaced = true;
  restored.method = "file-replaced";
  restored.kept = files.storeFolder + "/" + keptName;
  return restored;
}

// ---- No store at all --------------------------------------------------

// A missing store folder is made as root's opens make it: mode 0755 whatever
// the umask, synced into the store root so that it lasts.
void makeStoreFolder(const StoreFiles& files) {
  struct stat info {};
  if (::lstat(files.storeFolder.c_str(), &info) == 0 || errno != ENOENT) return;
  if (::mkdir(files.storeFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw failed("the store folder " + files.storeFolder + " cannot be made", VASK_ERR_IO);
  }
  Descriptor root(::open(files.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (::chmod(files.storeFolder.c_str(), 0755) != 0 || !root.valid() || ::fsync(root.get()) != 0) {
    throw failed("the store folder " + files.storeFolder + " cannot be made", VASK_ERR_IO);
  }
}

// A missing store gets a new file moved into place, and only if no store
// has appeared meanwhile: a crash leaves no store or the whole restored
// one, never the empty store an open would make first.
Restored placeMissingStore(const StoreFiles& files, const Backup& backup) {
  makeStoreFolder(files);
  Descriptor folder = storeFolder(files);
  Restored restored;
  restored.recovered = settleLeftovers(folder.get(), nullptr, nullptr);
  PendingFile fresh(folder.get());
  int attempt = 0;
  while (attempt < kNameAttempts && !fresh.create(pendingName(attempt, false))) ++attempt;
  if (attempt == kNameAttempts || !fresh.fill(backup.bytes, 0, 0, 0600)) {
    throw failed("the new store file cannot be made; there is still no store", VASK_ERR_IO);
  }
  const std::string made = fresh.name();
  if (!renameNoReplace(folder.get(), made, kVaskiStoreFileName)) {
    if (errno == EEXIST) {
      throw Failure("cannot restore: a store was made while the restore ran; it is left as it is",
                    VASK_ERR_BUSY);
    }
    throw failed("the new store file cannot be put in place; there is still no store", VASK_ERR_IO);
  }
  fresh.keep();
  if (!syncFolder(folder.get())) {
    throw failed("the restored store cannot be made durable", VASK_ERR_IO);
  }
  restored.prior = Prior::kMissing;
  restored.replaced = true;
  restored.method = "file-replaced";
  return restored;
}

// One restore settling the leftovers of another would remove the files that
// one is still writing. Two restores are kept apart by a lock that only the super-user can take:
// an advisory lock on a file of its own (mode 0600, opened without following
// a link) in the store folder, where nobody else may make entries. A lock on
// a folder would do as well, but anyone who can open the folder could hold
// it and keep every restore out. The holder removes the file before it lets
// go, so nothing of it stays; a waiter that got the lock on a file removed
// meanwhile tries again.
constexpr char kRestoreLockName[] = ".vask-restore.lock";

class RestoreLock {
 public:
  explicit RestoreLock(Descriptor folder) : folder_(std::move(folder)) {}
  ~RestoreLock() {
    if (lock_.valid()) ::unlinkat(folder_.get(), kRestoreLockName, 0);
  }
  RestoreLock(const RestoreLock&) = delete;
  RestoreLock& operator=(const RestoreLock&) = delete;

  int take() {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      Descriptor opened(::openat(folder_.get(), kRestoreLockName,
                                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
      if (!opened.valid()) return VASK_ERR_IO;
      struct stat info {};
      if (::fstat(opened.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
          info.st_nlink != 1 || (info.st_mode & 077) != 0) {
        return VASK_ERR_ACCESS;
      }
      for (int waited = 0; ::flock(opened.get(), LOCK_EX | LOCK_NB) != 0; waited += kLockPollMs) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kLockWaitMs) {
          return errno == EWOULDBLOCK || errno == EINTR ? VASK_ERR_BUSY : VASK_ERR_IO;
        }
        ::usleep(kLockPollMs * 1000);
      }
      struct stat named {};
      if (::fstatat(folder_.get(), kRestoreLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
        lock_ = std::move(opened);
        return VASK_OK;
      }
    }
    return VASK_ERR_IO;
  }

 private:
  Descriptor folder_;
  Descriptor lock_;
};

// The store folder is made here when missing, as the restore of a missing
// store would make it anyway, so that the lock has a place.
std::unique_ptr<RestoreLock> holdRestoreLock(const StoreFiles& files) {
  makeStoreFolder(files);
  auto lock = std::make_unique<RestoreLock>(storeFolder(files));
  const int rc = lock->take();
  if (rc == VASK_ERR_BUSY) throw Failure("cannot restore the store", VASK_ERR_BUSY);
  if (rc != VASK_OK) {
    throw failed(
        "the restore's lock " + files.storeFolder + "/" + kRestoreLockName + " cannot be taken",
        rc);
  }
  return lock;
}

}  // namespace

int runRestore(const Options& options, std::ostream& out) {
  if (::geteuid() != 0) {
    throw Failure::told("cannot restore: only the super-user may replace the store",
                        VASK_ERR_ACCESS, kExitAccess);
  }
  StoreFiles files;
  if (!findStoreFiles(files)) throw failed("the store's place cannot be found", VASK_ERR_FAILED);
  const Backup backup = checkedBackup();
  const std::unique_ptr<RestoreLock> held = holdRestoreLock(files);
  const StorePlace place = lookAtStore(files);

  std::optional<Restored> restored;
  if (place.prior == Prior::kMissing) {
    restored = placeMissingStore(files, backup);
  } else if (place.prior != Prior::kNotADatabase) {
    restored = restoreThroughSqlite(files, backup, place, options.force);
  }
  if (!restored) restored = replaceFile(files, backup, place);
  // The owner and modes every open by the super-user gives the store.
  if (restored->replaced) vaskiSetDbAccess(files.storeFolder, kVaskiStoreFileName, false);

  if (options.json) {
    out << jsonText(Json{{"restored", restored->replaced},
                         {"store", priorName(restored->prior)},
                         {"method", restored->replaced ? Json(restored->method) : Json(nullptr)},
                         {"kept", restored->kept.empty() ? Json(nullptr) : Json(restored->kept)},
                         {"schemaVersion", backup.schemaVersion}});
  } else if (!restored->replaced) {
    out << "the store is present and sound; nothing was changed (--force replaces it with the "
           "backup)\n";
  } else {
    out << "restored the store from the backup (schema version " << backup.schemaVersion << "); "
        << priorWords(restored->prior) << '\n';
    if (!restored->kept.empty()) {
      out << "the replaced file is kept as " << escapeText(restored->kept) << '\n';
    }
  }
  if (!options.json) {
    for (const std::string& name : restored->recovered) {
      out << "a store an interrupted restore replaced is kept as "
          << escapeText(files.storeFolder + "/" + name) << '\n';
    }
  }
  return restored->replaced ? kExitOk : kExitStoreSound;
}

}  // namespace vaskcli
