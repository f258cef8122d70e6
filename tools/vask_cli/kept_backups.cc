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
#include "vask_cli/store_files.h"

namespace vaskcli {

namespace {

bool digits(const std::string& text, std::size_t from, std::size_t count) {
  if (text.size() < from + count) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int number(const std::string& text, std::size_t from, std::size_t count) {
  return std::stoi(text.substr(from, count));
}

std::uint32_t bigEndian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

std::optional<std::int64_t> generationTime(const std::string& name) {
  const std::string prefix = std::string(kVaskiStoreFileName) + ".";
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string stamp = name.substr(prefix.size());
  // YYYYMMDDTHHMMSSZ, then nothing or -N.
  if (stamp.size() < 16 || !digits(stamp, 0, 8) || stamp[8] != 'T' || !digits(stamp, 9, 6) ||
      stamp[15] != 'Z') {
    return std::nullopt;
  }
  if (stamp.size() > 16 && (stamp[16] != '-' || stamp.size() == 17 || stamp.size() > 26 ||
                            !digits(stamp, 17, stamp.size() - 17))) {
    return std::nullopt;
  }
  struct tm when {};
  when.tm_year = number(stamp, 0, 4) - 1900;
  when.tm_mon = number(stamp, 4, 2) - 1;
  when.tm_mday = number(stamp, 6, 2);
  when.tm_hour = number(stamp, 9, 2);
  when.tm_min = number(stamp, 11, 2);
  when.tm_sec = number(stamp, 13, 2);
  if (when.tm_mon > 11 || when.tm_mday < 1 || when.tm_mday > 31 || when.tm_hour > 23 ||
      when.tm_min > 59 || when.tm_sec > 60) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(::timegm(&when));
}

std::vector<Generation> keptGenerations() {
  std::vector<Generation> found;
  StoreFiles files;
  if (!findStoreFiles(files)) return found;
  const std::string folder = files.storeFolder + "/" + kGenerationsFolderName;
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
    found.push_back(Generation{folder + "/" + name, *generationTime(name)});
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
