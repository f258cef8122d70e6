#include "vask/file_helpers.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "store/system/descriptor.h"
#include "store/system/identity.h"
#include "store/system/location.h"
#include "store/system/store_access.h"
#include "vask/vask.h"

namespace {

// Syncs the folder that holds `path`, without allocating; false when the
// folder cannot be opened or its sync fails.
bool syncFolderOf(const std::string& path) {
  char folder[PATH_MAX];
  std::size_t length = path.size();
  while (length > 1 && path[length - 1] == '/') --length;
  while (length > 0 && path[length - 1] != '/') --length;
  while (length > 1 && path[length - 1] == '/') --length;
  if (length == 0) {
    folder[0] = '.';
    length = 1;
  } else if (length >= sizeof folder) {
    return false;
  } else {
    std::memcpy(folder, path.data(), length);
  }
  folder[length] = '\0';
  // Opened only to be synced, by its path and following a link as every
  // path helper here does (the super-user's walk syncs through the folders
  // it holds instead), so none of identity.h's held-folder flags.
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

using vaski::Descriptor;

constexpr std::size_t kCopyBlock = 16384;

// Only these bits are looked at, whatever other type bits are set.
constexpr mode_t kRegularBit = 0x8000;
constexpr mode_t kDirectoryBit = 0x4000;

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

}  // namespace

bool vaskiDbPath(std::string& root) { return vaski::storeRoot(root); }

bool vaskiPathAppend(const std::string& base, const std::string& leaf, std::string& out) {
  if (base.size() + leaf.size() > vaski::kMaxAppendLength) return false;
  try {
    // No folder to join to: the leaf stands as given rather than becoming a
    // path below "/".
    std::string joined = base.empty() ? leaf : base;
    if (!base.empty() && !leaf.empty()) {
      const std::size_t start = leaf.find_first_not_of('/');
      if (joined.back() != '/') joined += '/';
      if (start != std::string::npos) joined.append(leaf, start, std::string::npos);
    }
    out.swap(joined);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool vaskiPathParent(const std::string& path, std::string& parent) {
  try {
    // dirname may write into its argument, so it gets a copy.
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    const char* result = ::dirname(copy.data());
    if (result == nullptr) return true;
    std::string found(result);
    parent.swap(found);
    return true;
  } catch (const std::exception&) {
    return false;
  }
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
  if (::geteuid() != vaski::kSuperUser) return VASK_ERR_ACCESS;
  MaskGuard mask(002);
  if (::mkdir(path.c_str(), 0777) == 0) {
    // The new folder's entry reaches the disk with its parent's: a store
    // committed in it must not vanish with a power loss. A failed sync is
    // not tried again.
    return syncFolderOf(path) ? VASK_OK : VASK_ERR_IO;
  }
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
  if (!vaskiPathParent(path, parent)) return VASK_ERR_NO_MEMORY;
  // "/" and "." are their own parents; when even they cannot be examined
  // there is nothing further up to make.
  if (parent == path) return VASK_ERR_IO;
  const int rc = vaskiCreatePath(parent);
  if (rc != VASK_OK) return rc;
  return vaskiCreateDirectory(path);
}

int vaskiSetDbAccess(const std::string& dirPath, const std::string& fileName, bool worldWritable) {
  return vaski::setStoreAccess(dirPath, fileName, worldWritable);
}

int vaskiSetDBMod(const std::string& path) { return ::chmod(path.c_str(), 0644); }

bool vaskiCopyDatabaseFile(const std::string& source, const std::string& destination) {
  struct stat info;
  if (!statPath(source, info)) return false;
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return false;
  bool complete = false;
  {
    Descriptor out(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 0777));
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
      // One write per read, and a short one fails the copy: the helper's
      // callers were given that, so it is not writeAll.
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

// A commit of the rollback journal ends with the journal's deletion, which
// survives a power loss only once the folder is synced: else the journal
// comes back and the next open rolls the commit back. The file itself is
// never opened here: closing a second descriptor of it would drop this
// process's locks on it.
void vaskiFlushFileBuffers(const std::string& path) { (void)syncFolderOf(path); }
