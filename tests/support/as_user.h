// The ordinary user a test's child runs as (see child_process.h), and the
// skip of the cases that only the super-user can run.
#ifndef VASK_TESTS_SUPPORT_AS_USER_H_
#define VASK_TESTS_SUPPORT_AS_USER_H_

#include <string>

namespace vasktest {

constexpr unsigned kNobodyId = 65534;

bool runningAsRoot();

// The text a root-only case is skipped with; names why when it is given.
std::string rootSkipReason(const char* why = nullptr);

}  // namespace vasktest

// Skips the current test unless it runs as the super-user, with the reason
// when one is given: VASK_REQUIRE_ROOT("creates the store's folders").
#define VASK_REQUIRE_ROOT(...)                                                                 \
  do {                                                                                         \
    if (!::vasktest::runningAsRoot()) GTEST_SKIP() << ::vasktest::rootSkipReason(__VA_ARGS__); \
  } while (0)

#endif  // VASK_TESTS_SUPPORT_AS_USER_H_
