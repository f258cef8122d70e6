/*
 * Turns an empty domain list into the whole default range, both ends included, in rising order.
 */
#include "vask_cli/options.h"

namespace vaskcli {

std::vector<int> domainsToShow(const Options& options) {
  if (!options.domains.empty()) return options.domains;
  std::vector<int> domains;
  for (int d = kFirstDefaultDomain; d <= kLastDefaultDomain; ++d) domains.push_back(d);
  return domains;
}

}  // namespace vaskcli
