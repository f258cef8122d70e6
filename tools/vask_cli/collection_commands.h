// vask collections, vask collection ID.
#ifndef VASK_TOOLS_VASK_CLI_COLLECTION_COMMANDS_H_
#define VASK_TOOLS_VASK_CLI_COLLECTION_COMMANDS_H_

#include <iosfwd>

#include "vask_cli/options.h"

namespace vaskcli {

// Each writes its answer to out and returns the exit status; failures are
// thrown as Failure.
int runCollections(const Options& options, std::ostream& out);
int runCollection(const Options& options, std::ostream& out);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_COLLECTION_COMMANDS_H_
