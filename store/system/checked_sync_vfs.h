// Folder syncs of SQLite's default VFS whose failure is reported.
#ifndef VASK_STORE_SYSTEM_CHECKED_SYNC_VFS_H_
#define VASK_STORE_SYSTEM_CHECKED_SYNC_VFS_H_

#include <sqlite3.h>

namespace vaski {

// Makes `copy`, a copy of the default VFS `real`, report the folder syncs
// its files and deletions make: the default VFS ignores a failed sync of
// the folder after creating a journal, and a folder it cannot open it
// takes as synced. Through the copy each folder sync is made once, through
// the VFS's own "open" (a held folder's descriptor for its names), and a
// failure or a folder that cannot be opened answers SQLITE_IOERR_DIR_FSYNC
// from the call that needed it. False when SQLite does not let it.
bool checkFolderSyncs(sqlite3_vfs& copy, sqlite3_vfs* real);

// A file control of a checked file (an int* argument): the descriptor the
// default VFS reads and writes a main database file through, for reading it
// without a descriptor of one's own (closing one would drop the process's
// locks on the file). SQLITE_NOTFOUND when it is not known. Valid while the
// file is open; never to be closed.
constexpr int kFileControlDescriptor = 0x7661736b;

// Called with every descriptor the default VFS's open call makes; one made
// while a checked main database file is being opened on this thread is
// taken as that file's. For a VFS that replaces the open call again.
void noteOpenedDescriptor(int fd);

// The name of the default VFS with checked folder syncs, for files that
// are not reached through a held folder; null when it cannot be had.
const char* checkedSyncVfs();

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_CHECKED_SYNC_VFS_H_
