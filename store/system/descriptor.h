// Ownership of one POSIX file descriptor.
#ifndef VASK_STORE_SYSTEM_DESCRIPTOR_H_
#define VASK_STORE_SYSTEM_DESCRIPTOR_H_

#include <unistd.h>

namespace vaski {

// Owns one file descriptor and closes it on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes the descriptor now and gives close's result (0, or -1 with
  // errno set), for a file whose close must succeed, such as one just
  // written; 0 when none is held. The descriptor is given up either way.
  int close() {
    if (fd_ < 0) return 0;
    const int fd = release();
    return ::close(fd);
  }

 private:
  int fd_;
};

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_DESCRIPTOR_H_
