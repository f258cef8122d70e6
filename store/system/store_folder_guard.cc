#include "store/system/store_folder_guard.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "store/system/checked_sync_vfs.h"
#include "store/system/folder_chain.h"
#include "store/system/last_refusal.h"
#include "store/system/location.h"
#include "store/system/schema_objects.h"
#include "store/system/store_access.h"
#include "store/system/verbatim_path_vfs.h"
#include "vask/error_map.h"
#include "vask/file_helpers.h"
#include "vask/vask.h"

namespace vaski {

namespace {

constexpr uid_t kSuperUser = 0;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
// Whatever SQLite may open or replay beside the database file.
constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};
constexpr const char* kCollation = "vask_store_folder";

bool sameItem(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder's last component is the store root's "Quillon", as walked.
bool belowStoreRoot(const std::string& parentPath) {
  const std::string::size_type slash = parentPath.rfind('/');
  return slash != std::string::npos &&
         parentPath.compare(slash + 1, std::string::npos, kVaskiStoreRootName) == 0;
}

// The backup folder beside the store is the library's too: others may
// still make entries in it but no longer rename or remove the super-user's.
void stickBackupFolder(int storeRoot) {
  struct stat info;
  if (::fstatat(storeRoot, kVaskiBackupFolderName, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(info.st_mode) || info.st_uid != kSuperUser || (info.st_mode & S_ISVTX) != 0) {
    return;
  }
  Descriptor folder(::openat(storeRoot, kVaskiBackupFolderName, kFolderFlags));
  if (folder.valid() && ::fstat(folder.get(), &info) == 0 && info.st_uid == kSuperUser) {
    (void)!::fchmod(folder.get(), (info.st_mode & 07777) | S_ISVTX);
  }
}

// Something SQLite would open or replay: absent, or a regular file of the
// super-user's with one link. Only looked at, never opened: a pipe would
// block the open.
int examineCompanion(int folder, const std::string& folderPath, const std::string& name) {
  struct stat info;
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? VASK_OK : systemFailure(errno);
  }
  // Removed between the look-up and the look (a journal at its commit).
  if (info.st_nlink == 0) return VASK_OK;
  int kind = 0;
  if (S_ISLNK(info.st_mode)) {
    kind = VASK_REFUSED_LINK;
  } else if (!S_ISREG(info.st_mode)) {
    kind = VASK_REFUSED_NOT_REGULAR;
  } else if (info.st_uid != kSuperUser) {
    kind = VASK_REFUSED_OWNER;
  } else if (info.st_nlink > 1) {
    kind = VASK_REFUSED_HARD_LINKS;
  }
  if (kind == 0) return VASK_OK;
  noteRefusal(kind, folderPath, name.c_str(), info.st_uid);
  return VASK_ERR_ACCESS;
}

int compareBytes(void*, int leftSize, const void* left, int rightSize, const void* right) {
  const int common = leftSize < rightSize ? leftSize : rightSize;
  const int order = std::memcmp(left, right, static_cast<size_t>(common));
  if (order != 0) return order;
  return leftSize < rightSize ? -1 : (leftSize > rightSize ? 1 : 0);
}

void closeHeld(void* held) { delete static_cast<Descriptor*>(held); }

}  // namespace

bool StoreFolderGuard::applies() { return ::geteuid() == kSuperUser; }

int StoreFolderGuard::open(const std::string& dirPath, const std::string& fileName,
                           const GuardOptions& options) {
  clearRefusal();
  try {
    // The file's own folder: a name with folders in it is walked too.
    std::string filePath;
    if (!vaskiPathAppend(dirPath, fileName, filePath)) {
      return dirPath.size() + fileName.size() > kMaxAppendLength ? VASK_ERR_INVALID_ARG
                                                                 : VASK_ERR_NO_MEMORY;
    }
    std::string folderPath;
    if (!splitLastComponent(filePath, folderPath, fileName_)) return VASK_ERR_ACCESS;
    if (filePath.back() == '/') return VASK_ERR_FAILED;  // names a folder, not a file
    mayChange_ = options.mayChange;

    ChainRepairs repairs;
    repairs.create = options.mayChange;
    repairs.stickyStoreRoot = options.mayChange;
    repairs.lastMode = options.mayChange ? options.resetMode : 0;
    FolderChain chain;
    int rc = chain.open(folderPath, repairs);
    // A file where a folder should be: no store, and no folder can be made.
    if (rc == VASK_ERR_FAILED) rc = options.mayChange ? VASK_ERR_IO : VASK_ERR_NOT_FOUND;
    if (rc != VASK_OK) return rc;
    if (options.mayChange && belowStoreRoot(chain.parentPath())) stickBackupFolder(chain.parent());
    held_ = chain.info();
    folderPath_ = chain.path();
    folder_.reset(chain.held().release());
    folderNumber_ = folder_.get();

    rc = examineFolder(options);
    if (rc == VASK_OK) rc = choosePath();
    if (rc != VASK_OK) folder_.reset(-1);
    return rc;
  } catch (const std::bad_alloc&) {
    return VASK_ERR_NO_MEMORY;
  }
}

int StoreFolderGuard::examineFolder(const GuardOptions& options) {
  const int folder = folder_.get();
  const struct stat& info = held_;
  const bool folderAsSet = info.st_gid == kStoreGroup && (info.st_mode & 07777) == kStoreFolderMode;
  for (const char* suffix : kCompanions) {
    const int rc = examineCompanion(folder, folderPath_, fileName_ + suffix);
    if (rc != VASK_OK) return rc;
  }
  struct stat file;
  if (::fstatat(folder, fileName_.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return systemFailure(errno);
    return options.mayChange ? VASK_OK : VASK_ERR_NOT_FOUND;
  }
  if (S_ISLNK(file.st_mode)) {
    noteRefusal(VASK_REFUSED_LINK, folderPath_, fileName_.c_str(), 0);
    return VASK_ERR_ACCESS;
  }
  if (!S_ISREG(file.st_mode)) return VASK_ERR_FAILED;
  // A second name may stand in a folder of another user's, who can change
  // or remove it there.
  if (file.st_nlink > 1) {
    noteRefusal(VASK_REFUSED_HARD_LINKS, folderPath_, fileName_.c_str(), 0);
    return VASK_ERR_ACCESS;
  }
  if (file.st_uid != kSuperUser) {
    // In a folder others may write, anyone may have put it there.
    const bool shared = (info.st_mode & 022) != 0;
    if (shared || options.ownFileOnly) {
      noteRefusal(VASK_REFUSED_OWNER, folderPath_, fileName_.c_str(), file.st_uid);
      return VASK_ERR_ACCESS;
    }
    mustAdmit_ = true;
  }
  if (options.ownFileOnly) mustAdmit_ = true;
  // Only the super-user can change either of them now, so what was seen
  // still holds after the open.
  accessAsSet_ = !mustAdmit_ && folderAsSet && file.st_uid == kSuperUser &&
                 file.st_gid == kStoreGroup && (file.st_mode & 07777) == kStoreFileMode;
  return VASK_OK;
}

const char* StoreFolderGuard::vfs() const { return vfs_ != nullptr ? vfs_ : checkedSyncVfs(); }

int StoreFolderGuard::choosePath() {
  const std::string procFolder = "/proc/self/fd/" + std::to_string(folder_.get());
  struct stat seen;
  const char* verbatim = verbatimPathVfs();
  if (verbatim != nullptr && (heldFolderNamesWork() ||
                              (::stat(procFolder.c_str(), &seen) == 0 && sameItem(held_, seen)))) {
    path_ = procFolder + "/" + fileName_;
    vfs_ = verbatim;
    return VASK_OK;
  }
  // Else the walked path: every folder on it is the super-user's
  // and closed to others (or sticky, holding the super-user's folder), so
  // nobody else can make it lead elsewhere.
  if (::lstat(folderPath_.c_str(), &seen) != 0) return systemFailure(errno);
  if (!sameItem(held_, seen)) return VASK_ERR_ACCESS;
  path_ = folderPath_ == "/" ? "/" + fileName_ : folderPath_ + "/" + fileName_;
  vfs_ = nullptr;
  return VASK_OK;
}

int StoreFolderGuard::handTo(sqlite3* db) {
  if (!folder_.valid()) return VASK_OK;
  // A collation nobody uses carries the descriptor: SQLite destroys it
  // only after the connection's files are closed, also for a connection
  // whose close had to wait for its statements.
  Descriptor* held = new (std::nothrow) Descriptor(-1);
  if (held == nullptr) return VASK_ERR_NO_MEMORY;
  const int rc =
      sqlite3_create_collation_v2(db, kCollation, SQLITE_UTF8, held, compareBytes, closeHeld);
  if (rc != SQLITE_OK) {
    // Unlike its other interfaces, SQLite does not destroy it on failure.
    delete held;
    return vaskiSQLiteErrorMap(rc);
  }
  held->reset(folder_.release());
  return VASK_OK;
}

int StoreFolderGuard::admit(sqlite3* db, const char*** schemas) {
  if (!mustAdmit_) return VASK_OK;
  const int rc = holdsOnlySchemaObjects(db, schemas);
  if (rc == VASK_ERR_ACCESS) {
    noteRefusal(VASK_REFUSED_SCHEMA, folderPath_, fileName_.c_str(), 0);
    return rc;
  }
  if (rc != VASK_OK || !mayChange_) return rc;
  // Given to the super-user before SQLite makes a journal for it (a journal
  // gets the database file's owner). The folder is the super-user's alone,
  // so the file cannot have been swapped since it was examined.
  struct stat file;
  if (::fstatat(folderNumber_, fileName_.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(file.st_mode) || file.st_nlink > 1) {
    return VASK_ERR_ACCESS;
  }
  if (file.st_uid == kSuperUser) return VASK_OK;
  if (::fchownat(folderNumber_, fileName_.c_str(), kStoreOwner, kStoreGroup, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      ::fchmodat(folderNumber_, fileName_.c_str(), kStoreFileMode, 0) != 0) {
    return systemFailure(errno);
  }
  return VASK_OK;
}

}  // namespace vaski
