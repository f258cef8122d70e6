#include "vask_cli/kept_backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/store_layout.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "file_descriptor.h"
#include "vask_cli/generations.h"
#include "vask_cli/store_files.h"

namespace vaskcli {

namespace {

std::uint32_t bigEndian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// The stamp of a generation's name; nothing for another name.
std::optional<std::int64_t> generationTime(const std::string& name) {
  std::time_t made = 0;
  int sequence = 1;
  if (!parseGenerationName(name, &made, &sequence)) return std::nullopt;
  return static_cast<std::int64_t>(made);
}

}  // namespace

std::vector<KeptGeneration> keptGenerations() {
  std::vector<KeptGeneration> found;
  StoreFiles files;
  if (!findStoreFiles(files)) return found;
  const std::string folder = generationsFolderPath(files);
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return found;
  std::vector<std::string> names;
  while (const struct dirent* entry = ::readdir(listing)) {
    if (generationTime(entry->d_name)) names.push_back(entry->d_name);
  }
  ::closedir(listing);
  // Two in one second are told apart by their -N, the first having none.
  const auto suffix = [](const std::string& name) {
    const std::size_t dash = name.rfind('-');
    return dash == std::string::npos ? 1L : std::stol(name.substr(dash + 1));
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    const std::int64_t ta = *generationTime(a);
    const std::int64_t tb = *generationTime(b);
    return ta != tb ? ta > tb : suffix(a) > suffix(b);
  });
  for (const std::string& name : names) {
    found.push_back(KeptGeneration{folder + "/" + name, *generationTime(name)});
  }
  return found;
}

bool looksWhole(const std::string& path) {
  vasktools::Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  unsigned char header[100];
  std::size_t got = 0;
  while (got < sizeof header) {
    const ssize_t n = ::read(file.get(), header + got, sizeof header - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  if (std::memcmp(header, "SQLite format 3", 16) != 0) return false;
  std::uint32_t pageSize = bigEndian(header + 16, 2);
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return false;
  // The header's page count holds only when its valid-for number is the
  // change counter; else the length alone must be whole pages.
  const std::uint32_t pages = bigEndian(header + 28, 4);
  const bool counted = bigEndian(header + 24, 4) == bigEndian(header + 92, 4) && pages > 0;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  return counted ? size == std::uint64_t{pages} * pageSize : size % pageSize == 0 && size > 0;
}

}  // namespace vaskcli
