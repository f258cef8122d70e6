// Every command of vask in one table, in the order the help lists them:
// the command line registers them from it, names them when the first word
// is unknown, and the help shows their summaries. The manual page, the
// README, doc/VASK-COMMAND.md and the completion are held to it by tests
// that read the help.
#ifndef VASK_TOOLS_VASK_CLI_COMMAND_TABLE_H_
#define VASK_TOOLS_VASK_CLI_COMMAND_TABLE_H_

#include <vector>

#include "vask_cli/commands.h"
#include "vask_cli/options.h"

namespace CLI {
class App;
}

namespace vaskcli {

struct CommandEntry {
  const char* name;
  const char* summary;  // the help's line for it
  CommandFunction* run;
  // Adds the command's own arguments and options (every command also has
  // --json and --help); null when it has none.
  void (*addArguments)(CLI::App& command, Options& options);
};

const std::vector<CommandEntry>& commandTable();

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_COMMAND_TABLE_H_
