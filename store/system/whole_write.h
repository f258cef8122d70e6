// Writing a whole buffer to a descriptor, for the library's own file work.
#ifndef VASK_STORE_SYSTEM_WHOLE_WRITE_H_
#define VASK_STORE_SYSTEM_WHOLE_WRITE_H_

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace vaski {

// Writes all size bytes of data to fd, again after an interruption and after
// a short write; false when a write fails or writes nothing.
inline bool writeAll(int fd, const void* data, std::size_t size) {
  const unsigned char* next = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_WHOLE_WRITE_H_
