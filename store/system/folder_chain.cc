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

#include "store/system/identity.h"
#include "store/system/last_refusal.h"
#include "vask/file_helpers.h"
#include "vask/vask.h"

namespace vaski {

namespace {

constexpr mode_t kOthersMayWrite = 022;
// As many links as the system itself follows in one path.
constexpr int kMostLinks = 40;

// One folder of the walk, held open.
struct Level {
  int fd;
  struct stat info;
  std::string path;
  bool examined;
};

// Adds the open folder fd to the chain under the path path() gives. Memory
// running out on the way closes it: it is not held yet, so nothing else would.
template <typename Path>
void holdLevel(std::vector<Level>& chain, int fd, Path&& path) {
  try {
    chain.push_back(Level{fd, {}, path(), false});
  } catch (...) {
    ::close(fd);
    throw;
  }
}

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
  Descriptor made(::openat(parent, name.c_str(), kWalkFolderFlags));
  if (!made.valid()) return systemFailure(errno);
  const mode_t mode = last && repairs.lastMode != 0 ? repairs.lastMode : kMadeFolderMode;
  if (::fchmod(made.get(), mode) != 0) return systemFailure(errno);
  // The new entry lasts through a power loss only once its parent is synced;
  // without it the store made below could vanish with the folder. A sync
  // that failed is not tried again: the pages may be gone already.
  if (::fsync(parent) != 0) return VASK_ERR_IO;
  return VASK_OK;
}

// The components of `path` from "/": a relative path goes on from the
// working folder.
int componentsFromRoot(const std::string& path, std::deque<std::string>& pending) {
  if (path[0] != '/') {
    std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
    if (!here) return systemFailure(errno);
    splitInto(here.get(), pending, false);
  }
  splitInto(path, pending, false);
  return VASK_OK;
}

// What the link `name` in `folder` (examined as `item`) points to.
int linkTarget(int folder, const std::string& name, const struct stat& item, std::string& target) {
  target.assign(static_cast<std::size_t>(item.st_size > 0 ? item.st_size : 4096) + 1, '\0');
  const ssize_t length = ::readlinkat(folder, name.c_str(), &target[0], target.size());
  if (length < 0) return systemFailure(errno);
  if (static_cast<std::size_t>(length) >= target.size()) return VASK_ERR_IO;
  target.resize(static_cast<std::size_t>(length));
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

// The folders held so far, from "/" down, and the components still to walk.
class FolderChain::Walk {
 public:
  explicit Walk(const ChainRepairs& repairs) : repairs_(repairs) {}

  // Sets out from "/" towards `path`.
  int start(const std::string& path);
  // Walks every component; VASK_OK leaves the last folder held and passed.
  int toEnd();
  // Hands the last folder and the one above it (for "/", "/" again) over.
  int handTo(FolderChain& chain);

 private:
  // Walks one component: back up for "..", else into the next folder,
  // making it or following a link to it as the case needs.
  int step();
  int enter(int fd, const std::string& name);
  int makeMissing(const std::string& name, bool last);
  int followLink(const std::string& name, bool last);

  const ChainRepairs& repairs_;
  std::deque<std::string> pending_;
  Levels levels_;
  std::vector<Level>& chain_ = levels_.get();
  int links_ = 0;
  bool retried_ = false;
};

int FolderChain::Walk::start(const std::string& path) {
  const int rc = componentsFromRoot(path, pending_);
  if (rc != VASK_OK) return rc;
  const int top = ::open("/", kWalkFolderFlags);
  if (top < 0) return systemFailure(errno);
  holdLevel(chain_, top, [] { return std::string("/"); });
  if (::fstat(top, &chain_.back().info) != 0) return systemFailure(errno);
  return VASK_OK;
}

int FolderChain::Walk::toEnd() {
  while (!pending_.empty()) {
    const int rc = step();
    if (rc != VASK_OK) return rc;
  }
  return examine(chain_.back(), true, repairs_);
}

int FolderChain::Walk::step() {
  const std::string name = pending_.front();
  if (name == "..") {
    pending_.pop_front();
    if (chain_.size() > 1) levels_.pop();
    return VASK_OK;
  }
  const bool last = pending_.size() == 1;
  Level& here = chain_.back();
  const int rc = examine(here, false, repairs_);
  if (rc != VASK_OK) return rc;
  const int fd = ::openat(here.fd, name.c_str(), kWalkFolderFlags);
  if (fd >= 0) return enter(fd, name);
  const int error = errno;
  if (error == ENOENT) return makeMissing(name, last);
  if (error != ELOOP && error != ENOTDIR) return systemFailure(error);
  return followLink(name, last);
}

// Holds `fd`, the folder `name` just opened in the last held one.
int FolderChain::Walk::enter(int fd, const std::string& name) {
  pending_.pop_front();
  retried_ = false;
  holdLevel(chain_, fd, [&] { return joined(chain_.back().path, name); });
  if (::fstat(fd, &chain_.back().info) != 0) return systemFailure(errno);
  return VASK_OK;
}

// Makes the missing folder `name`, once; the next step opens it.
int FolderChain::Walk::makeMissing(const std::string& name, bool last) {
  if (!repairs_.create) return VASK_ERR_NOT_FOUND;
  if (retried_) return VASK_ERR_IO;
  const int rc = makeFolder(chain_.back().fd, name, last, repairs_);
  if (rc != VASK_OK) return rc;
  retried_ = true;
  return VASK_OK;
}

// `name` is no folder to open: a link is followed when the super-user's,
// and its target's components walked in its place.
int FolderChain::Walk::followLink(const std::string& name, bool last) {
  Level& here = chain_.back();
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
  if (last || item.st_uid != kSuperUser || ++links_ > kMostLinks) {
    noteRefusal(VASK_REFUSED_LINK, here.path, name.c_str(), 0);
    return VASK_ERR_ACCESS;
  }
  std::string target;
  const int rc = linkTarget(here.fd, name, item, target);
  if (rc != VASK_OK) return rc;
  pending_.pop_front();
  splitInto(target, pending_, true);
  if (!target.empty() && target[0] == '/') levels_.keepRoot();
  return VASK_OK;
}

int FolderChain::Walk::handTo(FolderChain& chain) {
  Level& held = chain_.back();
  chain.info_ = held.info;
  chain.path_ = held.path;
  if (chain_.size() > 1) {
    Level& above = chain_[chain_.size() - 2];
    chain.parentInfo_ = above.info;
    chain.parentPath_ = above.path;
    chain.parent_.reset(above.fd);
    above.fd = -1;
  } else {
    chain.parentInfo_ = held.info;
    chain.parentPath_ = held.path;
    chain.parent_.reset(::dup(held.fd));
    if (!chain.parent_.valid()) return systemFailure(errno);
  }
  chain.folder_.reset(held.fd);
  held.fd = -1;
  return VASK_OK;
}

int FolderChain::open(const std::string& path, const ChainRepairs& repairs) {
  try {
    if (path.empty()) return VASK_ERR_INVALID_ARG;
    Walk walk(repairs);
    int rc = walk.start(path);
    if (rc == VASK_OK) rc = walk.toEnd();
    if (rc != VASK_OK) return rc;
    return walk.handTo(*this);
  } catch (const std::bad_alloc&) {
    return VASK_ERR_NO_MEMORY;
  } catch (...) {
    return VASK_ERR_FAILED;
  }
}

}  // namespace vaski
