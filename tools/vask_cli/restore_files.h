// The files a restore leaves beside the store, in the store folder: the new
// store file before it is moved into place and the copy of the file it
// replaces, each under a pending name until the replacement has happened,
// and the replaced store kept under a lasting name. What an interrupted
// restore left the next one settles; vask check names it until then.
#ifndef VASK_TOOLS_VASK_CLI_RESTORE_FILES_H_
#define VASK_TOOLS_VASK_CLI_RESTORE_FILES_H_

#include <sys/stat.h>
#include <vask/store_layout.h>

#include <ctime>
#include <string>
#include <vector>

#include "vask_cli/pending_file.h"

namespace vaskcli {

// ".vask.db.restore-PID-N", and "...-kept" for a copy of the replaced store.
inline const std::string kPendingPrefix = kVaskiRestorePendingPrefix;
inline const std::string kKeptSuffix = "-kept";
// "vask.db.replaced-YYYYMMDDTHHMMSSZ" ("-2", "-3"... when the name is taken).
inline const std::string kReplacedPrefix = std::string(kVaskiStoreFileName) + ".replaced-";

// How many names a restore tries for a file of its own before it gives up.
inline constexpr int kNameAttempts = 100;

// The pending name of this process's attempt, for a copy when kept.
std::string pendingName(int attempt, bool kept);

// Gives a kept copy its lasting name, which says when it was made, and
// makes the rename durable; the name given. Throws Failure when no name
// can be had or the folder's sync fails.
std::string keepAs(int folder, const std::string& pending, std::time_t made);

// The same once the store has been replaced: the restore has happened, so
// a copy that cannot be renamed stays whole under its pending name (the
// next restore names it) rather than failing the restore; a folder sync
// that fails still fails it (Failure).
std::string keepReplaced(int folder, const std::string& pending);

// A new store file holding bytes (user 0, group 80, mode 0644, set before
// its sync) in `file`,
// made under the first pending name free; false when none can be had or a
// write fails.
bool writeNewStore(PendingFile& file, const std::string& bytes);

// A whole copy of the replaced store in `copy`: written under a pending
// name of its own, with the owner and mode of `like`, then given the
// pending name of a kept copy, durably; false when a step fails.
bool writePendingCopy(int folder, PendingFile& copy, const std::string& bytes,
                      const struct stat& like);

// Puts a new store file holding bytes in the store file's place. The file
// it replaces (`old`, its bytes; `like`, its owner and mode) is kept whole:
// copied first under a pending copy's name, durably, and given its lasting
// name once the new file is in place; that name. No step links the store
// file, so it never has two names. Throws Failure when the replaced file
// cannot be kept or the new one cannot be put in place, the store then
// being as it was.
std::string replaceStoreKeepingIt(int folder, const std::string& bytes, const std::string& old,
                                  const struct stat& like);

// What interrupted restores left beside the store. A new store file that
// never got into place is removed. A copy of the replaced store (pending
// or kept) that holds nothing the store does not, being the store file
// itself or its committed bytes, is removed: its replacement never
// happened. A pending copy that differs is the store an interrupted
// restore did replace, and gets its lasting name. `store` is the store
// file (null when there is none), `committed` its bytes when known. The
// names of the copies now kept.
std::vector<std::string> settleLeftovers(int folder, const struct stat* store,
                                         const std::string* committed);

// The same for the store file at its place now, whose committed bytes
// are known.
std::vector<std::string> settleLeftoversBesideStore(int folder, const std::string& committed);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_RESTORE_FILES_H_
