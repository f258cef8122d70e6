// Runs a piece of a test in a forked child as an ordinary user, and skips
// the cases that only the super-user can run.
#ifndef VASK_TESTS_SUPPORT_AS_USER_H_
#define VASK_TESTS_SUPPORT_AS_USER_H_

#include <functional>
#include <string>

namespace vasktest {

constexpr unsigned kNobodyId = 65534;

bool runningAsRoot();

// The text a root-only case is skipped with; names why when it is given.
std::string rootSkipReason(const char* why = nullptr);

// Forks; the child drops to uid and gid 65534, runs body and exits with its
// result. Returns the child's exit status, or -1 when it did not exit
// normally (or the drop failed: 125).
int runAsNobody(const std::function<int()>& body);

// As runAsNobody, for a body that runs a built program: the program and the
// library it loads are first copied into a scratch folder that user can
// reach (the checkout may sit where the user cannot enter), and body gets
// the copy's path. The child loads the copied library; the scratch folder
// goes when the child is done. -1 when the copy cannot be made.
int runProgramAsNobody(const std::string& program,
                       const std::function<int(const std::string& copy)>& body);

}  // namespace vasktest

// Skips the current test unless it runs as the super-user, with the reason
// when one is given: VASK_REQUIRE_ROOT("creates the store's folders").
#define VASK_REQUIRE_ROOT(...)                                                                 \
  do {                                                                                         \
    if (!::vasktest::runningAsRoot()) GTEST_SKIP() << ::vasktest::rootSkipReason(__VA_ARGS__); \
  } while (0)

#endif  // VASK_TESTS_SUPPORT_AS_USER_H_
