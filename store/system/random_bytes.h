// Names nobody can guess ahead, for what the library makes in folders others
// may also make entries in: the system's random bytes, never the time.
#ifndef VASK_STORE_SYSTEM_RANDOM_BYTES_H_
#define VASK_STORE_SYSTEM_RANDOM_BYTES_H_

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

namespace vaski {

// Fills out with size random bytes; false when the system gives none.
inline bool randomBytes(void* out, std::size_t size) noexcept {
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(bytes + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_RANDOM_BYTES_H_
