// The super-user's way into the store folder. The folders above the store
// are group-writable, so another user could plant a journal that makes
// SQLite delete or overwrite a file elsewhere, swap the folder for a link
// between a check and the open, or leave a pipe that blocks every open.
// Nothing reaches SQLite unless the folder is the super-user's and nobody
// else can change or swap it.
#ifndef VASK_STORE_STORE_FOLDER_GUARD_H_
#define VASK_STORE_STORE_FOLDER_GUARD_H_

#include <sys/stat.h>

#include <string>

#include "store/descriptor.h"

struct sqlite3;

namespace vaski {

class StoreFolderGuard {
 public:
  StoreFolderGuard() = default;
  StoreFolderGuard(const StoreFolderGuard&) = delete;
  StoreFolderGuard& operator=(const StoreFolderGuard&) = delete;

  // True when the process is the super-user and dirPath/fileName is the
  // vask store; other opens go on as before.
  static bool applies(const std::string& dirPath, const std::string& fileName);

  // Opens the store folder without following a link and examines it
  // through that descriptor. With mayChange the missing folders are made,
  // the folders above and beside the store get the sticky bit, a folder
  // others may write gets mode 0755 and a file of another owner is given
  // to the super-user; without it, what would need a change is refused.
  // VASK_OK: SQLite may open databasePath() with vfs(). VASK_ERR_ACCESS:
  // the folder, the one above it or a journal beside the file is not the
  // super-user's alone, and nothing in it was touched. VASK_ERR_FAILED:
  // something other than a regular file is at the file's place.
  // VASK_ERR_NOT_FOUND: nothing there and no mayChange. Else a creation's
  // code.
  int open(const std::string& dirPath, const std::string& fileName, bool mayChange);

  // The file through the held folder (/proc/self/fd/N/NAME), or its
  // resolved path where /proc is missing; and the VFS to open it with
  // (null: the default one).
  const std::string& databasePath() const { return path_; }
  const char* vfs() const { return vfs_; }

  // Gives the held folder to the connection, which closes it after its last
  // file: its journals are reached through the folder too. VASK_OK and
  // nothing done when no folder is held.
  int handTo(sqlite3* db);

  // True when the folder and the file already had, once examined, the
  // owner and modes the open's access reset gives them (the super-user and
  // group 80; 0755 and 0644): the reset then has nothing to do. False for
  // a file that did not exist yet.
  bool accessAsSet() const { return accessAsSet_; }

 private:
  int examineFolder(const std::string& fileName, bool mayChange);
  int choosePath(const std::string& dirPath, const std::string& fileName);

  Descriptor folder_{-1};
  struct stat held_ {};  // the held folder, as examined
  bool accessAsSet_ = false;
  std::string path_;
  const char* vfs_ = nullptr;
};

// Sets the sticky bit on a folder of the super-user's, for the super-user:
// others may still make entries in it but no longer rename or remove the
// super-user's.
void stickToOwners(int folder);

}  // namespace vaski

#endif  // VASK_STORE_STORE_FOLDER_GUARD_H_
