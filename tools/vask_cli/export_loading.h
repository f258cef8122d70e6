// A `vask export` document loaded, row by row as it is parsed, into a
// temporary database with the store's tables and columns, so that it can be
// read like a store: in any order, without holding the document.
#ifndef VASK_TOOLS_VASK_CLI_EXPORT_LOADING_H_
#define VASK_TOOLS_VASK_CLI_EXPORT_LOADING_H_

#include <string>

#include "vask_cli/database_image.h"
#include "vask_cli/results.h"

namespace vaskcli {

// What vask diff says when it cannot compare.
constexpr const char* kComparing = "cannot compare";

// "cannot compare: PATH WHY" (VASK_ERR_IO, kExitNotAStore): a side that is
// no state of the store.
Failure notComparable(const std::string& path, const std::string& why);

// The export read from fd (path names it in messages). Throws Failure
// with kExitNotAStore for a file that is not JSON, not a vask export, or of
// a version newer than this tool writes.
Connection loadExport(const std::string& path, int fd);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_EXPORT_LOADING_H_
