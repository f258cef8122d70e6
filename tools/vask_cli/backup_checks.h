// The backup as vask restore takes it: read through the library's open of a
// backup the super-user may trust, then checked before it may become the
// store.
#ifndef VASK_TOOLS_VASK_CLI_BACKUP_CHECKS_H_
#define VASK_TOOLS_VASK_CLI_BACKUP_CHECKS_H_

#include <string>

#include "vask_cli/database_image.h"

namespace vaskcli {

struct Backup {
  std::string bytes;
  Connection image;  // the bytes as a read-only database in memory
  int schemaVersion = 0;
};

// The backup, once it passes SQLite's integrity_check, holds the store's
// tables and a schema_compatibility_version this library opens. Any other
// backup, and a missing one, is a Failure with kExitBadBackup that names
// what failed.
Backup checkedBackup();

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_BACKUP_CHECKS_H_
