#include "store/system/folder_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "store/system/last_refusal.h"
#include "vask/file_helpers.h"
#include "vask/vask.h"

namespace vaski {

namespace {

constexpr uid_t kSuperUser = 0;
constexpr mode_t kOthersMayWrite = 022;
constexpr mode_t kMadeFolderMode = 01775;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
// As many links as the system itself follows in one path.
constexpr int kMostLinks = 40;

// One folder of the walk, held open.
struct Level {
  int fd;
  struct stat info;
  std::string path;
  bool examined;
};

// Every held folder is closed on every way out but the ones handed over.
class Levels {
 public:
  Levels() = default;
  Levels(const Levels&) = delete;
  Levels& operator=(const Levels&) = delete;
  ~Levels() {
    for (Level& level : levels_) {
      if (level.fd >= 0) ::close(level.fd);
    }
  }
  std::vector<Level>& get() { return levels_; }
  void pop() {
    if (levels_.back().fd >= 0) ::close(levels_.back().fd);
    levels_.pop_back();
  }
  void keepRoot() {
    while (levels_.size() > 1) pop();
  }

 private:
  std::vector<Level> levels_;
};

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Splits a path into its components, "." left out; ".." is kept, since
// only the walk knows where it leads.
void splitInto(const std::string& path, std::deque<std::string>& out, bool front) {
  std::vector<std::string> parts;
  std::string::size_type at = 0;
  while (at < path.size()) {
    const std::string::size_type slash = path.find('/', at);
    const std::string::size_type end = slash == std::string::npos ? path.size() : slash;
    if (end > at) {
      std::string part = path.substr(at, end - at);
      if (part != ".") parts.push_back(std::move(part));
    }
    at = end + 1;
  }
  if (front) {
    out.insert(out.begin(), parts.begin(), parts.end());
  } else {
    out.insert(out.end(), parts.begin(), parts.end());
  }
}

bool isStoreRoot(const struct stat& info) {
  std::string root;
  struct stat seen;
  return vaskiDbPath(root) && ::stat(root.c_str(), &seen) == 0 && seen.st_dev == info.st_dev &&
         seen.st_ino == info.st_ino;
}

// A folder that passed: the super-user's, and changeable by nobody else
// or sticky. A repair the walk may make is made here, through the
// descriptor, before anything in the folder is used.
int examine(Level& level, bool last, const ChainRepairs& repairs) {
  if (level.examined) return VASK_OK;
  if (level.info.st_uid != kSuperUser) {
    noteRefusal(VASK_REFUSED_OWNER, level.path, nullptr, level.info.st_uid);
    return VASK_ERR_ACCESS;
  }
  const mode_t mode = level.info.st_mode & 07777;
  if ((mode & kOthersMayWrite) != 0 && (mode & S_ISVTX) == 0) {
    mode_t repaired = 0;
    if (last && repairs.lastMode != 0) {
      repaired = repairs.lastMode;
    } else if (repairs.stickyStoreRoot && isStoreRoot(level.info)) {
      repaired = mode | S_ISVTX;
    }
    if (repaired == 0 || ::fchmod(level.fd, repaired) != 0) {
      noteRefusal(VASK_REFUSED_WRITABLE, level.path, nullptr, 0);
      return VASK_ERR_ACCESS;
    }
    level.info.st_mode = (level.info.st_mode & ~07777) | repaired;
  }
  level.examined = true;
  return VASK_OK;
}

// Makes the folder `name` in `parent` for the super-user, closed to others
// from the start; a folder someone made meanwhile is simply opened next.
int makeFolder(int parent, const std::string& name, bool last, const ChainRepairs& repairs) {
  if (::geteuid() != kSuperUser) return VASK_ERR_ACCESS;
  if (::mkdirat(parent, name.c_str(), 0700) != 0) {
    return errno == EEXIST ? VASK_OK
                           : (errno == ENAMETOOLONG ? VASK_ERR_INVALID_ARG : systemFailure(errno));
  }
  Descriptor made(::openat(parent, name.c_str(), kFolderFlags));
  if (!made.valid()) return systemFailure(errno);
  const mode_t mode = last && repairs.lastMode != 0 ? repairs.lastMode : kMadeFolderMode;
  if (::fchmod(made.get(), mode) != 0) return systemFailure(errno);
  // The new entry lasts through a power loss only once its parent is synced;
  // without it the store made below could vanish with the folder.
  (void)::fsync(parent);
  return VASK_OK;
}

}  // namespace

int systemFailure(int error) {
  switch (error) {
    case ENOMEM:
      return VASK_ERR_NO_MEMORY;
    case EACCES:
    case EPERM:
      return VASK_ERR_ACCESS;
    case ENOENT:
      return VASK_ERR_NOT_FOUND;
    default:
      return VASK_ERR_IO;  // out of descriptors, a failing disk, ...
  }
}

int FolderChain::open(const std::string& path, const ChainRepairs& repairs) {
  try {
    if (path.empty()) return VASK_ERR_INVALID_ARG;
    std::deque<std::string> pending;
    if (path[0] != '/') {
      std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
      if (!here) return systemFailure(errno);
      splitInto(here.get(), pending, false);
    }
    splitInto(path, pending, false);

    Levels levels;
    std::vector<Level>& chain = levels.get();
    const int top = ::open("/", kFolderFlags);
    if (top < 0) return systemFailure(errno);
    chain.push_back(Level{top, {}, "/", false});
    if (::fstat(top, &chain.back().info) != 0) return systemFailure(errno);

    int links = 0;
    bool retried = false;
    while (!pending.empty()) {
      const std::string name = pending.front();
      if (name == "..") {
        pending.pop_front();
        if (chain.size() > 1) levels.pop();
        continue;
      }
      const bool last = pending.size() == 1;
      Level& here = chain.back();
      int rc = examine(here, false, repairs);
      if (rc != VASK_OK) return rc;
      const int fd = ::openat(here.fd, name.c_str(), kFolderFlags);
      if (fd >= 0) {
        pending.pop_front();
        retried = false;
        chain.push_back(Level{fd, {}, joined(here.path, name), false});
        if (::fstat(fd, &chain.back().info) != 0) return systemFailure(errno);
        continue;
      }
      const int error = errno;
      if (error == ENOENT) {
        if (!repairs.create) return VASK_ERR_NOT_FOUND;
        if (retried) return VASK_ERR_IO;
        rc = makeFolder(here.fd, name, last, repairs);
        if (rc != VASK_OK) return rc;
        retried = true;
        continue;
      }
      if (error != ELOOP && error != ENOTDIR) return systemFailure(error);
      struct stat item;
      if (::fstatat(here.fd, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) {
        return systemFailure(errno);
      }
      if (S_ISDIR(item.st_mode)) {
        // A link a moment ago, a folder now: swapped while being walked.
        noteRefusal(VASK_REFUSED_LINK, here.path, name.c_str(), 0);
        return VASK_ERR_ACCESS;
      }
      if (!S_ISLNK(item.st_mode)) return VASK_ERR_FAILED;
      // The machine's own links on the way stay usable; one in the last
      // place, or one another user made, is not followed.
      if (last || item.st_uid != kSuperUser || ++links > kMostLinks) {
        noteRefusal(VASK_REFUSED_LINK, here.path, name.c_str(), 0);
        return VASK_ERR_ACCESS;
      }
      std::string target(static_cast<std::size_t>(item.st_size > 0 ? item.st_size : 4096) + 1,
                         '\0');
      const ssize_t length = ::readlinkat(here.fd, name.c_str(), &target[0], target.size());
      if (length < 0) return systemFailure(errno);
      if (static_cast<std::size_t>(length) >= target.size()) return VASK_ERR_IO;
      target.resize(static_cast<std::size_t>(length));
      pending.pop_front();
      splitInto(target, pending, true);
      if (!target.empty() && target[0] == '/') levels.keepRoot();
    }
    int rc = examine(chain.back(), true, repairs);
    if (rc != VASK_OK) return rc;

    Level& held = chain.back();
    info_ = held.info;
    path_ = held.path;
    if (chain.size() > 1) {
      Level& above = chain[chain.size() - 2];
      parentInfo_ = above.info;
      parentPath_ = above.path;
      parent_.reset(above.fd);
      above.fd = -1;
    } else {
      parentInfo_ = held.info;
      parentPath_ = held.path;
      parent_.reset(::dup(held.fd));
      if (!parent_.valid()) return systemFailure(errno);
    }
    folder_.reset(held.fd);
    held.fd = -1;
    return VASK_OK;
  } catch (const std::bad_alloc&) {
    return VASK_ERR_NO_MEMORY;
  } catch (...) {
    return VASK_ERR_FAILED;
  }
}

}  // namespace vaski
