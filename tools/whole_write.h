// Writing a whole buffer to a descriptor, for the programs' own file work.
#ifndef VASK_TOOLS_WHOLE_WRITE_H_
#define VASK_TOOLS_WHOLE_WRITE_H_

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace vasktools {

// Writes all size bytes of data to fd, again after an interruption and after
// a short write: 0, or the errno of the write that failed (EIO for one that
// wrote nothing).
inline int writeAll(int fd, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

inline int writeAll(int fd, const std::string& bytes) {
  return writeAll(fd, bytes.data(), bytes.size());
}

}  // namespace vasktools

#endif  // VASK_TOOLS_WHOLE_WRITE_H_
