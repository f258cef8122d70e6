// Opening a database file without following a symbolic link planted in the
// store folder's or the file's place. The store root is group-writable, so
// those two places are the ones another user could swap; links higher up
// the path belong to the machine and stay usable.
#ifndef VASK_STORE_STORE_PATH_H_
#define VASK_STORE_STORE_PATH_H_

#include <string>

namespace vaski {

// True when something at path is itself a symbolic link.
bool isSymbolicLink(const std::string& path);

// out = the folder's parent with every link resolved, then the folder's own
// name and fileName. Opened with SQLITE_OPEN_NOFOLLOW, such a path fails
// only when the folder or the file has become a link. False when the
// parent cannot be resolved.
bool resolvedStorePath(const std::string& dirPath, const std::string& fileName, std::string& out);

}  // namespace vaski

#endif  // VASK_STORE_STORE_PATH_H_
