// What the command line asks of a command.
#ifndef VASK_TOOLS_VASK_CLI_OPTIONS_H_
#define VASK_TOOLS_VASK_CLI_OPTIONS_H_

#include <vask/vask.h>

#include <string>
#include <vector>

namespace vaskcli {

struct Options {
  bool json = false;                  // --json
  std::string id;                     // the collection or payload named
  int installState = VASK_STATE_ANY;  // --state
  std::vector<int> domains;           // --domain; empty: every domain
  bool force = false;                 // --force (restore)
  std::string output;                 // --output FILE (metrics)
  std::string user;                   // --user NAME (metrics)
  std::vector<std::string> sides;     // A and B (diff)
};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_OPTIONS_H_
