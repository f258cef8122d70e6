/*
 * Installs a seccomp filter that makes one system call number return a chosen errno, and reports
 * false on processors other than x86-64 and arm64.
 */
#include "support/failing_syscall.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <iterator>

namespace vasktest {

bool failSystemCall(long number, int error) {
#if defined(__x86_64__)
  constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
  (void)number;
  (void)error;
  return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  // Jump counts are instructions to skip: a matching architecture skips 1, over the first ALLOW,
  // to load the call number; a matching number skips 0 and reaches the ERRNO return, any other
  // skips 1 to the last ALLOW.
  struct sock_filter filter[] = {
      // Another architecture's calls have other numbers: left alone.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  // The kernel refuses an unprivileged filter unless no_new_privs is set first, hence the order
  // below.
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  // Without privileges of its own to gain, any user may filter itself.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#endif
}

}  // namespace vasktest
