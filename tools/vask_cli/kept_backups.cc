/*
 * Lists the generations kept beside the store and judges a database file by its header and length
 * alone. A caller walks the list, newest first, and tests each path until one passes, since
 * listing tests none. The test never goes through SQLite, so it takes no database lock, but damage
 * inside the pages goes unseen.
 */
#include "vask_cli/kept_backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/store_layout.h>

#include <cstring>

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

}  // namespace

std::vector<KeptGeneration> keptGenerations() {
  std::vector<KeptGeneration> found;
  StoreFiles files;
  if (!findStoreFiles(files)) return found;
  const vasktools::Descriptor folder = openGenerationsFolder(files, nullptr);
  if (!folder.valid()) return found;
  for (const Generation& generation : listGenerations(folder.get(), generationsFolderPath(files))) {
    found.push_back(KeptGeneration{generation.path, static_cast<std::int64_t>(generation.made)});
  }
  return found;
}

bool looksWhole(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; fstat then turns away what
  // is not a regular file.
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
  // The 16 bytes compared include the literal's closing NUL.
  if (std::memcmp(header, "SQLite format 3", 16) != 0) return false;
  std::uint32_t pageSize = bigEndian(header + 16, 2);
  // Two bytes cannot hold 65536, so the header writes it as 1; bytes 0x10 0x00 give 4096.
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return false;
  // The header's page count holds only when its valid-for number is the
  // change counter; else the length alone must be whole pages.
  const std::uint32_t pages = bigEndian(header + 28, 4);
  const bool counted = bigEndian(header + 24, 4) == bigEndian(header + 92, 4) && pages > 0;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Three counted pages of 4096 need exactly 12288 bytes; the product is taken in 64 bits because
  // it can pass 32.
  return counted ? size == std::uint64_t{pages} * pageSize : size % pageSize == 0 && size > 0;
}

}  // namespace vaskcli
