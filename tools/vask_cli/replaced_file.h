// A file replaced whole in one rename: written under a temporary name no
// other user can guess or plant in advance, made with O_EXCL and without
// following a link, synced, then renamed over the file's place through the
// folder's descriptor. Nothing outside the named file is ever written, and
// a reader sees the old content or the new one, never part of either.
#ifndef VASK_TOOLS_VASK_CLI_REPLACED_FILE_H_
#define VASK_TOOLS_VASK_CLI_REPLACED_FILE_H_

#include <sys/types.h>

#include <string>

namespace vaskcli {

// Replaces the file at path with bytes, mode given (the umask aside),
// owned by the caller. The folder's own place is opened without following
// a link in it; what stands at the file's place (a link, another file) is
// replaced, never followed or written into. Throws Failure naming the path
// and what failed: kExitAccess when the folder may not be written,
// kExitFailure otherwise.
void replaceFile(const std::string& path, const std::string& bytes, mode_t mode);

// The temporary name of a file being replaced: ".NAME." and 32 random hex
// digits, ".tmp" at the end so that no reader of NAME's kind takes it.
std::string temporaryNameFor(const std::string& name);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_REPLACED_FILE_H_
