// How long the store's wait for a lock may take, as the tests hold it: the
// library gives up after 2000 ms of real time and one pause of at most a
// millisecond. The bounds are wide: the lower one since the monotonic
// clock and the sleeps may round, the upper one since a loaded machine may
// wake the last pause late (a single wake-up, not one per pause: the
// budget is measured, so lateness does not add up).
#ifndef VASK_TESTS_SUPPORT_BUSY_BUDGET_H_
#define VASK_TESTS_SUPPORT_BUSY_BUDGET_H_

#include <chrono>

namespace vasktest {

inline constexpr long long kBusyAtLeastMs = 1500;
inline constexpr long long kBusyAtMostMs = 3000;

// Milliseconds on the monotonic clock since start.
inline long long millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_BUSY_BUDGET_H_
