// Which process a session belongs to. A child of fork inherits every
// session of its parent, connection, journal and all, but none of the
// parent's locks: whatever it did with them would be done behind the
// opener's back.
#ifndef VASK_STORE_SYSTEM_OPENING_PROCESS_H_
#define VASK_STORE_SYSTEM_OPENING_PROCESS_H_

#include <sys/types.h>

#include <cstdint>

namespace vaski {

class OpeningProcess {
 public:
  // The calling process, as a session opened now records it.
  OpeningProcess() noexcept;

  // True in the process that made it, told by a count of forks: cheap
  // enough for every call.
  bool isCurrent() const noexcept;
  // The same, also asking the system for the process id: it holds also
  // after a child made without fork's handlers (a raw clone).
  bool isCurrentProcess() const noexcept;

 private:
  std::uint64_t forks_;
  pid_t pid_;
};

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_OPENING_PROCESS_H_
