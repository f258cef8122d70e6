// Work on the files of a folder held open by a descriptor: whole reads, a
// rename that never replaces, and a file's identity.
#ifndef VASK_TOOLS_VASK_CLI_FOLDER_FILES_H_
#define VASK_TOOLS_VASK_CLI_FOLDER_FILES_H_

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>

namespace vaskcli {

// How much one read takes at a time.
inline constexpr std::size_t kReadBlock = 16384;

// Appends everything left to read from fd to bytes; false on a failed read.
bool readAll(int fd, std::string& bytes);

// Renames `from` to a name that does not exist yet; false when none can be
// had. The rename never replaces what is there.
bool renameNoReplace(int folder, const std::string& from, const std::string& to);

// Whether two statuses are of one file.
bool sameFile(const struct stat& a, const struct stat& b);

// The whole content of the entry `name`, when it is still the file seen;
// nothing when it cannot be read. Never call it for a database file this
// process has a connection to: closing the descriptor drops its locks.
std::optional<std::string> contentOf(int folder, const std::string& name, const struct stat& seen);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_FOLDER_FILES_H_
