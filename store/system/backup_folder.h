// The backup folder as the super-user uses it. It sits in the store root,
// whose group may make entries, so nothing another user put there may
// decide where root writes, what root keeps, or whether root may back up
// at all.
#ifndef VASK_STORE_SYSTEM_BACKUP_FOLDER_H_
#define VASK_STORE_SYSTEM_BACKUP_FOLDER_H_

#include <string>

#include "store/system/descriptor.h"

namespace vaski {

// Walks to the backup folder from "/" (folder_chain.h), making it when
// missing (mode 01775). Whatever another user put at its place in the
// store root (a folder, a link, a file of theirs) is first exchanged for
// a new folder of the super-user's and kept as backup.set-aside-XXXXXXXXXXXX
// beside it. VASK_ERR_ACCESS (recorded for vaskLastRefusal) for a folder on
// the way, the backup folder included, that others may change without the
// sticky bit, or a place that cannot be claimed so.
int openBackupFolder(Descriptor& folder, std::string& walked);

// Moves an entry at `name` aside unless it is a regular file of the
// super-user's with one link and, when `privateOnly`, mode 0600 or
// narrower: renamed to NAME.set-aside-XXXXXXXXXXXX, a suffix of random
// letters nobody can plant ahead, and only the newest eight of those are
// kept. VASK_OK when nothing is left at `name` but such a file;
// VASK_ERR_ACCESS, with a refusal naming the entry (folderPath/name), when
// it cannot be moved.
int setAsideUnlessOwn(int folder, const std::string& folderPath, const char* name,
                      bool privateOnly);

// The lock that keeps two backups apart, and a backup from an adoption of
// another user's store file: an advisory lock on a file in the store folder
// (which only the super-user can change) that only the super-user can open
// (its own, mode 0600, opened without following a link). The holder
// removes the file before it lets go; a waiter that got the lock on a file
// removed meanwhile tries again.
class BackupLock {
 public:
  BackupLock() = default;
  ~BackupLock();
  BackupLock(const BackupLock&) = delete;
  BackupLock& operator=(const BackupLock&) = delete;

  // In the store folder `folder` (walked as folderPath). Waits up to 10 s
  // for another holder, then VASK_ERR_BUSY.
  int take(int folder, const std::string& folderPath);

  // As take, through a descriptor of the folder of the lock's own, which
  // outlives whatever holds `folder` (a backup's copy connection closes
  // the guard's); VASK_ERR_IO when it cannot be had.
  int takeHeld(int folder, const std::string& folderPath);

 private:
  Descriptor held_{-1};  // closed after the lock, with the lock file gone
  int folder_ = -1;
  Descriptor lock_{-1};
};

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_BACKUP_FOLDER_H_
