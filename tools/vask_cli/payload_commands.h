// vask payloads, vask payload ID, vask upgrades.
#ifndef VASK_TOOLS_VASK_CLI_PAYLOAD_COMMANDS_H_
#define VASK_TOOLS_VASK_CLI_PAYLOAD_COMMANDS_H_

#include <iosfwd>

#include "vask_cli/options.h"

namespace vaskcli {

// Each writes its answer to out and returns the exit status; failures are
// thrown as Failure.
int runPayloads(const Options& options, std::ostream& out);
int runPayload(const Options& options, std::ostream& out);
int runUpgrades(const Options& options, std::ostream& out);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_PAYLOAD_COMMANDS_H_
