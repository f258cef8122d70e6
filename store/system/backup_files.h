// The files a backup writes in the backup folder, through the folder's
// descriptor: the new copy under a temporary name until it is sealed and
// renamed over the backup, the copies an interrupted backup left, and an
// ordinary user's turn on the folder. What is copied, and when, is
// store/interface/backup.cc's; the folder itself is backup_folder.h's.
#ifndef VASK_STORE_SYSTEM_BACKUP_FILES_H_
#define VASK_STORE_SYSTEM_BACKUP_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/system/descriptor.h"

namespace vaski {

// The new copy, under a temporary name beside the backup file. Removed on
// every way out unless it was put in place.
class PendingCopy {
 public:
  explicit PendingCopy(int folder) : folder_(folder) {}
  ~PendingCopy();
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;

  // A fresh file that no link leads to: O_EXCL never opens what is there.
  bool create();

  // Writes the bytes at the end of what is written so far.
  bool append(const void* data, std::size_t size);

  // How copyFrom ended.
  enum class Copied { kAll, kUnsupported, kFailed };

  // Copies the bytes of `source` from *offset up to `end` to the end of
  // what is written so far, inside the kernel (reading through `source`,
  // whose file offset it leaves alone). kUnsupported when the system cannot
  // copy between the two files: *offset then says how far it got, and the
  // rest is the caller's to append.
  Copied copyFrom(int source, std::int64_t* offset, std::int64_t end);

  // Puts back what SQLite's backup interface changes in the copy's header:
  // the interface counts the destination's schema cookie on, and a WAL
  // store's copy is a file of its own, without a WAL beside it: it says so,
  // or no reader could open it.
  bool markCommittedFile(std::int64_t cookie);

  // Makes the copy durable; the file keeps its temporary name.
  bool seal();

  // Lets the sealed copy replace whatever is at `target` (a symbolic link
  // there is replaced, not followed), and syncs the folder: the rename
  // itself must survive a crash as well.
  bool install(const char* target);

  const char* name() const { return name_; }

 private:
  int folder_;
  Descriptor fd_{-1};
  char name_[64] = {};
};

// Under the backup lock no other backup is under way: every temporary copy
// in the folder was left by one that was interrupted, and goes.
void removeLeftoverCopies(int folder);

// An ordinary user's backup folder, held: everything in it is reached
// relative to it, never through a link in its place. -1 when it cannot be
// opened.
int openUserBackupFolder(const std::string& path);

// An ordinary user's backups exclude each other through an advisory lock
// on the backup folder (never on the database file: closing a descriptor
// of it would drop this process's locks on it). Released when the
// descriptor closes, also when the process dies. Waits up to 10 s for
// another backup; false then, or when the lock cannot be had.
bool lockUserBackupFolder(int folder);

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_BACKUP_FILES_H_
