#include "vask/file_helpers.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "store/descriptor.h"
#include "store/platform_folder.h"
#include "vask/vask.h"

namespace {

using vaski::Descriptor;

constexpr std::size_t kFirstFolderBuffer = 1024;
constexpr std::size_t kMaxAppendLength = 1024;
constexpr std::size_t kCopyBlock = 16384;
constexpr const char* kRootComponent = "/Quillon";

// Only these bits are looked at, whatever other type bits are set.
constexpr mode_t kRegularBit = 0x8000;
constexpr mode_t kDirectoryBit = 0x4000;

constexpr uid_t kStoreOwner = 0;
constexpr gid_t kStoreGroup = 80;

// Puts the file-creation mask back when it goes.
class MaskGuard {
 public:
  explicit MaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  ~MaskGuard() { ::umask(previous_); }
  MaskGuard(const MaskGuard&) = delete;
  MaskGuard& operator=(const MaskGuard&) = delete;

 private:
  mode_t previous_;
};

bool statPath(const std::string& path, struct stat& info) {
  return ::stat(path.c_str(), &info) == 0;
}

mode_t accessMode(bool isFolder, bool worldWritable) {
  if (isFolder) return worldWritable ? 01777 : 0755;
  return worldWritable ? 0666 : 0644;
}

bool needsOwner(const struct stat& info) {
  return ::geteuid() == 0 && (info.st_uid != kStoreOwner || info.st_gid != kStoreGroup);
}

// The folder is treated through a descriptor of its own, so a symbolic link
// planted in its place is refused by the open itself.
void setFolderAccess(int folder, bool worldWritable) {
  struct stat info;
  if (::fstat(folder, &info) != 0) return;
  if (needsOwner(info)) (void)::fchown(folder, kStoreOwner, kStoreGroup);
  (void)::fchmod(folder, accessMode(true, worldWritable));
}

bool sameItem(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Treats the item `name` inside the open folder `parent` without following
// a symbolic link at its place. A regular file is never opened: closing any
// descriptor of it would drop every POSIX lock this process holds on it,
// those of open database connections included.
void setItemAccess(int parent, const char* name, bool worldWritable) {
  struct stat info;
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    Descriptor folder(::openat(parent, name, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) setFolderAccess(folder.get(), worldWritable);
    return;
  }
  // Links, devices, sockets and pipes are left alone.
  if (!S_ISREG(info.st_mode)) return;
  if (needsOwner(info)) {
    (void)::fchownat(parent, name, kStoreOwner, kStoreGroup, AT_SYMLINK_NOFOLLOW);
  }
  const mode_t mode = accessMode(false, worldWritable);
  if (::fchmodat(parent, name, mode, AT_SYMLINK_NOFOLLOW) == 0) return;
  if (errno != ENOTSUP && errno != EOPNOTSUPP) return;
  // Without /proc the C library cannot change a mode without following; it
  // also gives this answer when a link has just replaced the file. Fall
  // back only in the first case, and only while the same regular file is
  // still there.
  if (::access("/proc/self/fd", F_OK) == 0) return;
  struct stat again;
  if (::fstatat(parent, name, &again, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(again.st_mode) || !sameItem(info, again)) return;
  (void)::fchmodat(parent, name, mode, 0);
}

bool isDotName(const std::string& name) { return name == "." || name == ".."; }

}  // namespace

bool vaskiDbPath(std::string& root) {
  try {
    std::vector<char> buffer(kFirstFolderBuffer, '\0');
    int rc = vaski::platformSupportFolder(buffer.data(), buffer.size());
    while (rc == vaski::kFolderBufferTooSmall) {
      if (buffer.size() > std::numeric_limits<std::size_t>::max() / 2) return false;
      buffer.resize(buffer.size() * 2, '\0');
      rc = vaski::platformSupportFolder(buffer.data(), buffer.size());
    }
    if (rc != vaski::kFolderFound) return false;
    std::string found(buffer.data());
    found += kRootComponent;
    root.swap(found);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool vaskiPathAppend(const std::string& base, const std::string& leaf, std::string& out) {
  if (base.size() + leaf.size() > kMaxAppendLength) return false;
  // No folder to join to: the leaf stands as given rather than becoming a
  // path below "/".
  if (base.empty()) {
    out = leaf;
    return true;
  }
  std::string joined = base;
  if (!leaf.empty()) {
    const std::size_t start = leaf.find_first_not_of('/');
    if (joined.back() != '/') joined += '/';
    if (start != std::string::npos) joined.append(leaf, start, std::string::npos);
  }
  out.swap(joined);
  return true;
}

bool vaskiPathParent(const std::string& path, std::string& parent) {
  // dirname may write into its argument, so it gets a copy.
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  const char* result = ::dirname(copy.data());
  if (result != nullptr) parent = result;
  return true;
}

bool vaskiPathExists(const std::string& path) {
  struct stat info;
  return statPath(path, info);
}

bool vaskiFileExists(const std::string& path) {
  struct stat info;
  return statPath(path, info) && (info.st_mode & kRegularBit) != 0;
}

bool vaskiDirectoryExists(const std::string& path) {
  struct stat info;
  return statPath(path, info) && (info.st_mode & kDirectoryBit) != 0;
}

time_t vaskiGetFileModTime(const std::string& path) {
  struct stat info;
  return statPath(path, info) ? info.st_mtime : 0;
}

int vaskiCreateDirectory(const std::string& path) {
  if (::geteuid() != 0) return VASK_ERR_ACCESS;
  MaskGuard mask(002);
  if (::mkdir(path.c_str(), 0777) == 0) return VASK_OK;
  switch (errno) {
    case EEXIST:
      return vaskiDirectoryExists(path) ? VASK_OK : VASK_ERR_IO;
    case ENAMETOOLONG:
      return VASK_ERR_INVALID_ARG;
    case EACCES:
      return VASK_ERR_ACCESS;
    default:
      return VASK_ERR_IO;
  }
}

int vaskiCreatePath(const std::string& path) {
  if (vaskiPathExists(path)) return vaskiDirectoryExists(path) ? VASK_OK : VASK_ERR_IO;
  std::string parent;
  vaskiPathParent(path, parent);
  // "/" and "." are their own parents; when even they cannot be examined
  // there is nothing further up to make.
  if (parent == path) return VASK_ERR_IO;
  const int rc = vaskiCreatePath(parent);
  if (rc != VASK_OK) return rc;
  return vaskiCreateDirectory(path);
}

int vaskiSetDbAccess(const std::string& dirPath, const std::string& fileName,
                     bool worldWritable) {
  std::string filePath;
  const bool composed = vaskiPathAppend(dirPath, fileName, filePath);
  Descriptor folder(
      ::open(dirPath.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return VASK_OK;
  setFolderAccess(folder.get(), worldWritable);
  if (!composed || fileName.empty()) return VASK_OK;

  if (fileName.find('/') == std::string::npos) {
    if (!isDotName(fileName)) setItemAccess(folder.get(), fileName.c_str(), worldWritable);
    return VASK_OK;
  }
  // A name with folders in it: treat its last component through its own
  // parent folder, opened without following a link either.
  while (filePath.size() > 1 && filePath.back() == '/') filePath.pop_back();
  const std::size_t slash = filePath.rfind('/');
  if (slash == std::string::npos) return VASK_OK;
  const std::string last = filePath.substr(slash + 1);
  const std::string parentPath = slash == 0 ? std::string("/") : filePath.substr(0, slash);
  if (last.empty() || isDotName(last)) return VASK_OK;
  Descriptor parent(
      ::open(parentPath.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  if (parent.valid()) setItemAccess(parent.get(), last.c_str(), worldWritable);
  return VASK_OK;
}

int vaskiSetDBMod(const std::string& path) { return ::chmod(path.c_str(), 0644); }

bool vaskiCopyDatabaseFile(const std::string& source, const std::string& destination) {
  struct stat info;
  if (!statPath(source, info)) return false;
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return false;
  bool complete = false;
  {
    Descriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          info.st_mode & 0777));
    if (!out.valid()) return false;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopyBlock]);
    if (!buffer) return false;
    for (;;) {
      const ssize_t got = ::read(in.get(), buffer.get(), kCopyBlock);
      if (got == 0) {
        complete = true;
        break;
      }
      if (got < 0) break;
      if (::write(out.get(), buffer.get(), static_cast<std::size_t>(got)) != got) break;
    }
  }
  if (!complete) return false;
  (void)vaskiSetDBMod(destination);
  return true;
}

bool vaskiLoadFileContents(const std::string& path, std::vector<unsigned char>& contents) {
  struct stat info;
  if (!statPath(path, info)) return false;
  if (info.st_size <= 0) {
    contents.clear();
    return true;
  }
  Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return false;
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  try {
    contents.assign(size, 0);
  } catch (const std::exception&) {
    return false;
  }
  const ssize_t got = ::read(in.get(), contents.data(), size);
  return got >= 0 && static_cast<std::size_t>(got) == size;
}

FILE* openFile(const std::string& path) { return std::fopen(path.c_str(), "r"); }

void vaskiFlushFileBuffers(const std::string&) {}
