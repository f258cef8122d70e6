/*
 * Serializes restores with an exclusive flock on a file in the store folder. take checks the
 * opened file, polls for the lock, then confirms that the name still leads to that same file; only
 * then does lock_ own the descriptor. The destructor relies on this: without a valid lock_ it
 * leaves the name alone.
 */
#include "vask_cli/restore_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/store_layout.h>
#include <vask/vask.h>

#include <cerrno>

#include "vask_cli/folder_files.h"
#include "vask_cli/restore_files.h"

namespace vaskcli {

RestoreLock::~RestoreLock() {
  // The body runs before the members are destroyed, so the name goes while the lock is still held
  // and closing lock_ then releases it.
  if (lock_.valid()) ::unlinkat(folder_.get(), kRestoreLockName, 0);
}

int RestoreLock::take() {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    vasktools::Descriptor opened(::openat(folder_.get(), kRestoreLockName,
                                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                          kVaskiBackupLockMode));
    if (!opened.valid()) return VASK_ERR_IO;
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
        info.st_nlink != 1 || (info.st_mode & 077) != 0) {
      return VASK_ERR_ACCESS;
    }
    for (int waited = 0; ::flock(opened.get(), LOCK_EX | LOCK_NB) != 0;
         waited += kVaskiBackupLockPollMs) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kVaskiBackupLockWaitMs) {
        return errno == EWOULDBLOCK || errno == EINTR ? VASK_ERR_BUSY : VASK_ERR_IO;
      }
      ::usleep(kVaskiBackupLockPollMs * 1000);
    }
    struct stat named {};
    if (::fstatat(folder_.get(), kRestoreLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(named, info)) {
      lock_ = std::move(opened);
      return VASK_OK;
    }
  }
  return VASK_ERR_IO;
}

}  // namespace vaskcli
