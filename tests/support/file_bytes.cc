/*
 * Reads and writes whole files for tests, the writer reporting failure through its result.
 */
#include "support/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace vasktest {

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  bool written = true;
  while (written && left > 0) {
    const ssize_t n = write(fd, next, left);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, so the loop cannot spin.
    written = n > 0;
    if (written) {
      next += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // open applies mode only to a file it creates, so an existing one gets it here.
  const bool modeSet = fchmod(fd, mode) == 0;
  return close(fd) == 0 && written && modeSet;
}

}  // namespace vasktest
