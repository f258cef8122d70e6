// Whom the store's file work trusts and how it knows an item again: the
// super-user's id, one file or folder told from another, and the flags a
// folder is opened with to be held.
#ifndef VASK_STORE_SYSTEM_IDENTITY_H_
#define VASK_STORE_SYSTEM_IDENTITY_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace vaski {

// The super-user's id: the process the walk and the guard serve, and the
// one owner whose folders and files it trusts.
inline constexpr uid_t kSuperUser = 0;

// Whether two statuses are of one item (the same file or folder, whatever
// its name now).
inline bool sameItem(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A folder opened to be held, and then worked in by descriptor: read only
// (it is listed and is the anchor of the *at calls, never written through),
// nothing but a folder (O_DIRECTORY: Linux refuses a file, a pipe or a
// device at the name without opening it), never through a link at its place
// (O_NOFOLLOW), and not passed on to a program the caller starts
// (O_CLOEXEC). vaskiSetDbAccess and an ordinary user's backup open their
// folders so, since the open before them has just used the same names (for
// the super-user, in a chain the walk found only root may change), and so
// does the super-user a folder it has just made under a name nobody could
// guess.
inline constexpr int kHeldFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A folder opened by the super-user's walk and the guard, in folders another
// user may have changed: O_NONBLOCK besides, so that the open never waits
// (a pipe waits for a writer) on a system that opens what was planted at the
// name before it tests O_DIRECTORY.
inline constexpr int kWalkFolderFlags = kHeldFolderFlags | O_NONBLOCK;

// A held folder opened again through ".", to be listed (closedir closes
// what it lists) or held apart: "." is the folder itself, never a link or
// anything else, so only O_DIRECTORY and O_CLOEXEC are asked.
inline constexpr int kReopenFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_IDENTITY_H_
