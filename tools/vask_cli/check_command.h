// vask check: what SQLite's own checks and the record's rules find wrong in
// the store, without changing it.
#ifndef VASK_TOOLS_VASK_CLI_CHECK_COMMAND_H_
#define VASK_TOOLS_VASK_CLI_CHECK_COMMAND_H_

#include <iosfwd>

#include "vask_cli/options.h"

namespace vaskcli {

// Exit status kExitOk when nothing is found, kExitFindings otherwise;
// failures (no store, busy, ...) are thrown as Failure.
int runCheck(const Options& options, std::ostream& out);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_CHECK_COMMAND_H_
