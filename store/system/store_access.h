// The store's owner and modes: who the store folder and its file belong to
// and who may write them. setStoreAccess applies them (vaskiSetDbAccess in
// vask/file_helpers.h is its exported face); the super-user's guard of the
// store folder resets to them.
#ifndef VASK_STORE_SYSTEM_STORE_ACCESS_H_
#define VASK_STORE_SYSTEM_STORE_ACCESS_H_

#include <sys/types.h>

#include <string>

#include "vask/store_layout.h"

namespace vaski {

constexpr uid_t kStoreOwner = kVaskiStoreOwner;
constexpr gid_t kStoreGroup = kVaskiStoreGroup;
constexpr mode_t kStoreFolderMode = kVaskiStoreFolderMode;
constexpr mode_t kStoreFileMode = kVaskiStoreFileMode;
// A store every user may write: the folder sticky, so nobody removes or
// renames another's entries.
constexpr mode_t kSharedStoreFolderMode = 01777;
constexpr mode_t kSharedStoreFileMode = 0666;

// Owner 0:80 (super-user only) and modes of the folder and the file in it,
// never following a symbolic link. VASK_OK, or VASK_ERR_NO_MEMORY when
// memory runs out (what was changed by then stays changed).
int setStoreAccess(const std::string& dirPath, const std::string& fileName, bool worldWritable);

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_STORE_ACCESS_H_
