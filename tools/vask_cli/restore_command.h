// vask restore: puts the backup back in place of the store.
#ifndef VASK_TOOLS_VASK_CLI_RESTORE_COMMAND_H_
#define VASK_TOOLS_VASK_CLI_RESTORE_COMMAND_H_

#include <iosfwd>

#include "vask_cli/options.h"

namespace vaskcli {

// Super-user only. Exit status kExitOk when restored, kExitStoreSound when
// a sound store was left alone for want of --force; other outcomes are
// thrown as Failure (kExitBadBackup, kExitBusy, kExitAccess, ...).
int runRestore(const Options& options, std::ostream& out);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_RESTORE_COMMAND_H_
