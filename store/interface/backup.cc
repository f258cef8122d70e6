// The store's backup: an image of one committed state of the database,
// put in place of the previous backup only once complete.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "store/engine/read_wait.h"
#include "store/interface/guarded.h"
#include "store/system/backup_folder.h"
#include "store/system/descriptor.h"
#include "store/system/durable_commits.h"
#include "store/system/last_refusal.h"
#include "store/system/location.h"
#include "store/system/sqlite_handles.h"
#include "store/system/store_folder_guard.h"
#include "store/system/verbatim_path_vfs.h"
#include "store/system/whole_write.h"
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
      fd_.reset(::openat(folder_, name_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         kBackupMode));
      if (fd_.valid()) return true;
      if (errno != EEXIST) break;
    }
    name_[0] = '\0';
    return false;
  }

  int fd() const { return fd_.get(); }

  // Makes the copy durable; the file keeps its temporary name.
  bool seal() {
    if (::fchmod(fd_.get(), kBackupMode) != 0 || ::fsync(fd_.get()) != 0) return false;
    // A failed close may have lost written bytes: such a copy is no backup.
    return fd_.close() == 0;
  }

  // Lets the sealed copy replace whatever is at `target` (a symbolic link
  // there is replaced, not followed).
  bool install(const char* target) {
    if (::renameat(folder_, name_, folder_, target) != 0) return false;
    name_[0] = '\0';
    return true;
  }

  const char* name() const { return name_; }

 private:
  int folder_;
  Descriptor fd_{-1};
  char name_[64] = {};
};

int readFailure(int sqliteCode) { return sqliteCode == SQLITE_BUSY ? VASK_ERR_BUSY : VASK_ERR_IO; }

// An extended result code keeps its primary code in its low byte.
constexpr int kPrimaryCodeMask = 0xff;

bool isDamage(int sqliteCode) {
  const int primary = sqliteCode & kPrimaryCodeMask;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Where the copy is written and how SQLite reaches it: the folder's path
// as walked, the held folder, the VFS to use, and the store's plain path
// that a damage report names.
struct CopyPlace {
  int folder = -1;
  std::string folderPath;
  const char* vfs = nullptr;
  bool heldNames = false;  // SQLite reaches the copy as /proc/self/fd/N/NAME
  std::string storeFile;
};

std::string placePath(const CopyPlace& place, const char* name) {
  if (place.heldNames) return "/proc/self/fd/" + std::to_string(place.folder) + "/" + name;
  return place.folderPath + "/" + name;
}

// A failure of SQLite's: damage is recorded in its words for
// vaskLastRefusal, and is an I/O failure as the error map has it.
int sqliteFailure(const CopyPlace& place, int sqliteCode) {
  if (isDamage(sqliteCode)) {
    vaski::noteDamage(place.storeFile, sqlite3_errstr(sqliteCode));
    return VASK_ERR_IO;
  }
  return readFailure(sqliteCode);
}

// Offsets in the database header: the file format's write and read
// versions (2 in WAL mode), and the schema cookie.
constexpr std::size_t kWriteVersionOffset = 18;
constexpr std::size_t kReadVersionOffset = 19;
constexpr std::size_t kSchemaCookieOffset = 40;
constexpr std::size_t kHeaderSize = 100;
constexpr unsigned char kRollbackJournalFormat = 1;
// The stream's one buffer.
constexpr std::size_t kStreamChunk = std::size_t{1} << 20;

// The first column of a one-row statement, as a number; false with
// *sqliteCode saying why.
bool readNumber(sqlite3* db, const char* pragma, sqlite3_int64* value, int* sqliteCode) {
  sqlite3_stmt* raw = nullptr;
  *sqliteCode = sqlite3_prepare_v2(db, pragma, -1, &raw, nullptr);
  if (*sqliteCode != SQLITE_OK) return false;
  const vaski::Statement statement(raw);
  *sqliteCode = sqlite3_step(raw);
  if (*sqliteCode != SQLITE_ROW) return false;
  *value = sqlite3_column_int64(raw, 0);
  *sqliteCode = SQLITE_OK;
  return true;
}

// Opens the store for the copy: through the guard's descriptor when it
// holds one, and only a file it admits. The connection reaches the file
// through SQLite alone: opening and closing another descriptor of it would
// drop every POSIX lock this process holds on it, and with them the locks
// of the sessions open in this process. It may write only for one reason:
// a hot journal left by a crashed writer is rolled back by the first read.
// It never creates the file, and never writes one of another owner's.
int openForCopy(const std::string& dbPath, vaski::StoreFolderGuard& guard, const CopyPlace& place,
                Connection& db) {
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
  // The rollback of a hot journal is as durable as a commit. SQLite reads
  // the file's header for it: a file that is no database fails here.
  const int durable = vaski::makeCommitsDurable(db.get());
  if (durable != VASK_OK && isDamage(sqlite3_errcode(db.get()))) {
    return sqliteFailure(place, sqlite3_errcode(db.get()));
  }
  return durable;
}

// Begins the read transaction the copy is taken under, so that no writer
// changes the pages meanwhile, and reads the schema cookie to put back.
int beginCopy(sqlite3* db, const CopyPlace& place, sqlite3_int64* cookie, bool* wal) {
  const int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return readFailure(rc);
  // The first read takes the shared lock; the transaction keeps it. A file
  // without a single table (empty, or emptied) holds no record: copying it
  // would only replace the last good backup with nothing.
  sqlite3_int64 tables = 0;
  int code = SQLITE_OK;
  if (!readNumber(db, "SELECT count(*) FROM sqlite_master", &tables, &code)) {
    return sqliteFailure(place, code);
  }
  if (tables == 0) {
    vaski::noteDamage(place.storeFile, "it holds no table (an empty or emptied file)");
    return VASK_ERR_IO;
  }
  if (!readNumber(db, "PRAGMA schema_version", cookie, &code)) return sqliteFailure(place, code);
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return VASK_ERR_IO;
  }
  // The header's read version says whether the commits may sit in a WAL.
  unsigned char header[kHeaderSize] = {};
  const int read = file->pMethods->xRead(file, header, sizeof header, 0);
  if (read != SQLITE_OK) return sqliteFailure(place, read);
  *wal = header[kReadVersionOffset] != kRollbackJournalFormat;
  return VASK_OK;
}

// The store's file as it stands, through the connection's own file handle:
// under the read transaction of a store without a WAL no writer may change
// it (a writer needs the exclusive lock), so its bytes are the last
// committed state, copied a buffer at a time.
int streamFile(sqlite3* db, const CopyPlace& place, int out) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return VASK_ERR_IO;
  }
  sqlite3_int64 size = 0;
  const int sized = file->pMethods->xFileSize(file, &size);
  if (sized != SQLITE_OK) return sqliteFailure(place, sized);
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kStreamChunk]);
  if (!buffer) return VASK_ERR_IO;
  for (sqlite3_int64 at = 0; at < size;) {
    const int amount = static_cast<int>(
        std::min<sqlite3_int64>(size - at, static_cast<sqlite3_int64>(kStreamChunk)));
    const int read = file->pMethods->xRead(file, buffer.get(), amount, at);
    if (read != SQLITE_OK) return sqliteFailure(place, read);
    if (!vaski::writeAll(out, buffer.get(), static_cast<std::size_t>(amount))) return VASK_ERR_IO;
    at += amount;
  }
  return VASK_OK;
}

// Puts back what SQLite's backup interface changes in the copy's header:
// the interface counts the destination's schema cookie on, and a WAL
// store's copy is a file of its own, without a WAL beside it: it says so,
// or no reader could open it.
bool asCommittedFile(int out, sqlite3_int64 cookie) {
  unsigned char header[kHeaderSize] = {};
  if (::pread(out, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  for (int shift = 0; shift < 4; ++shift) {
    header[kSchemaCookieOffset + 3 - shift] = static_cast<unsigned char>(cookie >> (8 * shift));
  }
  header[kWriteVersionOffset] = kRollbackJournalFormat;
  header[kReadVersionOffset] = kRollbackJournalFormat;
  return ::pwrite(out, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
}

// A WAL store's committed state, its WAL's commits included, through
// SQLite's backup interface into the new file, page by page: the copy's
// own connection keeps no journal (a crash leaves only a temporary file,
// which the next backup removes) and leaves the syncing to the caller.
int streamPages(sqlite3* db, const CopyPlace& place, const char* name, int out,
                sqlite3_int64 cookie) {
  {
    sqlite3* opened = nullptr;
    const std::string path = placePath(place, name);
    const int openRc = sqlite3_open_v2(path.c_str(), &opened,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, place.vfs);
    Connection copy(opened);
    if (openRc != SQLITE_OK || !copy) return VASK_ERR_IO;
    if (sqlite3_exec(copy.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr,
                     nullptr, nullptr) != SQLITE_OK) {
      return VASK_ERR_IO;
    }
    sqlite3_backup* run = sqlite3_backup_init(copy.get(), "main", db, "main");
    if (run == nullptr) return VASK_ERR_IO;
    const int stepped = sqlite3_backup_step(run, -1);
    const int finished = sqlite3_backup_finish(run);
    if (stepped != SQLITE_DONE) return sqliteFailure(place, stepped);
    if (finished != SQLITE_OK) return sqliteFailure(place, finished);
  }
  return asCommittedFile(out, cookie) ? VASK_OK : VASK_ERR_IO;
}

// Writes the store's last committed state to `out` (the file `name` in
// the copy's folder) as one database file.
int copyCommittedState(const std::string& dbPath, vaski::StoreFolderGuard& guard,
                       const CopyPlace& place, const char* name, int out) {
  Connection db;
  int rc = openForCopy(dbPath, guard, place, db);
  if (rc != VASK_OK) return rc;
  sqlite3_int64 cookie = 0;
  bool wal = false;
  rc = beginCopy(db.get(), place, &cookie, &wal);
  if (rc != VASK_OK) return rc;
  rc = wal ? streamPages(db.get(), place, name, out, cookie) : streamFile(db.get(), place, out);
  // Ends the read transaction; the pages are taken.
  (void)sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
  return rc;
}

// "file:PATH?immutable=1", PATH escaped where a URI would read it otherwise.
std::string immutableUri(const std::string& path) {
  std::string uri = "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

// The new copy passes SQLite's quick_check before it may replace the last
// backup: a store damaged where the copy's reads did not look must not
// take the place of a sound backup. Read as an immutable file: no lock,
// no journal looked for beside it.
int checkCopy(const CopyPlace& place, const char* name) {
  sqlite3* opened = nullptr;
  const std::string uri = immutableUri(placePath(place, name));
  const int openRc =
      sqlite3_open_v2(uri.c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, place.vfs);
  Connection copy(opened);
  if (openRc != SQLITE_OK || !copy) return sqliteFailure(place, openRc);
  sqlite3_stmt* raw = nullptr;
  int code = sqlite3_prepare_v2(copy.get(), "PRAGMA quick_check(1)", -1, &raw, nullptr);
  if (code != SQLITE_OK) return sqliteFailure(place, code);
  const vaski::Statement statement(raw);
  code = sqlite3_step(raw);
  if (code != SQLITE_ROW) return sqliteFailure(place, code);
  const unsigned char* verdict = sqlite3_column_text(raw, 0);
  if (verdict == nullptr) return VASK_ERR_IO;
  const char* words = reinterpret_cast<const char*>(verdict);
  if (std::strcmp(words, "ok") != 0) {
    // quick_check names the schema first: "*** in database main ***\n".
    const char* newline = std::strchr(words, '\n');
    if (std::strncmp(words, "***", 3) == 0 && newline != nullptr) words = newline + 1;
    vaski::noteDamage(place.storeFile, words);
    return VASK_ERR_IO;
  }
  return VASK_OK;
}

// Makes, checks and puts in place the new backup in the folder.
int copyChecked(const std::string& dbPath, vaski::StoreFolderGuard& guard, const CopyPlace& place) {
  PendingCopy copy(place.folder);
  if (!copy.create()) return VASK_ERR_IO;
  const int copied = copyCommittedState(dbPath, guard, place, copy.name(), copy.fd());
  if (copied != VASK_OK) return copied;
  if (!copy.seal()) return VASK_ERR_IO;
  const int checked = checkCopy(place, copy.name());
  if (checked != VASK_OK) return checked;
  if (!copy.install(kVaskiStoreFileName)) return VASK_ERR_IO;
  // The rename itself must survive a crash as well.
  if (::fsync(place.folder) != 0) return VASK_ERR_IO;
  return VASK_OK;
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

  CopyPlace place;
  place.folder = folder.get();
  place.folderPath = walked;
  const char* verbatim = vaski::verbatimPathVfs();
  place.heldNames = verbatim != nullptr && vaski::heldFolderNamesWork();
  place.vfs = place.heldNames ? verbatim : nullptr;
  if (!vaski::databaseFilePath(place.storeFile)) place.storeFile = storeFolder;
  return copyChecked(guard.databasePath(), guard, place);
}

int backup() {
  vaski::clearRefusal();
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
  CopyPlace place;
  place.folder = folder.get();
  place.folderPath = folderPath;
  place.storeFile = dbPath;
  const int copied = copyChecked(dbPath, guard, place);
  return copied != VASK_OK ? copied : rc;
}

}  // namespace

int vaskBackup(void) { return vaski::guarded(VASK_ERR_IO, backup); }
