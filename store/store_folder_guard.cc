#include "store/store_folder_guard.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "store/location.h"
#include "store/store_access.h"
#include "store/verbatim_path_vfs.h"
#include "vask/data_store.h"
#include "vask/file_helpers.h"
#include "vask/vask.h"

namespace vaski {

namespace {

constexpr uid_t kSuperUser = 0;
constexpr mode_t kWritableByOthers = 022;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
// Whatever SQLite may open or replay beside the database file.
constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};
constexpr const char* kCollation = "vask_store_folder";

bool sameItem(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The sticky bit for a folder already examined as `info`.
void stickExamined(int folder, const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return;
  if (info.st_uid != kSuperUser || (info.st_mode & S_ISVTX) != 0) return;
  (void)!::fchmod(folder, (info.st_mode & 07777) | S_ISVTX);
}

// The folder above the store: its owner may rename anything in it, so it
// must be the super-user's.
int examineParent(int parent, bool mayChange) {
  struct stat info;
  if (::fstat(parent, &info) != 0 || !S_ISDIR(info.st_mode)) return VASK_ERR_ACCESS;
  if (info.st_uid != kSuperUser) return VASK_ERR_ACCESS;
  if (!mayChange) return VASK_OK;
  // The guard runs for the super-user only: what was just looked at needs
  // no second look.
  stickExamined(parent, info);
  // The backup folder beside the store is the library's too.
  struct stat backup;
  if (::fstatat(parent, dbBackupDir, &backup, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(backup.st_mode)) {
    Descriptor folder(::openat(parent, dbBackupDir, kFolderFlags | O_NOFOLLOW));
    if (folder.valid()) stickToOwners(folder.get());
  }
  return VASK_OK;
}

// Something SQLite would open or replay: absent, or a regular file of the
// super-user's. Only looked at, never opened: a pipe would block the open.
bool companionIsSafe(int folder, const std::string& name) {
  struct stat info;
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode) && info.st_uid == kSuperUser;
}

int compareBytes(void*, int leftSize, const void* left, int rightSize, const void* right) {
  const int common = leftSize < rightSize ? leftSize : rightSize;
  const int order = std::memcmp(left, right, static_cast<size_t>(common));
  if (order != 0) return order;
  return leftSize < rightSize ? -1 : (leftSize > rightSize ? 1 : 0);
}

void closeHeld(void* held) { delete static_cast<Descriptor*>(held); }

}  // namespace

void stickToOwners(int folder) {
  if (::geteuid() != kSuperUser) return;
  struct stat info;
  if (::fstat(folder, &info) != 0) return;
  stickExamined(folder, info);
}

bool StoreFolderGuard::applies(const std::string& dirPath, const std::string& fileName) {
  if (::geteuid() != kSuperUser || fileName != dbName) return false;
  std::string store;
  return storeFolderPath(store) && store == dirPath;
}

int StoreFolderGuard::open(const std::string& dirPath, const std::string& fileName,
                           bool mayChange) {
  std::string parentPath;
  std::string name;
  if (!splitLastComponent(dirPath, parentPath, name)) return VASK_ERR_ACCESS;
  if (fileName.empty() || fileName.find('/') != std::string::npos) return VASK_ERR_ACCESS;

  Descriptor parent(::open(parentPath.c_str(), kFolderFlags));
  if (!parent.valid()) {
    if (errno != ENOENT) return VASK_ERR_ACCESS;
    if (!mayChange) return VASK_ERR_NOT_FOUND;
    const int made = vaskiCreatePath(dirPath);
    if (made != VASK_OK) return made;
    parent.reset(::open(parentPath.c_str(), kFolderFlags));
    if (!parent.valid()) return VASK_ERR_ACCESS;
  }
  int rc = examineParent(parent.get(), mayChange);
  if (rc != VASK_OK) return rc;

  folder_.reset(::openat(parent.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
  if (!folder_.valid()) {
    if (errno == ENOTDIR) {
      // A file in the folder's place: no store, and no folder can be made.
      // A link gives the same answer, and so does a folder swapped back in
      // since: both are refused.
      struct stat info;
      if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode)) {
        return VASK_ERR_ACCESS;
      }
      return mayChange ? VASK_ERR_IO : VASK_ERR_NOT_FOUND;
    }
    // A link in the folder's place is refused.
    if (errno != ENOENT) return VASK_ERR_ACCESS;
    if (!mayChange) return VASK_ERR_NOT_FOUND;
    const int made = vaskiCreateDirectory(dirPath);
    if (made != VASK_OK) return made;
    folder_.reset(::openat(parent.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!folder_.valid()) return VASK_ERR_ACCESS;
  }
  rc = examineFolder(fileName, mayChange);
  if (rc == VASK_OK) rc = choosePath(dirPath, fileName);
  if (rc != VASK_OK) folder_.reset(-1);
  return rc;
}

int StoreFolderGuard::examineFolder(const std::string& fileName, bool mayChange) {
  const int folder = folder_.get();
  struct stat& info = held_;
  if (::fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) return VASK_ERR_ACCESS;
  // Another user's folder is refused, not adopted: its owner made what is
  // in it.
  if (info.st_uid != kSuperUser) return VASK_ERR_ACCESS;
  if ((info.st_mode & kWritableByOthers) != 0) {
    // The reset every open makes anyway, made before anything in the
    // folder is looked at, so that nothing can be added after the look.
    if (!mayChange || ::fchmod(folder, kStoreFolderMode) != 0) return VASK_ERR_ACCESS;
    info.st_mode = (info.st_mode & ~07777) | kStoreFolderMode;
  }
  bool folderAsSet = info.st_gid == kStoreGroup && (info.st_mode & 07777) == kStoreFolderMode;
  for (const char* suffix : kCompanions) {
    if (!companionIsSafe(folder, fileName + suffix)) return VASK_ERR_ACCESS;
  }
  struct stat file;
  if (::fstatat(folder, fileName.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return VASK_ERR_ACCESS;
    return mayChange ? VASK_OK : VASK_ERR_NOT_FOUND;
  }
  if (S_ISLNK(file.st_mode)) return VASK_ERR_ACCESS;
  if (!S_ISREG(file.st_mode)) return VASK_ERR_FAILED;
  if (file.st_uid != kSuperUser && mayChange) {
    // The owner reset of every open, made first: SQLite gives the journals
    // it makes the database file's owner. The folder is the super-user's
    // alone now, so the file cannot be swapped in between.
    if (::fchownat(folder, fileName.c_str(), kStoreOwner, kStoreGroup, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fchmodat(folder, fileName.c_str(), kStoreFileMode, 0) != 0) {
      return VASK_ERR_ACCESS;
    }
    file.st_uid = kSuperUser;
    file.st_gid = kStoreGroup;
    file.st_mode = (file.st_mode & ~07777) | kStoreFileMode;
  }
  // Only the super-user can change either of them now, so what was seen
  // still holds after the open.
  accessAsSet_ = folderAsSet && file.st_uid == kSuperUser && file.st_gid == kStoreGroup &&
                 (file.st_mode & 07777) == kStoreFileMode;
  return VASK_OK;
}

int StoreFolderGuard::choosePath(const std::string& dirPath, const std::string& fileName) {
  // The held folder as examined: a mode change keeps its device and inode.
  const struct stat& held = held_;
  const std::string procFolder = "/proc/self/fd/" + std::to_string(folder_.get());
  struct stat seen;
  const char* verbatim = verbatimPathVfs();
  if (verbatim != nullptr && ::stat(procFolder.c_str(), &seen) == 0 && sameItem(held, seen)) {
    path_ = procFolder + "/" + fileName;
    vfs_ = verbatim;
    return VASK_OK;
  }
  // Without /proc the path is the folder's own; the sticky bit above it
  // keeps others from swapping it now that it has been examined.
  std::string resolved;
  if (!resolvedStorePath(dirPath, fileName, resolved)) return VASK_ERR_ACCESS;
  std::string folderPath;
  vaskiPathParent(resolved, folderPath);
  if (::lstat(folderPath.c_str(), &seen) != 0 || !sameItem(held, seen)) return VASK_ERR_ACCESS;
  path_ = resolved;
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

}  // namespace vaski
