#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <vask/store_layout.h>
#include <vask/vask.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "primary_code.h"
#include "vask_cli/backup_checks.h"
#include "vask_cli/commands.h"
#include "vask_cli/database_image.h"
#include "vask_cli/folder_files.h"
#include "vask_cli/output.h"
#include "vask_cli/pending_file.h"
#include "vask_cli/restore_files.h"
#include "vask_cli/restore_lock.h"
#include "vask_cli/results.h"
#include "vask_cli/sections.h"
#include "vask_cli/session.h"
#include "vask_cli/store_file.h"
#include "vask_cli/store_files.h"
#include "vask_cli/store_folder.h"

namespace vaskcli {

namespace {

// Reads of the replaced store a stream of commits may spoil, one after the
// other, before the restore counts the store busy.
constexpr int kReadAttempts = 10;

// What was at the store's place before the restore.
enum class Prior { kMissing, kEmpty, kNotADatabase, kDamaged, kSound };

// Each as the JSON's "store" names it, and in words.
struct PriorWords {
  Prior prior;
  const char* name;
  const char* words;
};

constexpr PriorWords kPriorWords[] = {
    {Prior::kMissing, "missing", "there was no store"},
    {Prior::kEmpty, "empty", "the store file was empty"},
    {Prior::kNotADatabase, "not-a-database", "the store file was not a database"},
    {Prior::kDamaged, "damaged", "the store failed integrity_check"},
    {Prior::kSound, "sound", "the store was sound"},
};

const PriorWords& describe(Prior prior) {
  for (const PriorWords& entry : kPriorWords) {
    if (entry.prior == prior) return entry;
  }
  return kPriorWords[std::size(kPriorWords) - 1];
}

// "cannot restore: the store cannot be opened: the store is busy".
Failure failed(const std::string& what, int code) {
  return Failure("cannot restore: " + what, code);
}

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

// Opens the store as root's installers do; null when SQLite cannot read
// the store file as a database at all.
vaskSession* openStoreSession() {
  vaskSession* opened = nullptr;
  const int rc = vaskOpenSession(&opened);
  if (rc == VASK_ERR_IO || rc == VASK_ERR_DB) return nullptr;
  if (rc == VASK_ERR_INCOMPATIBLE) {
    throw Failure::told(
        "cannot restore: the store needs a newer version of the library; it is left as it is", rc,
        kExitIncompatible);
  }
  if (rc != VASK_OK || opened == nullptr) throw failed("the store cannot be opened", rc);
  return opened;
}

// Starts the copy of the backup into the store, which takes the store's
// exclusive lock, and reads the replaced state just before, in a read
// transaction: the store cannot be read through its connection once the
// copy into it holds the lock (not in WAL mode). A commit that slips in
// before the lock is seen by the file's data version, and the state is
// read again. False when SQLite cannot read the store file as a database.
bool lockReadingReplaced(sqlite3* db, const Backup& backup, std::string& replaced,
                         std::optional<BackupRun>& run) {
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
    const int primary = vasktools::primaryCode(step);
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) return false;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      throw Failure("cannot restore the store", VASK_ERR_BUSY);
    }
    if (step != SQLITE_OK) throw failed("the store cannot be locked", resultCodeFor(step));
    if (!imaged) throw failed("the store file cannot be read", VASK_ERR_IO);
    sqlite3_uint64 after = 0;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &after);
    if (after == before) return true;
    run.reset();  // lets go of the lock
    if (attempt == kReadAttempts) throw Failure("cannot restore the store", VASK_ERR_BUSY);
  }
}

// Copies every page of the backup into the store and commits.
void copyIntoStore(BackupRun& run) {
  const int step = run.step(-1);
  const int finished = run.finish();
  if (step != SQLITE_DONE || finished != SQLITE_OK) {
    throw failed("the backup could not be copied into the store; the store is as it was",
                 resultCodeFor(step != SQLITE_DONE ? step : finished));
  }
}

// Restores through SQLite's backup interface into the store's own
// connection: the copy takes the store's exclusive lock, so no installer is
// half-way through a change, and every connection open on the file sees the
// restored pages. Empty when SQLite cannot read the store file as a
// database at all.
std::optional<Restored> restoreThroughSqlite(const StoreFiles& files, const Backup& backup,
                                             const StorePlace& place, bool force) {
  vaskSession* opened = openStoreSession();
  if (opened == nullptr) return std::nullopt;
  Session session(opened);
  std::string replaced;
  std::optional<BackupRun> run;
  if (!lockReadingReplaced(session.db(), backup, replaced, run)) return std::nullopt;

  Restored restored;
  restored.method = "backup-interface";
  restored.prior = place.prior;
  if (place.prior == Prior::kSound && !passesIntegrityCheck(replaced)) {
    restored.prior = Prior::kDamaged;
  }
  Descriptor folder = storeFolder(files);
  restored.recovered = settleLeftoversBesideStore(folder.get(), replaced);
  if (restored.prior == Prior::kSound && !force) return restored;  // the run rolls back
  // The session's open gave the file its owner and mode; the copy's commit
  // syncs them with the pages, and the folder's syncs below its own.
  if (!giveStoreFolderAccess(folder.get())) {
    throw failed("the store folder cannot be given its owner and mode", VASK_ERR_IO);
  }

  // The replaced state is kept under a pending name, durably, before the
  // store changes; it gets its lasting name only once the copy into the
  // store has committed. Interrupted before, it is a leftover the next
  // restore removes; after, one it keeps.
  PendingFile kept(folder.get());
  if (place.prior != Prior::kMissing &&
      !writePendingCopy(folder.get(), kept, replaced, place.info)) {
    throw failed("the replaced file cannot be kept beside the store", VASK_ERR_IO);
  }
  // The commit syncs the deletion of the copy's journal before it returns,
  // so the kept copy is named only once the old store cannot come back
  // beside it.
  copyIntoStore(*run);
  std::string keptName;
  if (place.prior != Prior::kMissing) {
    const std::string pending = kept.name();
    kept.keep();
    keptName = keepReplaced(folder.get(), pending);
  }
  session.close();
  restored.replaced = true;
  if (!keptName.empty()) restored.kept = files.storeFolder + "/" + keptName;
  return restored;
}

// ---- A file that is not a database --------------------------------------

// A file SQLite cannot read as a database takes no SQLite lock and serves
// no connection: it is replaced by a new file moved into place, and kept
// beside it as a whole copy (owner and mode as they were).
Restored replaceFile(const StoreFiles& files, const Backup& backup, const StorePlace& place) {
  Descriptor folder = storeFolder(files);
  // Someone may still be at the file: then it is not ours to replace.
  if (vasktools::findLockHolder(files.storeFile)) {
    throw Failure("cannot restore the store", VASK_ERR_BUSY);
  }
  struct stat now {};
  if (::fstatat(folder.get(), kVaskiStoreFileName, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(now.st_mode) || !sameFile(now, place.info)) {
    throw failed("the store file changed while it was being looked at", VASK_ERR_FAILED);
  }
  // No session of this process is open on the file: a descriptor of its
  // own drops no lock here.
  const std::optional<std::string> old = contentOf(folder.get(), kVaskiStoreFileName, now);
  if (!old) throw failed("the store file cannot be read", VASK_ERR_IO);
  Restored restored;
  restored.recovered = settleLeftovers(folder.get(), &now, &*old);
  if (!giveStoreFolderAccess(folder.get())) {
    throw failed("the store folder cannot be given its owner and mode", VASK_ERR_IO);
  }
  const std::string keptName = replaceStoreKeepingIt(folder.get(), backup.bytes, *old, now);
  restored.prior = place.prior == Prior::kSound ? Prior::kDamaged : place.prior;
  restored.replaced = true;
  restored.method = "file-replaced";
  restored.kept = files.storeFolder + "/" + keptName;
  return restored;
}

// ---- No store at all --------------------------------------------------

// A missing store folder is made as root's opens make it; what someone
// else put at its place meanwhile is refused as a foreign store folder is.
void makeStoreFolder(const StoreFiles& files) {
  struct stat info {};
  const FolderProblem problem = makeOwnFolder(files.root, kVaskiStoreFolderName, &info);
  if (problem == FolderProblem::kUnusable) {
    throw failed("the store folder " + files.storeFolder + " cannot be made", VASK_ERR_IO);
  }
  if (problem != FolderProblem::kNone) {
    throw failed("the store folder " + folderProblemText(problem, info), VASK_ERR_ACCESS);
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
  if (!giveStoreFolderAccess(folder.get()) || !writeNewStore(fresh, backup.bytes)) {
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
  requireSuperUser("cannot restore: only the super-user may replace the store");
  StoreFiles files;
  if (!findStoreFiles(files)) throw failed("the store's place cannot be found", VASK_ERR_FAILED);
  std::vector<std::string> skipped;
  const Backup backup = chosenBackup(options.from, &skipped);
  const std::unique_ptr<RestoreLock> held = holdRestoreLock(files);
  const StorePlace place = lookAtStore(files);

  std::optional<Restored> restored;
  if (place.prior == Prior::kMissing) {
    restored = placeMissingStore(files, backup);
  } else if (place.prior != Prior::kNotADatabase) {
    restored = restoreThroughSqlite(files, backup, place, options.force);
  }
  if (!restored) restored = replaceFile(files, backup, place);

  if (options.json) {
    out << jsonText(Json{{"restored", restored->replaced},
                         {"store", describe(restored->prior).name},
                         {"method", restored->replaced ? Json(restored->method) : Json(nullptr)},
                         {"kept", restored->kept.empty() ? Json(nullptr) : Json(restored->kept)},
                         {"schemaVersion", backup.schemaVersion},
                         {"from", backup.what},
                         {"passedOver", skipped}});
  } else if (!restored->replaced) {
    out << "the store is present and sound; nothing was changed (--force replaces it with the "
           "backup)\n";
  } else {
    out << "restored the store from " << backup.what << " (schema version " << backup.schemaVersion
        << "); " << describe(restored->prior).words << '\n';
    if (!restored->kept.empty()) {
      out << "the replaced file is kept as " << escapeText(restored->kept) << '\n';
    }
  }
  if (!options.json) {
    for (const std::string& failure : skipped) {
      out << "passed over, as it fails its checks: " << failure << '\n';
    }
    for (const std::string& name : restored->recovered) {
      out << "a store an interrupted restore replaced is kept as "
          << escapeText(files.storeFolder + "/" + name) << '\n';
    }
  }
  return restored->replaced ? kExitOk : kExitStoreSound;
}

}  // namespace vaskcli
