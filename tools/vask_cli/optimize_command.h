// vask optimize: adds the look-up indexes a store lacks (super-user only).
#ifndef VASK_TOOLS_VASK_CLI_OPTIMIZE_COMMAND_H_
#define VASK_TOOLS_VASK_CLI_OPTIMIZE_COMMAND_H_

#include <iosfwd>

#include "vask_cli/options.h"

namespace vaskcli {

// Adds each missing look-up index, and makes anew one of that name defined
// otherwise, in one transaction; a store that has them all is not written.
// kExitOk; failures (not root, no store, busy, ...) are thrown as Failure.
int runOptimize(const Options& options, std::ostream& out);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_OPTIMIZE_COMMAND_H_
