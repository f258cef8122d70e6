// A pair of texts through which a command hands its host an entry for the
// host's uninstall database.
#ifndef VASK_PLUGIN_UNINSTALL_DB_QUERY_H_
#define VASK_PLUGIN_UNINSTALL_DB_QUERY_H_

#include <string>

#include "vask/export.h"

class VASK_EXPORT UninstallDBQuery {
 public:
  std::string first;   // empty after default construction
  std::string second;  // empty after default construction
};

#endif  // VASK_PLUGIN_UNINSTALL_DB_QUERY_H_
