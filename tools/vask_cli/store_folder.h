// The store folder opened for the restore's own file work, once the
// library has walked the folders above it (the backup's check): reached
// without following a link in its place, and refused unless it is the
// super-user's and closed to other users, as the library's rule has it.
#ifndef VASK_TOOLS_VASK_CLI_STORE_FOLDER_H_
#define VASK_TOOLS_VASK_CLI_STORE_FOLDER_H_

#include <sys/stat.h>

#include <string>

#include "file_descriptor.h"

namespace vaskcli {

using vasktools::Descriptor;

enum class FolderProblem {
  kNone,
  kMissing,     // nothing there
  kNotAFolder,  // a link or another kind of file in its place
  kForeign,     // owned by another user than the super-user
  kOpen,        // others may write into it (and it is not sticky)
  kReplaced,    // another folder in the place of the one just made
  kUnusable,    // it cannot be opened for another reason
};

// Opens the folder `name` in the root folder, the root resolved first.
// On kNone, *info holds the folder's status.
Descriptor openOwnFolder(const std::string& root, const char* name, FolderProblem* problem,
                         struct stat* info);

// Makes the folder `name` in the root folder, the root resolved first and
// held by its descriptor, when nothing stands at its place: the
// super-user's, mode 0755 whatever the umask, synced into the root so that
// it lasts. No link at the place is ever followed. kNone when it was made
// or something stood there already (openOwnFolder then judges what);
// kUnusable when it cannot be made; otherwise what is at the place after
// the make instead of the folder just made, *info holding its status when
// there is one.
FolderProblem makeOwnFolder(const std::string& root, const char* name, struct stat* info);

// "belongs to user 1000, not to the super-user" and the like.
std::string folderProblemText(FolderProblem problem, const struct stat& info);

// Makes the folder's entries durable (after a rename or a new file), and
// its own owner and mode.
bool syncFolder(int folder);

// Gives the store folder the owner and mode every open by the super-user
// gives it; the folder's next sync makes them durable.
bool giveStoreFolderAccess(int folder);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_STORE_FOLDER_H_
