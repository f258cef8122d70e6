// Runs a piece of a test where /proc cannot be seen: directly where the
// machine has none, else (for the super-user) in a mount namespace of its
// own with an empty tmpfs over /proc.
#ifndef VASK_TESTS_SUPPORT_WITHOUT_PROC_H_
#define VASK_TESTS_SUPPORT_WITHOUT_PROC_H_

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace vasktest {

// Exit status of a child that could not hide /proc.
constexpr int kCannotHideProc = 90;

// Called in a forked child, before the piece runs: true when /proc is out
// of sight now. Never undone: the child's namespace goes with it.
inline bool hideProc() {
  if (::access("/proc/self/fd", F_OK) != 0) return true;  // there is none
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,mode=555") !=
          0) {
    return false;
  }
  return ::access("/proc/self/fd", F_OK) != 0;
}

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_WITHOUT_PROC_H_
