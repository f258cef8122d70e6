// Runs a piece of a test in a forked child as an ordinary user.
#ifndef VASK_TESTS_SUPPORT_AS_USER_H_
#define VASK_TESTS_SUPPORT_AS_USER_H_

#include <functional>

namespace vasktest {

constexpr unsigned kNobodyId = 65534;

bool runningAsRoot();

// Forks; the child drops to uid and gid 65534, runs body and exits with its
// result. Returns the child's exit status, or -1 when it did not exit
// normally (or the drop failed: 125).
int runAsNobody(const std::function<int()>& body);

}  // namespace vasktest

// Skips the current test unless it runs as the super-user.
#define VASK_REQUIRE_ROOT()                                         \
  do {                                                              \
    if (!::vasktest::runningAsRoot()) GTEST_SKIP() << "needs root"; \
  } while (0)

#endif  // VASK_TESTS_SUPPORT_AS_USER_H_
