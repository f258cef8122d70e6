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
  std::vector<int> domains;           // --domain; empty: kDefaultDomains
  bool force = false;                 // --force (restore)
};

// Data domains shown when --domain is not given. The interface takes any
// int as a domain and has no way to list the domains in use.
inline constexpr int kFirstDefaultDomain = 0;
inline constexpr int kLastDefaultDomain = 15;

std::vector<int> domainsToShow(const Options& options);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_OPTIONS_H_
