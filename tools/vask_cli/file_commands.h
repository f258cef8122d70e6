// vask verify, vask backup, vask mtime: the store file as a file.
#ifndef VASK_TOOLS_VASK_CLI_FILE_COMMANDS_H_
#define VASK_TOOLS_VASK_CLI_FILE_COMMANDS_H_

#include <iosfwd>

#include "vask_cli/options.h"

namespace vaskcli {

// Each writes its answer to out and returns the exit status; failures are
// thrown as Failure.
int runVerify(const Options& options, std::ostream& out);
int runBackup(const Options& options, std::ostream& out);
int runMtime(const Options& options, std::ostream& out);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_FILE_COMMANDS_H_
