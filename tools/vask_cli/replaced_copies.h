// The stores that restores replaced, kept beside the store as
// "vask.db.replaced-YYYYMMDDTHHMMSSZ" (restore_files.h): vask check names
// them, and vask backup, run by the super-user, removes each one once it is
// older than kReplacedCopyDays by its name, the newest always kept.
#ifndef VASK_TOOLS_VASK_CLI_REPLACED_COPIES_H_
#define VASK_TOOLS_VASK_CLI_REPLACED_COPIES_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "vask_cli/generations.h"

namespace vaskcli {

inline constexpr int kReplacedCopyDays = 30;

using ReplacedCopy = StampedFile;

// The regular files of the store folder named as replaced copies, newest
// first.
std::vector<ReplacedCopy> listReplacedCopies(int storeFolder);

// When the rule removes the copy at position `index` of that list: every
// one but the newest (none), once kReplacedCopyDays old.
std::optional<std::time_t> removalTime(const std::vector<ReplacedCopy>& copies, std::size_t index);

// Removes what the rule removes; the names removed.
std::vector<std::string> pruneReplacedCopies(int storeFolder, std::time_t now);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_REPLACED_COPIES_H_
