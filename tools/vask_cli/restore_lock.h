// The lock that keeps two restores apart. One restore settling the
// leftovers of another would remove the files that one is still writing.
// The lock is one only the super-user can take: an advisory lock on a file
// of its own (the backup lock's mode, opened without following a link) in
// the store folder, where nobody else may make entries. A lock on a folder
// would do as well, but anyone who can open the folder could hold it and
// keep every restore out. The holder removes the file before it lets go, so
// nothing of it stays; a waiter that got the lock on a file removed
// meanwhile tries again.
#ifndef VASK_TOOLS_VASK_CLI_RESTORE_LOCK_H_
#define VASK_TOOLS_VASK_CLI_RESTORE_LOCK_H_

#include <utility>

#include "file_descriptor.h"

namespace vaskcli {

inline constexpr char kRestoreLockName[] = ".vask-restore.lock";

class RestoreLock {
 public:
  explicit RestoreLock(vasktools::Descriptor folder) : folder_(std::move(folder)) {}
  ~RestoreLock();
  RestoreLock(const RestoreLock&) = delete;
  RestoreLock& operator=(const RestoreLock&) = delete;

  // Waits as long as a backup waits for another: VASK_OK, VASK_ERR_BUSY
  // after that, VASK_ERR_ACCESS for a lock file that is not the
  // super-user's own, VASK_ERR_IO otherwise.
  int take();

 private:
  vasktools::Descriptor folder_;
  vasktools::Descriptor lock_;
};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_RESTORE_LOCK_H_
