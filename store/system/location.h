// The store's place: the machine-wide support folder, the store root below
// it, the names of the store's folders and file, and the resolution that
// lets a database file be opened without following a symbolic link planted
// in the store folder's or the file's place. The store root is
// group-writable, so those two places are the ones another user could swap;
// links higher up the path belong to the machine and stay usable.
// vaskiDbPath (vask/file_helpers.h) is the exported face of storeRoot.
#ifndef VASK_STORE_SYSTEM_LOCATION_H_
#define VASK_STORE_SYSTEM_LOCATION_H_

#include <cstddef>
#include <string>

#include "vask/store_layout.h"

namespace vaski {

// Results of platformSupportFolder.
constexpr int kFolderFound = 0;
constexpr int kFolderBufferTooSmall = -2110;
constexpr int kFolderNotFound = -43;

// Writes the zero-terminated path of the machine-wide support folder into
// buffer. kFolderBufferTooSmall when it does not fit in size bytes.
// The folder is "/var/lib", or the value of VASK_SUPPORT_DIR (read with
// secure_getenv at every call, so set-user-ID programs ignore it).
int platformSupportFolder(char* buffer, std::size_t size);

// The longest base and leaf together that vaskiPathAppend joins.
inline constexpr std::size_t kMaxAppendLength = 1024;

// root = the machine-wide support folder followed by "/Quillon"; false
// (root untouched) when it cannot be had or memory runs out.
bool storeRoot(std::string& root);

// Each composes the path afresh from storeRoot; false when it cannot.
bool storeFolderPath(std::string& out);   // root/vask
bool databaseFilePath(std::string& out);  // root/vask/vask.db
bool backupFolderPath(std::string& out);  // root/backup
bool backupFilePath(std::string& out);    // root/backup/vask.db

// parent = path without its last component ("." when it has no slash, "/"
// for a component right below the top), name = that component; trailing
// slashes do not count. False when there is no name, or it is "." or "..".
bool splitLastComponent(const std::string& path, std::string& parent, std::string& name);

// True when something at path is itself a symbolic link.
bool isSymbolicLink(const std::string& path);

// out = the folder's parent with every link resolved, then the folder's own
// name and fileName. Opened with SQLITE_OPEN_NOFOLLOW, such a path fails
// only when the folder or the file has become a link. False when the
// parent cannot be resolved.
bool resolvedStorePath(const std::string& dirPath, const std::string& fileName, std::string& out);

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_LOCATION_H_
