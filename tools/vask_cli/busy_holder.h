// Naming the process that keeps the store busy.
#ifndef VASK_TOOLS_VASK_CLI_BUSY_HOLDER_H_
#define VASK_TOOLS_VASK_CLI_BUSY_HOLDER_H_

#include <optional>
#include <string>

#include "lock_holder.h"
#include "vask_cli/sections.h"

namespace vaskcli {

// For a VASK_ERR_BUSY failure, the process holding a lock on the store file,
// when the system can tell. Called once the command has closed its session:
// the look-up opens the file, which would drop this process's own locks.
std::optional<vasktools::LockHolder> busyStoreHolder(int code);

// "the store's lock is held by process 1234 (vask-host)"
std::string holderLine(const vasktools::LockHolder& holder);

// {"pid": 1234, "program": "vask-host"}; program is null when unknown.
Json holderJson(const vasktools::LockHolder& holder);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_BUSY_HOLDER_H_
