/*
 * Works on entries relative to an open folder descriptor, so renaming the folder meanwhile does
 * not redirect it. Failures come back as false or an empty optional.
 */
#include "vask_cli/folder_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "file_descriptor.h"

namespace vaskcli {

bool readAll(int fd, std::string& bytes) {
  char buffer[kReadBlock];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal arrived before any byte did: read again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

bool renameNoReplace(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these errors suggest the flag is unsupported. Others, such as EEXIST, return at once with
  // errno kept for the caller.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a second link, then the first goes.
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
  ::unlinkat(folder, from.c_str(), 0);
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<std::string> contentOf(int folder, const std::string& name, const struct stat& seen) {
  vasktools::Descriptor file(
      ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  // Device and inode are compared on the opened file, so a name that has since passed to another
  // file yields nothing.
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !sameFile(info, seen)) {
    return std::nullopt;
  }
  std::string bytes;
  if (!readAll(file.get(), bytes)) return std::nullopt;
  return bytes;
}

}  // namespace vaskcli
