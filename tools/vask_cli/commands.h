// The commands of vask, one function each: it writes its answer to out and
// returns the exit status; failures are thrown as Failure. The command line
// (command_line.cc) chooses one; each group is defined in the file named.
#ifndef VASK_TOOLS_VASK_CLI_COMMANDS_H_
#define VASK_TOOLS_VASK_CLI_COMMANDS_H_

#include <iosfwd>

#include "vask_cli/options.h"
#include "vask_cli/sections.h"

namespace vaskcli {

using CommandFunction = int(const Options& options, std::ostream& out);

// collection_commands.cc: vask collections, vask collection ID.
CommandFunction runCollections;
CommandFunction runCollection;

// payload_commands.cc: vask payloads, vask payload ID, vask upgrades.
CommandFunction runPayloads;
CommandFunction runPayload;
CommandFunction runUpgrades;

// file_commands.cc: vask verify, vask backup, vask mtime: the store file as
// a file.
CommandFunction runVerify;
CommandFunction runBackup;
CommandFunction runMtime;

// backups_command.cc: vask backups lists the kept generations of the
// backup (generations.h), newest first, each checked; generationJson is
// the shape each has in JSON (also in vask backup's answer).
CommandFunction runBackups;
struct Generation;
Json generationJson(const Generation& generation);

// restore_command.cc: vask restore puts the backup back in place of the
// store. Super-user only. kExitOk when restored, kExitStoreSound when a
// sound store was left alone for want of --force; other outcomes are
// thrown (kExitBadBackup, kExitBusy, kExitAccess, ...).
CommandFunction runRestore;

// check_command.cc: vask check, what SQLite's own checks and the record's
// rules find wrong in the store, without changing it. kExitOk when nothing
// is found, kExitFindings otherwise.
CommandFunction runCheck;

// export_command.cc: vask export, the whole record as one JSON document
// (JSON with or without --json).
CommandFunction runExport;
// Version of the document's shape; a change of meaning raises it.
inline constexpr int kExportVersion = 1;

// metrics_command.cc: vask metrics, the store's health in Prometheus' text
// format, on standard output or replacing the file --output names.
CommandFunction runMetrics;

// diff_command.cc: vask diff A B, the collections, payloads, links,
// constraints, data and upgrade records added, removed or changed from A
// to B (each the store, the backup, a generation, a database file or an
// export). kExitOk when they are the same, kExitDiffers otherwise.
CommandFunction runDiff;

// optimize_command.cc: vask optimize adds each missing look-up index, and
// makes anew one of that name defined otherwise, in one transaction; a
// store that has them all is not written. Super-user only.
CommandFunction runOptimize;

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_COMMANDS_H_
