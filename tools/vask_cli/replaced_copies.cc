#include "vask_cli/replaced_copies.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "vask_cli/generations.h"
#include "vask_cli/restore_files.h"

namespace vaskcli {

std::vector<ReplacedCopy> listReplacedCopies(int storeFolder) {
  std::vector<ReplacedCopy> copies;
  const int fd = ::openat(storeFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return copies;
  DIR* entries = ::fdopendir(fd);
  if (entries == nullptr) {
    ::close(fd);
    return copies;
  }
  while (const struct dirent* entry = ::readdir(entries)) {
    ReplacedCopy copy;
    copy.name = entry->d_name;
    if (!parseStampedName(copy.name, kReplacedPrefix, &copy.made, &copy.sequence)) continue;
    struct stat info {};
    if (::fstatat(storeFolder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    copy.size = static_cast<std::int64_t>(info.st_size);
    copies.push_back(std::move(copy));
  }
  ::closedir(entries);
  std::sort(copies.begin(), copies.end(), [](const ReplacedCopy& a, const ReplacedCopy& b) {
    return a.made != b.made ? a.made > b.made : a.sequence > b.sequence;
  });
  return copies;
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
    if (due && now > *due && ::unlinkat(storeFolder, copies[i].name.c_str(), 0) == 0) {
      removed.push_back(copies[i].name);
    }
  }
  if (!removed.empty()) (void)::fsync(storeFolder);
  return removed;
}

}  // namespace vaskcli
