// The store's backup: an image of one committed state of the database,
// put in place of the previous backup only once complete.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "store/engine/read_wait.h"
#include "store/interface/guarded.h"
#include "store/system/backup_folder.h"
#include "store/system/descriptor.h"
#include "store/system/durable_commits.h"
#include "store/system/location.h"
#include "store/system/sqlite_handles.h"
#include "store/system/store_folder_guard.h"
#include "vask/file_helpers.h"
#include "vask/schemas.h"
#include "vask/vask.h"

namespace {

using vaski::Connection;
using vaski::Descriptor;

// A backup holds the lock for its wait on the store (2000 ms at most) and
// its copy; the next one waits that long and some more, then gives up.
constexpr int kLockWaitMs = 10000;
constexpr int kLockPollMs = 2;
constexpr mode_t kBackupMode = 0644;
constexpr int kNameAttempts = 100;

// A name nobody else is likely to pick at the same moment; O_EXCL settles
// the rare clash.
std::uint64_t nextTempSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  struct timespec now = {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                    static_cast<std::uint64_t>(now.tv_nsec);
  x ^= static_cast<std::uint64_t>(::getpid()) << 40;
  x += counter.fetch_add(1) * 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The new copy, under a temporary name beside the backup file. Removed on
// every way out unless it was put in place.
class PendingCopy {
 public:
  explicit PendingCopy(int folder) : folder_(folder) {}
  ~PendingCopy() {
    fd_.reset(-1);
    if (name_[0] != '\0') ::unlinkat(folder_, name_, 0);
  }
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;

  // A fresh file that no link leads to: O_EXCL never opens what is there.
  bool create() {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      std::snprintf(name_, sizeof name_, ".%s.%016llx", kVaskiStoreFileName,
                    static_cast<unsigned long long>(nextTempSuffix()));
      fd_.reset(::openat(folder_, name_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         kBackupMode));
      if (fd_.valid()) return true;
      if (errno != EEXIST) break;
    }
    name_[0] = '\0';
    return false;
  }

  int fd() const { return fd_.get(); }

  // Makes the copy durable, then lets it replace whatever is at `target`
  // (a symbolic link there is replaced, not followed).
  bool install(const char* target) {
    if (::fchmod(fd_.get(), kBackupMode) != 0 || ::fsync(fd_.get()) != 0) return false;
    // A failed close may have lost written bytes: such a copy is no backup.
    if (fd_.close() != 0) return false;
    if (::renameat(folder_, name_, folder_, target) != 0) return false;
    name_[0] = '\0';
    return true;
  }

 private:
  int folder_;
  Descriptor fd_{-1};
  char name_[64] = {};
};

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

int readFailure(int sqliteCode) { return sqliteCode == SQLITE_BUSY ? VASK_ERR_BUSY : VASK_ERR_IO; }

// Offsets in the database header: the file format's write and read
// versions (2 in WAL mode), and the schema cookie.
constexpr std::size_t kWriteVersionOffset = 18;
constexpr std::size_t kReadVersionOffset = 19;
constexpr std::size_t kSchemaCookieOffset = 40;
constexpr unsigned char kRollbackJournalFormat = 1;

struct SqliteMemory {
  void operator()(unsigned char* bytes) const noexcept { sqlite3_free(bytes); }
};

// The first column of a one-row statement, as a number.
bool readNumber(sqlite3* db, const char* pragma, sqlite3_int64* value) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, pragma, -1, &raw, nullptr) != SQLITE_OK) return false;
  const vaski::Statement statement(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) return false;
  *value = sqlite3_column_int64(raw, 0);
  return true;
}

// Opens the store for the copy: through the guard's descriptor when it
// holds one, and only a file it admits. The connection reaches the file
// through SQLite alone: opening and closing another descriptor of it would
// drop every POSIX lock this process holds on it, and with them the locks
// of the sessions open in this process. It may write only for one reason:
// a hot journal left by a crashed writer is rolled back by the first read.
// It never creates the file, and never writes one of another owner's.
int openForCopy(const std::string& dbPath, vaski::StoreFolderGuard& guard, Connection& db) {
  sqlite3* opened = nullptr;
  // A file of another owner is read as an image: SQLite makes nothing
  // beside it.
  const int access = guard.readsImage() ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  const int openRc = sqlite3_open_v2(
      dbPath.c_str(), &opened, access | SQLITE_OPEN_NOFOLLOW | guard.openFlags(), guard.vfs());
  db.reset(opened);
  if (openRc != SQLITE_OK || !db) return readFailure(openRc);
  if (guard.handTo(db.get()) != VASK_OK) return VASK_ERR_IO;
  // A file of another owner is read only when it holds nothing of theirs.
  const int admitted = guard.admit(db.get(), gVaskSchemas);
  if (admitted != VASK_OK) return admitted;
  vaski::pollWhileBusy(db.get());
  // The rollback of a hot journal is as durable as a commit.
  return vaski::makeCommitsDurable(db.get());
}

// Begins the read transaction the copy is taken under, so that no writer
// changes the pages meanwhile, and reads the schema cookie to put back.
int beginCopy(sqlite3* db, sqlite3_int64* cookie) {
  const int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return readFailure(rc);
  // The first read takes the shared lock; the transaction keeps it. A file
  // without a single table (empty, or emptied) holds no record: copying it
  // would only replace the last good backup with nothing.
  sqlite3_int64 tables = 0;
  if (!readNumber(db, "SELECT count(*) FROM sqlite_master", &tables)) {
    return readFailure(sqlite3_errcode(db));
  }
  if (tables == 0) return VASK_ERR_IO;
  if (!readNumber(db, "PRAGMA schema_version", cookie)) return VASK_ERR_IO;
  return VASK_OK;
}

// The store's pages in a database in memory, and that database as bytes.
struct MemoryImage {
  Connection copy;
  std::unique_ptr<unsigned char, SqliteMemory> bytes;
  sqlite3_int64 size = 0;
};

// Takes the pages through SQLite's backup interface, the commits a WAL
// holds with them, into memory first: a file SQLite wrote in the backup
// folder would bring journals of its own there.
int copyPages(sqlite3* db, MemoryImage& image) {
  sqlite3* opened = nullptr;
  const int imageRc =
      sqlite3_open_v2(":memory:", &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  image.copy.reset(opened);
  if (imageRc != SQLITE_OK || !image.copy) return VASK_ERR_IO;
  sqlite3_backup* run = sqlite3_backup_init(image.copy.get(), "main", db, "main");
  if (run == nullptr) return VASK_ERR_IO;
  const int stepped = sqlite3_backup_step(run, -1);
  if (sqlite3_backup_finish(run) != SQLITE_OK || stepped != SQLITE_DONE) {
    return readFailure(stepped);
  }
  image.bytes.reset(sqlite3_serialize(image.copy.get(), "main", &image.size, 0));
  if (!image.bytes || image.size <= static_cast<sqlite3_int64>(kSchemaCookieOffset + 4)) {
    return VASK_ERR_IO;
  }
  return VASK_OK;
}

// Makes the image the file as committed, byte for byte: the interface
// counts the destination's schema cookie on, which is put back. A WAL
// store's copy is a file of its own, without a WAL beside it: it says
// so, or no reader could open it.
void asCommittedFile(unsigned char* header, sqlite3_int64 cookie) {
  for (int shift = 0; shift < 4; ++shift) {
    header[kSchemaCookieOffset + 3 - shift] = static_cast<unsigned char>(cookie >> (8 * shift));
  }
  header[kWriteVersionOffset] = kRollbackJournalFormat;
  header[kReadVersionOffset] = kRollbackJournalFormat;
}

// Writes the store's last committed state to `out` as one database file.
int copyCommittedState(const std::string& dbPath, vaski::StoreFolderGuard& guard, int out) {
  Connection db;
  int rc = openForCopy(dbPath, guard, db);
  if (rc != VASK_OK) return rc;
  sqlite3_int64 cookie = 0;
  rc = beginCopy(db.get(), &cookie);
  if (rc != VASK_OK) return rc;
  MemoryImage image;
  rc = copyPages(db.get(), image);
  if (rc != VASK_OK) return rc;
  // Ends the read transaction; the pages are taken.
  (void)sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
  asCommittedFile(image.bytes.get(), cookie);
  return writeAll(out, image.bytes.get(), static_cast<std::size_t>(image.size)) ? VASK_OK
                                                                                : VASK_ERR_IO;
}

// A symbolic link in the store folder's or the file's place is no store:
// root would read, roll back and publish whatever it points at. dbPath is
// the store's path resolved for a no-follow open.
bool composePaths(std::string& dbPath, std::string& storeFolder, std::string& folder) {
  std::string storeFile;
  std::string backupPath;
  return vaski::storeFolderPath(storeFolder) && !vaski::isSymbolicLink(storeFolder) &&
         vaski::databaseFilePath(storeFile) && !vaski::isSymbolicLink(storeFile) &&
         vaskiFileExists(storeFile) && vaski::backupFolderPath(folder) &&
         vaski::backupFilePath(backupPath) &&
         vaski::resolvedStorePath(storeFolder, kVaskiStoreFileName, dbPath);
}

// An ordinary user's backups exclude each other through an advisory lock
// on the backup folder (never on the database file: closing a descriptor
// of it would drop this process's locks on it). Released when the
// descriptor closes, also when the process dies.
bool lockBackupFolder(int folder) {
  for (int waited = 0;; waited += kLockPollMs) {
    if (::flock(folder, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= kLockWaitMs) return false;
    struct timespec pause = {0, kLockPollMs * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
}

// Under the lock no other backup is under way: every temporary copy in the
// folder was left by one that was interrupted.
void removeLeftovers(int folder) {
  const std::string prefix = std::string(".") + kVaskiStoreFileName + ".";
  Descriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return;
  DIR* entries = ::fdopendir(listing.get());
  if (entries == nullptr) return;
  listing.release();  // closedir closes it
  while (const struct dirent* entry = ::readdir(entries)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    struct stat info;
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode)) ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(entries);
}

// The super-user's backup: the store read only through a chain that
// passes, the backup folder likewise, nothing of another user's at the
// backup's place, and a lock only the super-user can take.
int rootBackup() {
  std::string storeFolder;
  const int composed = vaski::guarded(VASK_ERR_NOT_FOUND, [&] {
    return vaski::storeFolderPath(storeFolder) ? VASK_OK : VASK_ERR_NOT_FOUND;
  });
  if (composed != VASK_OK) return composed;
  vaski::StoreFolderGuard guard;
  const int examined = guard.open(storeFolder, kVaskiStoreFileName, vaski::GuardOptions());
  if (examined == VASK_ERR_NOT_FOUND || examined == VASK_ERR_FAILED) return VASK_ERR_NOT_FOUND;
  if (examined != VASK_OK) return examined;
  // The lock lives in the store folder, where nobody else makes entries;
  // held through a descriptor of its own, which outlives the copy's
  // connection (that closes the guard's).
  Descriptor lockFolder(::openat(guard.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lockFolder.valid()) return VASK_ERR_IO;
  vaski::BackupLock lock;
  int rc = lock.take(lockFolder.get(), guard.folderPath());
  if (rc != VASK_OK) return rc;

  Descriptor folder(-1);
  std::string walked;
  rc = vaski::openBackupFolder(folder, walked);
  if (rc != VASK_OK) return rc;
  removeLeftovers(folder.get());
  // The copy replaces only a file of the super-user's; anything else there
  // is kept under another name, as is a journal of another owner's beside
  // it (a backup is read as an image, so none is ever used).
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    const std::string name = std::string(kVaskiStoreFileName) + suffix;
    rc = vaski::setAsideUnlessOwn(folder.get(), walked, name.c_str(), false);
    if (rc != VASK_OK) return rc;
  }

  PendingCopy copy(folder.get());
  if (!copy.create()) return VASK_ERR_IO;
  const int copied = copyCommittedState(guard.databasePath(), guard, copy.fd());
  if (copied != VASK_OK) return copied;
  if (!copy.install(kVaskiStoreFileName)) return VASK_ERR_IO;
  // The rename itself must survive a crash as well.
  if (::fsync(folder.get()) != 0) return VASK_ERR_IO;
  return VASK_OK;
}

int backup() {
  if (vaski::StoreFolderGuard::applies()) {
    // Memory running out anywhere in a backup is a failed copy.
    const int rc = rootBackup();
    return rc == VASK_ERR_NO_MEMORY ? VASK_ERR_IO : rc;
  }
  std::string dbPath;
  std::string storeFolder;
  std::string folderPath;
  const int composed = vaski::guarded(VASK_ERR_NOT_FOUND, [&] {
    return composePaths(dbPath, storeFolder, folderPath) ? VASK_OK : VASK_ERR_NOT_FOUND;
  });
  if (composed != VASK_OK) return composed;

  int rc = VASK_OK;
  if (!vaskiDirectoryExists(folderPath)) rc = vaskiCreateDirectory(folderPath);

  // Everything in the folder is reached relative to it, never through a
  // link in its place.
  Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return VASK_ERR_IO;
  if (!lockBackupFolder(folder.get())) return VASK_ERR_BUSY;
  removeLeftovers(folder.get());

  vaski::StoreFolderGuard guard;  // holds nothing: the plain path and VFS
  PendingCopy copy(folder.get());
  if (!copy.create()) return VASK_ERR_IO;
  const int copied = copyCommittedState(dbPath, guard, copy.fd());
  if (copied != VASK_OK) return copied;
  if (!copy.install(kVaskiStoreFileName)) return VASK_ERR_IO;
  // The rename itself must survive a crash as well.
  if (::fsync(folder.get()) != 0) return VASK_ERR_IO;
  return rc;
}

}  // namespace

int vaskBackup(void) { return vaski::guarded(VASK_ERR_IO, backup); }
