// A file system for SQLite that takes an absolute file name as given.
#ifndef VASK_STORE_SYSTEM_VERBATIM_PATH_VFS_H_
#define VASK_STORE_SYSTEM_VERBATIM_PATH_VFS_H_

namespace vaski {

// The name of a VFS that behaves as the default one with its folder syncs
// checked (checked_sync_vfs.h), except that it does not resolve the symbolic links of an absolute
// file name. The super-user opens the store as /proc/self/fd/N/vask.db, N being the examined store
// folder: resolved, that name would turn back into the folder's path,
// which another user could swap before the file is opened. Null when it
// cannot be registered.
const char* verbatimPathVfs();

// True when the default VFS reaches /proc/self/fd/N/NAME through the
// descriptor N itself (openat and its kin), /proc or no /proc: its calls
// for such names are replaced, those for every other name left to the
// system. False when SQLite does not let them be replaced.
bool heldFolderNamesWork();

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_VERBATIM_PATH_VFS_H_
