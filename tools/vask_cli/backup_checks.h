// The backup as vask restore takes it: read through the library's open of a
// backup the super-user may trust, then checked before it may become the
// store.
#ifndef VASK_TOOLS_VASK_CLI_BACKUP_CHECKS_H_
#define VASK_TOOLS_VASK_CLI_BACKUP_CHECKS_H_

#include <string>
#include <vector>

#include "vask_cli/database_image.h"

namespace vaskcli {

struct Backup {
  std::string bytes;
  Connection image;  // the bytes as a read-only database in memory
  int schemaVersion = 0;
  std::string what;  // "the backup", "generation 2 (vask.db....)", "the file PATH"
};

// The backup, once it passes SQLite's integrity_check, holds the store's
// tables and a schema_compatibility_version this library opens. Any other
// backup, and a missing one, is a Failure with kExitBadBackup that names
// what failed.
Backup checkedBackup();

// The backup a restore takes. `from` empty: the newest that passes every
// check of the generations (vask backups' order) and the backup file (by
// the time it was written, when it is newer than every generation); the
// failures of those passed over go to *skipped. `from` a number: that
// generation (1 the newest). Anything else: the file at that path, its
// bytes copied (never opened by SQLite) and also refused when it holds an
// object no schema version makes. Generations are held to that as well.
Backup chosenBackup(const std::string& from, std::vector<std::string>* skipped);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_BACKUP_CHECKS_H_
