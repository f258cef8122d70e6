// vask export: the whole record as one JSON document.
#ifndef VASK_TOOLS_VASK_CLI_EXPORT_COMMAND_H_
#define VASK_TOOLS_VASK_CLI_EXPORT_COMMAND_H_

#include <iosfwd>

#include "vask_cli/options.h"

namespace vaskcli {

// Version of the document's shape; a change of meaning raises it.
inline constexpr int kExportVersion = 1;

// Writes the document to out (JSON with or without --json) and returns the
// exit status; failures are thrown as Failure.
int runExport(const Options& options, std::ostream& out);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_EXPORT_COMMAND_H_
