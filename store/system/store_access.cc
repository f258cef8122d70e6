// The store's owner and modes, set without following a symbolic link at the
// folder's or the file's place.
#include "store/system/store_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>

#include "store/system/descriptor.h"
#include "store/system/identity.h"
#include "store/system/location.h"
#include "vask/file_helpers.h"
#include "vask/vask.h"

namespace {

using vaski::Descriptor;

mode_t accessMode(bool isFolder, bool worldWritable) {
  if (isFolder) return worldWritable ? vaski::kSharedStoreFolderMode : vaski::kStoreFolderMode;
  return worldWritable ? vaski::kSharedStoreFileMode : vaski::kStoreFileMode;
}

bool needsOwner(const struct stat& info) {
  return ::geteuid() == vaski::kSuperUser &&
         (info.st_uid != vaski::kStoreOwner || info.st_gid != vaski::kStoreGroup);
}

// The folder is treated through a descriptor of its own, so a symbolic link
// planted in its place is refused by the open itself. Owner and mode are set
// as far as the system allows; a refusal leaves them as they were.
void setFolderAccess(int folder, bool worldWritable) {
  struct stat info;
  if (::fstat(folder, &info) != 0) return;
  if (needsOwner(info)) (void)!::fchown(folder, vaski::kStoreOwner, vaski::kStoreGroup);
  (void)::fchmod(folder, accessMode(true, worldWritable));
}

// Without /proc the C library cannot change a mode without following; it
// also gives this answer when a link has just replaced the file. Falls back
// to a following change only in the first case, and only while the same
// regular file is still there.
void setModeWithoutProc(int parent, const char* name, const struct stat& seen, mode_t mode) {
  if (::access("/proc/self/fd", F_OK) == 0) return;
  struct stat again;
  if (::fstatat(parent, name, &again, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(again.st_mode) || !vaski::sameItem(seen, again)) return;
  (void)!::fchmodat(parent, name, mode, 0);
}

// Treats the item `name` inside the open folder `parent` without following
// a symbolic link at its place. A regular file is never opened: closing any
// descriptor of it would drop every POSIX lock this process holds on it,
// those of open database connections included.
void setItemAccess(int parent, const char* name, bool worldWritable) {
  struct stat info;
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    Descriptor folder(::openat(parent, name, vaski::kHeldFolderFlags));
    if (folder.valid()) setFolderAccess(folder.get(), worldWritable);
    return;
  }
  // Links, devices, sockets and pipes are left alone.
  if (!S_ISREG(info.st_mode)) return;
  if (needsOwner(info)) {
    (void)!::fchownat(parent, name, vaski::kStoreOwner, vaski::kStoreGroup, AT_SYMLINK_NOFOLLOW);
  }
  const mode_t mode = accessMode(false, worldWritable);
  if (::fchmodat(parent, name, mode, AT_SYMLINK_NOFOLLOW) == 0) return;
  if (errno == ENOTSUP || errno == EOPNOTSUPP) setModeWithoutProc(parent, name, info, mode);
}

bool isDotName(const std::string& name) { return name == "." || name == ".."; }

int setAccess(const std::string& dirPath, const std::string& fileName, bool worldWritable) {
  std::string filePath;
  const bool composed = vaskiPathAppend(dirPath, fileName, filePath);
  // Too long a name leaves the file alone; a path that fits and still was
  // not composed means memory ran out.
  if (!composed && dirPath.size() + fileName.size() <= vaski::kMaxAppendLength) {
    return VASK_ERR_NO_MEMORY;
  }
  Descriptor folder(::open(dirPath.c_str(), vaski::kHeldFolderFlags));
  if (!folder.valid()) return VASK_OK;
  setFolderAccess(folder.get(), worldWritable);
  if (!composed || fileName.empty()) return VASK_OK;

  if (fileName.find('/') == std::string::npos) {
    if (!isDotName(fileName)) setItemAccess(folder.get(), fileName.c_str(), worldWritable);
    return VASK_OK;
  }
  // A name with folders in it: treat its last component through its own
  // parent folder, opened without following a link either.
  std::string parentPath;
  std::string last;
  if (!vaski::splitLastComponent(filePath, parentPath, last)) return VASK_OK;
  Descriptor parent(::open(parentPath.c_str(), vaski::kHeldFolderFlags));
  if (parent.valid()) setItemAccess(parent.get(), last.c_str(), worldWritable);
  return VASK_OK;
}

}  // namespace

int vaski::setStoreAccess(const std::string& dirPath, const std::string& fileName,
                          bool worldWritable) {
  try {
    return setAccess(dirPath, fileName, worldWritable);
  } catch (const std::exception&) {
    // Only the paths are allocated, before or between the changes.
    return VASK_ERR_NO_MEMORY;
  }
}
