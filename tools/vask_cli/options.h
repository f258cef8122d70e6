// What the command line asks of a command.
#ifndef VASK_TOOLS_VASK_CLI_OPTIONS_H_
#define VASK_TOOLS_VASK_CLI_OPTIONS_H_

#include <vask/store_layout.h>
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
  int keep = kVaskiGenerationsKept;   // --keep (backup): the generations kept
  int retryBusy = 0;                  // --retry-busy (backup): tries after a busy store
  std::string from;                   // --from (restore): a generation's number or a path
  std::string output;                 // --output FILE (metrics)
  std::string user;                   // --user NAME (metrics)
  std::vector<std::string> sides;     // A and B (diff)
};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_OPTIONS_H_
