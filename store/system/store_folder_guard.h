// The super-user's way to a database file. Folders on the way may be
// writable by a group, so another user could plant a journal that makes
// SQLite delete or overwrite a file elsewhere, swap a folder for a link
// between a check and the open, hard-link or plant a database with
// triggers of theirs, keep a descriptor of it, or leave a pipe that blocks
// every open. Nothing reaches SQLite unless every folder from "/" down is
// the super-user's and nobody else can change it (or it is sticky and what
// is used in it is the super-user's), and the file and its journals are
// regular files with one link. A file of another user is never opened by
// SQLite for writing: it is read as an image (no journal, no lock, nothing
// made beside it), and a write open adopts it as a copy of the super-user's
// own.
#ifndef VASK_STORE_SYSTEM_STORE_FOLDER_GUARD_H_
#define VASK_STORE_SYSTEM_STORE_FOLDER_GUARD_H_

#include <sys/stat.h>

#include <string>

#include "store/system/descriptor.h"

struct sqlite3;

namespace vaski {

struct GuardOptions {
  // A write open: missing folders are made, the store root gets the
  // sticky bit, the backup folder beside the store too, and a folder
  // others may write gets resetMode. Without it such a folder is refused.
  bool mayChange = false;
  mode_t resetMode = 0;  // the mode the open's access reset gives the folder; 0: none
  // Only a file of the super-user's is used, and only when it holds
  // nothing but the schema versions' objects (a backup to restore). It is
  // read as an image: journals beside it are neither needed nor looked at.
  bool ownFileOnly = false;
  // What a file of another owner (or a backup) may hold.
  const char*** schemas = nullptr;
};

// "file:PATH?immutable=1", PATH's bytes escaped where a URI needs it: a
// database read as an image, no lock taken, no journal looked for.
std::string imageUri(const std::string& path);

class StoreFolderGuard {
 public:
  StoreFolderGuard() = default;
  StoreFolderGuard(const StoreFolderGuard&) = delete;
  StoreFolderGuard& operator=(const StoreFolderGuard&) = delete;

  // True when the process is the super-user: every open it makes is
  // guarded, whatever the folder and however it is spelled.
  static bool applies();

  // Walks to the folder of dirPath/fileName (folder_chain.h) and examines
  // what is in it through the held folder. A write open then mends a store
  // file an interrupted restore of an older build left with a second name
  // beside it, and adopts a file of another owner: checked as an image,
  // copied page for page into a new file of the super-user's, synced, and
  // renamed over it, so that no descriptor its owner keeps reaches what
  // the super-user writes. VASK_OK: SQLite may open databasePath() with
  // vfs() and openFlags(), then admit() decides. VASK_ERR_ACCESS: the
  // refusal is recorded (vaskLastRefusal) and nothing was touched but the
  // repairs of a write open. VASK_ERR_FAILED: something other than a
  // regular file is at the file's place. VASK_ERR_NOT_FOUND: nothing there
  // and no mayChange. Else a system failure's or a creation's code.
  int open(const std::string& dirPath, const std::string& fileName, const GuardOptions& options);

  // The file through the held folder (/proc/self/fd/N/NAME), or its walked
  // path where /proc is missing: the walk leaves nobody but the super-user
  // able to change that path; as an immutable URI when it is read as an
  // image. And the VFS to open it with, also when no folder is held: every
  // connection of the library reports a folder sync that failed
  // (checked_sync_vfs.h); null only when SQLite lets neither be had. And
  // the flags the open adds (SQLITE_OPEN_URI for an image; such a
  // connection reads only).
  const std::string& databasePath() const { return path_; }
  const char* vfs() const;
  int openFlags() const;
  bool readsImage() const { return image_; }

  // The held folder while the guard or its connection holds it; -1 before.
  int folder() const { return folderNumber_; }
  const std::string& folderPath() const { return folderPath_; }

  // Gives the held folder to the connection, which closes it after its last
  // file: its journals are reached through the folder too. VASK_OK and
  // nothing done when no folder is held.
  int handTo(sqlite3* db);

  // Run on the new connection before anything else: a file of another
  // owner (or a backup), read as an image, is used only when its header
  // asks for a rollback journal and it holds nothing but what the schema
  // versions and the look-up indexes make. VASK_ERR_ACCESS (recorded) when
  // it holds anything else; VASK_ERR_IO when it is no database at all.
  int admit(sqlite3* db, const char*** schemas);

  // True when the folder and the file already had, once examined, the
  // owner and modes the open's access reset gives them (the super-user and
  // group 80; 0755 and 0644): the reset then has nothing to do. False for
  // a file that did not exist yet.
  bool accessAsSet() const { return accessAsSet_; }

 private:
  int examineFolder(const GuardOptions& options);
  int mendRestoreLink(struct stat& file);
  int choosePath();
  std::string pathOf(const std::string& name) const;
  int adopt(const char*** schemas);

  Descriptor folder_{-1};
  int folderNumber_ = -1;   // the held folder, also once the connection holds it
  struct stat held_ {};     // the held folder, as examined
  std::string folderPath_;  // as walked
  std::string fileName_;
  bool accessAsSet_ = false;
  bool mustAdmit_ = false;
  bool mayChange_ = false;
  bool image_ = false;
  struct stat file_ {};  // the file, as examined
  std::string path_;
  const char* vfs_ = nullptr;
};

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_STORE_FOLDER_GUARD_H_
