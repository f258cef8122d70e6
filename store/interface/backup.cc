// The store's backup: an image of one committed state of the database,
// put in place of the previous backup only once complete. This file reads
// the store through SQLite and orders the steps; the files in the backup
// folder are written by store/system/backup_files.h.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "store/engine/read_wait.h"
#include "store/interface/guarded.h"
#include "store/system/backup_files.h"
#include "store/system/backup_folder.h"
#include "store/system/checked_sync_vfs.h"
#include "store/system/database_header.h"
#include "store/system/descriptor.h"
#include "store/system/durable_commits.h"
#include "store/system/last_refusal.h"
#include "store/system/location.h"
#include "store/system/sqlite_handles.h"
#include "store/system/store_folder_guard.h"
#include "store/system/verbatim_path_vfs.h"
#include "vask/file_helpers.h"
#include "vask/schemas.h"
#include "vask/vask.h"

namespace {

using vaski::Connection;
using vaski::Descriptor;
using vaski::PendingCopy;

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
  unsigned char header[vaski::kHeaderSize] = {};
  const int read = file->pMethods->xRead(file, header, sizeof header, 0);
  if (read != SQLITE_OK) return sqliteFailure(place, read);
  *wal = header[vaski::kReadVersionOffset] != vaski::kRollbackJournalFormat;
  return VASK_OK;
}

// The descriptor the connection's file reads through, when the library's
// VFS knows it and it is the file just sized; -1 otherwise. Not the
// library's to close.
int descriptorOf(sqlite3_file* file, sqlite3_int64 size) {
  int fd = -1;
  if (file->pMethods->xFileControl(file, vaski::kFileControlDescriptor, &fd) != SQLITE_OK) {
    return -1;
  }
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != size) {
    return -1;
  }
  return fd;
}

// The store's file as it stands, through the connection's own file handle:
// under the read transaction of a store without a WAL no writer may change
// it (a writer needs the exclusive lock), so its bytes are the last
// committed state. Copied inside the kernel through the connection's own
// descriptor where it can be, else (and for whatever the kernel did not
// copy) a buffer at a time.
int streamFile(sqlite3* db, const CopyPlace& place, PendingCopy& copy) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return VASK_ERR_IO;
  }
  sqlite3_int64 size = 0;
  const int sized = file->pMethods->xFileSize(file, &size);
  if (sized != SQLITE_OK) return sqliteFailure(place, sized);
  std::int64_t at = 0;
  const int fd = descriptorOf(file, size);
  if (fd >= 0) {
    const PendingCopy::Copied copied = copy.copyFrom(fd, &at, size);
    if (copied == PendingCopy::Copied::kAll) return VASK_OK;
    if (copied == PendingCopy::Copied::kFailed) return VASK_ERR_IO;
  }
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kStreamChunk]);
  if (!buffer) return VASK_ERR_IO;
  while (at < size) {
    const int amount = static_cast<int>(
        std::min<sqlite3_int64>(size - at, static_cast<sqlite3_int64>(kStreamChunk)));
    const int read = file->pMethods->xRead(file, buffer.get(), amount, at);
    if (read != SQLITE_OK) return sqliteFailure(place, read);
    if (!copy.append(buffer.get(), static_cast<std::size_t>(amount))) return VASK_ERR_IO;
    at += amount;
  }
  return VASK_OK;
}

// A WAL store's committed state, its WAL's commits included, through
// SQLite's backup interface into the new file, page by page: the copy's
// own connection keeps no journal (a crash leaves only a temporary file,
// which the next backup removes) and leaves the syncing to the caller.
int streamPages(sqlite3* db, const CopyPlace& place, PendingCopy& pending, sqlite3_int64 cookie) {
  {
    sqlite3* opened = nullptr;
    const std::string path = placePath(place, pending.name());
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
  return pending.markCommittedFile(cookie) ? VASK_OK : VASK_ERR_IO;
}

// Writes the store's last committed state to the pending copy as one
// database file.
int copyCommittedState(const std::string& dbPath, vaski::StoreFolderGuard& guard,
                       const CopyPlace& place, PendingCopy& copy) {
  Connection db;
  int rc = openForCopy(dbPath, guard, place, db);
  if (rc != VASK_OK) return rc;
  sqlite3_int64 cookie = 0;
  bool wal = false;
  rc = beginCopy(db.get(), place, &cookie, &wal);
  if (rc != VASK_OK) return rc;
  rc = wal ? streamPages(db.get(), place, copy, cookie) : streamFile(db.get(), place, copy);
  // Ends the read transaction; the pages are taken.
  (void)sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
  return rc;
}

// The new copy passes SQLite's quick_check before it may replace the last
// backup: a store damaged where the copy's reads did not look must not
// take the place of a sound backup. Read as an immutable file: no lock,
// no journal looked for beside it.
int checkCopy(const CopyPlace& place, const char* name) {
  sqlite3* opened = nullptr;
  const std::string uri = vaski::imageUri(placePath(place, name));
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
  const int copied = copyCommittedState(dbPath, guard, place, copy);
  if (copied != VASK_OK) return copied;
  if (!copy.seal()) return VASK_ERR_IO;
  const int checked = checkCopy(place, copy.name());
  if (checked != VASK_OK) return checked;
  return copy.install(kVaskiStoreFileName) ? VASK_OK : VASK_ERR_IO;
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
  // The lock lives in the store folder, where nobody else makes entries.
  vaski::BackupLock lock;
  int rc = lock.takeHeld(guard.folder(), guard.folderPath());
  if (rc != VASK_OK) return rc;

  Descriptor folder(-1);
  std::string walked;
  rc = vaski::openBackupFolder(folder, walked);
  if (rc != VASK_OK) return rc;
  vaski::removeLeftoverCopies(folder.get());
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

  Descriptor folder(vaski::openUserBackupFolder(folderPath));
  if (!folder.valid()) return VASK_ERR_IO;
  if (!vaski::lockUserBackupFolder(folder.get())) return VASK_ERR_BUSY;
  vaski::removeLeftoverCopies(folder.get());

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
