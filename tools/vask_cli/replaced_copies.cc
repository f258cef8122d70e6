/*
 * Ages the replaced copies by position and time: the list comes newest first, so removalTime
 * spares index 0, and pruning asks it about each copy in turn.
 */
#include "vask_cli/replaced_copies.h"

#include <unistd.h>

#include "vask_cli/restore_files.h"

namespace vaskcli {

std::vector<ReplacedCopy> listReplacedCopies(int storeFolder) {
  return listStamped(storeFolder, kReplacedPrefix);
}

std::optional<std::time_t> removalTime(const std::vector<ReplacedCopy>& copies, std::size_t index) {
  constexpr std::time_t kDay = 24 * 60 * 60;
  if (index == 0 || index >= copies.size()) return std::nullopt;
  return copies[index].made + kReplacedCopyDays * kDay;
}

std::vector<std::string> pruneReplacedCopies(int storeFolder, std::time_t now) {
  const std::vector<ReplacedCopy> copies = listReplacedCopies(storeFolder);
  std::vector<std::string> removed;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::optional<std::time_t> due = removalTime(copies, i);
    // A copy made on 1 March is due on 31 March and goes only after that second. One that cannot
    // be unlinked is left out of the result.
    if (due && now > *due && ::unlinkat(storeFolder, copies[i].name.c_str(), 0) == 0) {
      removed.push_back(copies[i].name);
    }
  }
  if (!removed.empty()) (void)::fsync(storeFolder);
  return removed;
}

}  // namespace vaskcli
