// Ownership of one POSIX file descriptor, for the programs' own file work.
#ifndef VASK_TOOLS_FILE_DESCRIPTOR_H_
#define VASK_TOOLS_FILE_DESCRIPTOR_H_

#include <unistd.h>

namespace vasktools {

// Owns one file descriptor and closes it on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace vasktools

#endif  // VASK_TOOLS_FILE_DESCRIPTOR_H_
