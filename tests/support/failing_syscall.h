// A system call that fails as the kernel makes it fail, for the process
// that asks: a seccomp filter, which any user may set on itself, answers
// every call of that number with the error, before the kernel runs it.
// Nothing lifts it again, so it is set in a child (runInChild).
#ifndef VASK_TESTS_SUPPORT_FAILING_SYSCALL_H_
#define VASK_TESTS_SUPPORT_FAILING_SYSCALL_H_

namespace vasktest {

// From now on every call `number` (a __NR_* constant) of this process and
// its children fails with `error`. False when the filter cannot be set.
bool failSystemCall(long number, int error);

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_FAILING_SYSCALL_H_
