// The small store the tool's tests show: recorded through the library, as
// an installer records it.
#ifndef VASK_TESTS_TOOLS_SAMPLE_STORE_H_
#define VASK_TESTS_TOOLS_SAMPLE_STORE_H_

#include <gtest/gtest.h>

#include "support/result_codes.h"
#include "vask/vask.h"

namespace vasktest {

// Collections C1 (A, B) and C2 (D, E). B upgrades A, D upgrades B and
// conflicts with X, E requires D. A, B and D are installed in turn, so the
// upgrade record holds A to D and B to D. E stays uninstalled. Super-user
// only: it creates the store.
inline void recordSampleStore() {
  vaskSession* s = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&s));
  ASSERT_VASK_OK(vaskAddCollection(s, "C1", "C1-main"));
  ASSERT_VASK_OK(vaskAddCollection(s, "C2", "C2-main"));
  const char* upgradesA[] = {"A", nullptr};
  const char* upgradesB[] = {"B", nullptr};
  const char* conflictsX[] = {"X", nullptr};
  ASSERT_VASK_OK(vaskAddPayload(s, "C1", "A", "fam", "Alpha", "1.0", "sig-a", nullptr, nullptr));
  ASSERT_VASK_OK(vaskAddPayload(s, "C1", "B", "fam", "Beta", "2.0", "sig-b", nullptr, upgradesA));
  ASSERT_VASK_OK(
      vaskAddPayload(s, "C2", "D", "fam", "Delta", "3.0", "sig-d", conflictsX, upgradesB));
  ASSERT_VASK_OK(vaskAddPayload(s, "C2", "E", "fam", "Echo", "4.0", "sig-e", nullptr, nullptr));
  ASSERT_VASK_OK(vaskAddPayloadConstraint(s, "E", VASK_CONSTRAINT_REQUIRES, "D"));
  ASSERT_VASK_OK(vaskSetInstallState(s, "C1", "A", VASK_STATE_INSTALLED));
  ASSERT_VASK_OK(vaskSetInstallState(s, "C1", "B", VASK_STATE_INSTALLED));
  ASSERT_VASK_OK(vaskSetInstallState(s, "C2", "D", VASK_STATE_INSTALLED));
  ASSERT_VASK_OK(vaskCloseSession(s));
}

}  // namespace vasktest

#endif  // VASK_TESTS_TOOLS_SAMPLE_STORE_H_
