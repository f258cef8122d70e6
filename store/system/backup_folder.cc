#include "store/system/backup_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "store/system/folder_chain.h"
#include "store/system/folder_names.h"
#include "store/system/identity.h"
#include "store/system/last_refusal.h"
#include "store/system/location.h"
#include "store/system/random_bytes.h"
#include "vask/store_layout.h"
#include "vask/vask.h"

namespace vaski {

namespace {

constexpr const char* kLockName = kVaskiBackupLockName;
constexpr mode_t kLockMode = kVaskiBackupLockMode;
constexpr int kNameAttempts = 100;
// What is set aside is named NAME.set-aside-XXXXXXXXXXXX; the newest of
// each name are kept.
constexpr const char* kSetAsideInfix = ".set-aside-";
constexpr std::size_t kSuffixLength = 12;
constexpr std::size_t kKeptSetAside = 8;
// A backup holds the lock for its wait on the store (2000 ms at most) and
// its copy; the next one waits that long and some more, then gives up.
constexpr int kLockWaitMs = kVaskiBackupLockWaitMs;
constexpr int kLockPollMs = kVaskiBackupLockPollMs;

bool isOwnFile(const struct stat& info, bool privateOnly) {
  return S_ISREG(info.st_mode) && info.st_uid == kSuperUser && info.st_nlink == 1 &&
         (!privateOnly || (info.st_mode & 077) == 0);
}

// What is wrong with an entry root will not use, for the refusal that names it.
int refusalKind(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return VASK_REFUSED_LINK;
  if (!S_ISREG(info.st_mode)) return VASK_REFUSED_NOT_REGULAR;
  if (info.st_uid != kSuperUser) return VASK_REFUSED_OWNER;
  return info.st_nlink > 1 ? VASK_REFUSED_HARD_LINKS : VASK_REFUSED_WRITABLE;
}

// A suffix nobody can guess ahead, as mkstemp makes them.
bool randomSuffix(std::string& out) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kSuffixLength];
  if (!randomBytes(bytes, sizeof bytes)) return false;
  out.clear();
  for (unsigned char byte : bytes) out += kLetters[byte % (sizeof kLetters - 1)];
  return true;
}

// Keeps the newest few of what was set aside under `prefix` (by the time
// each was renamed, which its owner cannot set): however often someone
// plants an entry, the folder does not fill up with them.
void pruneSetAside(int folder, const std::string& prefix) {
  std::vector<std::string> names;
  if (!namesStartingWith(folder, prefix, names)) return;
  std::vector<std::pair<struct timespec, std::string>> found;
  for (std::string& name : names) {
    // Only names of the form it makes: someone else's other entries stay.
    if (name.size() != prefix.size() + kSuffixLength) continue;
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) continue;  // kept: nothing in it is removed
    found.emplace_back(info.st_ctim, std::move(name));
  }
  if (found.size() <= kKeptSetAside) return;
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec < b.first.tv_sec
                                            : a.first.tv_nsec < b.first.tv_nsec;
  });
  for (std::size_t i = 0; i + kKeptSetAside < found.size(); ++i) {
    ::unlinkat(folder, found[i].second.c_str(), 0);
  }
}

// The backup folder's place in the store root, whose group may make
// entries: whatever another user put there (a folder of theirs, a link, a
// file) is exchanged in one step for a new folder of the super-user's, and
// kept under a name nobody can plant ahead, so that no entry of theirs
// denies a backup.
int claimBackupPlace(int storeRoot, const std::string& rootPath) {
  struct stat info;
  if (::fstatat(storeRoot, kVaskiBackupFolderName, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? VASK_OK : systemFailure(errno);
  }
  // The super-user's own entry, a link to another disk perhaps, is the
  // administrator's choice: the walk refuses it by name.
  if (info.st_uid == kSuperUser) return VASK_OK;
  std::string suffix;
  if (!randomSuffix(suffix)) return VASK_ERR_IO;
  const std::string aside = std::string(kVaskiBackupFolderName) + kSetAsideInfix + suffix;
  if (::mkdirat(storeRoot, aside.c_str(), 0700) != 0) return systemFailure(errno);
  Descriptor made(::openat(storeRoot, aside.c_str(), kHeldFolderFlags));
  if (!made.valid() || ::fchmod(made.get(), kMadeFolderMode) != 0 ||
      ::renameat2(storeRoot, aside.c_str(), storeRoot, kVaskiBackupFolderName, RENAME_EXCHANGE) !=
          0) {
    ::unlinkat(storeRoot, aside.c_str(), AT_REMOVEDIR);
    noteRefusal(refusalKind(info), rootPath, kVaskiBackupFolderName, info.st_uid);
    return VASK_ERR_ACCESS;
  }
  (void)::fsync(storeRoot);
  return VASK_OK;
}

}  // namespace

int openBackupFolder(Descriptor& folder, std::string& walked) {
  std::string root;
  std::string path;
  if (!storeRoot(root) || !backupFolderPath(path)) return VASK_ERR_NOT_FOUND;
  // A folder made here gets the sticky bit (mode 01775); one that lacks it
  // and that others may write is refused: only a write open repairs it.
  ChainRepairs repairs;
  repairs.create = true;
  {
    FolderChain rootChain;
    int rc = rootChain.open(root, repairs);
    if (rc == VASK_ERR_FAILED) rc = VASK_ERR_IO;  // a file in the root's place
    if (rc != VASK_OK) return rc;
    rc = claimBackupPlace(rootChain.folder(), rootChain.path());
    if (rc != VASK_OK) return rc;
  }
  FolderChain chain;
  int rc = chain.open(path, repairs);
  if (rc == VASK_ERR_FAILED) rc = VASK_ERR_IO;  // a file in the folder's place
  if (rc != VASK_OK) return rc;
  walked = chain.path();
  folder.reset(chain.held().release());
  return VASK_OK;
}

int setAsideUnlessOwn(int folder, const std::string& folderPath, const char* name,
                      bool privateOnly) {
  struct stat info;
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? VASK_OK : systemFailure(errno);
  }
  if (isOwnFile(info, privateOnly)) return VASK_OK;
  const std::string prefix = std::string(name) + kSetAsideInfix;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string suffix;
    if (!randomSuffix(suffix)) break;
    const std::string aside = prefix + suffix;
    if (::renameat2(folder, name, folder, aside.c_str(), RENAME_NOREPLACE) == 0) {
      pruneSetAside(folder, prefix);
      return VASK_OK;
    }
    if (errno == ENOENT) return VASK_OK;  // gone meanwhile
    if (errno != EEXIST) break;
  }
  noteRefusal(refusalKind(info), folderPath, name, info.st_uid);
  return VASK_ERR_ACCESS;
}

BackupLock::~BackupLock() {
  if (!lock_.valid()) return;
  ::unlinkat(folder_, kLockName, 0);
  lock_.reset(-1);
}

int BackupLock::takeHeld(int folder, const std::string& folderPath) {
  held_.reset(::openat(folder, ".", kReopenFolderFlags));
  if (!held_.valid()) return VASK_ERR_IO;
  return take(held_.get(), folderPath);
}

int BackupLock::take(int folder, const std::string& folderPath) {
  struct timespec start = {};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    int rc = setAsideUnlessOwn(folder, folderPath, kLockName, true);
    if (rc != VASK_OK) return rc;
    Descriptor opened(::openat(folder, kLockName,
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kLockMode));
    if (!opened.valid()) {
      if (errno == ELOOP) continue;  // a link made since: set aside next round
      return systemFailure(errno);
    }
    struct stat info;
    if (::fstat(opened.get(), &info) != 0) return systemFailure(errno);
    // Made by someone else between the look and the open: not used.
    if (!isOwnFile(info, true)) continue;
    for (;;) {
      if (::flock(opened.get(), LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) return VASK_ERR_IO;
      struct timespec now = {};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const long waited =
          (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (waited >= kLockWaitMs) return VASK_ERR_BUSY;
      struct timespec pause = {0, kLockPollMs * 1000000L};
      ::nanosleep(&pause, nullptr);
    }
    // The previous holder removes the file before letting go: a lock on a
    // file no longer at the name keeps nobody out.
    struct stat named;
    if (::fstatat(folder, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
      folder_ = folder;
      lock_.reset(opened.release());
      return VASK_OK;
    }
  }
  return VASK_ERR_IO;
}

}  // namespace vaski
