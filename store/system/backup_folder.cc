#include "store/system/backup_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "store/system/folder_chain.h"
#include "store/system/location.h"
#include "vask/store_layout.h"
#include "vask/vask.h"

namespace vaski {

namespace {

constexpr uid_t kSuperUser = 0;
constexpr const char* kLockName = kVaskiBackupLockName;
constexpr mode_t kLockMode = kVaskiBackupLockMode;
constexpr int kNameAttempts = 100;
// A backup holds the lock for its wait on the store (2000 ms at most) and
// its copy; the next one waits that long and some more, then gives up.
constexpr int kLockWaitMs = kVaskiBackupLockWaitMs;
constexpr int kLockPollMs = kVaskiBackupLockPollMs;

bool isOwnFile(const struct stat& info, bool privateOnly) {
  return S_ISREG(info.st_mode) && info.st_uid == kSuperUser && info.st_nlink == 1 &&
         (!privateOnly || (info.st_mode & 077) == 0);
}

std::string utcStamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  char text[32] = "unknown-time";
  if (gmtime_r(&now, &parts) != nullptr) std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace

int openBackupFolder(Descriptor& folder, std::string& walked) {
  std::string path;
  if (!backupFolderPath(path)) return VASK_ERR_NOT_FOUND;
  // A folder made here gets the sticky bit (mode 01775); one that lacks it
  // and that others may write is refused: only a write open repairs it.
  ChainRepairs repairs;
  repairs.create = true;
  FolderChain chain;
  int rc = chain.open(path, repairs);
  if (rc == VASK_ERR_FAILED) rc = VASK_ERR_IO;  // a file in the folder's place
  if (rc != VASK_OK) return rc;
  walked = chain.path();
  folder.reset(chain.held().release());
  return VASK_OK;
}

int setAsideUnlessOwn(int folder, const char* name, bool privateOnly) {
  struct stat info;
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? VASK_OK : systemFailure(errno);
  }
  if (isOwnFile(info, privateOnly)) return VASK_OK;
  const std::string base = std::string(name) + ".set-aside-" + utcStamp();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt + 1);
    if (::renameat2(folder, name, folder, aside.c_str(), RENAME_NOREPLACE) == 0) return VASK_OK;
    if (errno == ENOENT) return VASK_OK;  // gone meanwhile
    if (errno != EEXIST) return systemFailure(errno);
  }
  return VASK_ERR_IO;
}

BackupLock::~BackupLock() {
  if (!lock_.valid()) return;
  ::unlinkat(folder_, kLockName, 0);
  lock_.reset(-1);
}

int BackupLock::take(int folder) {
  struct timespec start = {};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    int rc = setAsideUnlessOwn(folder, kLockName, true);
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
