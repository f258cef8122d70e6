// vask-host's note on a busy store: which process holds its lock.
#ifndef VASK_TOOLS_VASK_HOST_HOLDER_H_
#define VASK_TOOLS_VASK_HOST_HOLDER_H_

#include <cstdio>

namespace vaskhost {

// When commands logged failures and another process holds a lock on the
// store file, prints a line naming that process. Called only once every
// command is deleted: the look-up opens the file, and closing it would drop
// the locks of sessions still open in this process.
void reportStoreHolder(int failures, std::FILE* out);

}  // namespace vaskhost

#endif  // VASK_TOOLS_VASK_HOST_HOLDER_H_
