// Installers that start at the same moment on a machine without a store all
// race to create it; every one of them must get a working session.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_support_dir.h"
#include "vask/vask.h"

namespace {

constexpr int kOpeners = 16;
constexpr int kRounds = 60;

// Each child opens the fresh store once and exits with the result code (or
// 100 when the store it got holds no usable record); codes collects the
// failed ones.
int raceFirstOpen(std::string& codes) {
  vasktest::TempSupportDir support;
  if (!support.prepareStoreFolder()) return -1;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  std::vector<std::unique_ptr<vasktest::Child>> children;
  for (int i = 0; i < kOpeners; ++i) {
    children.push_back(std::make_unique<vasktest::Child>([&pipeFds] {
      close(pipeFds[1]);
      char go;
      (void)!read(pipeFds[0], &go, 1);  // start together
      vaskSession* session = nullptr;
      int rc = vaskOpenSession(&session);
      if (rc == VASK_OK) {
        const char** list = nullptr;
        int listed = vaskGetCollections(session, &list);
        if (listed != VASK_ERR_NOT_FOUND) rc = 100;
        vaskCloseSession(session);
      }
      return rc;
    }));
  }
  close(pipeFds[0]);
  close(pipeFds[1]);  // every reader wakes at once
  int failures = 0;
  for (const auto& child : children) {
    const int status = child->exitStatus();
    if (status < 0) {
      ++failures;
      codes += " killed";
    } else if (status != 0) {
      ++failures;
      codes += " " + std::to_string(status);
    }
  }
  return failures;
}

TEST(FirstOpenRaceTest, EveryInstallerRacingToCreateTheStoreGetsASession) {
  int failures = 0;
  std::string codes;
  for (int round = 0; round < kRounds; ++round) {
    const int failed = raceFirstOpen(codes);
    ASSERT_GE(failed, 0) << "round " << round << " could not be set up";
    failures += failed;
  }
  EXPECT_EQ(0, failures) << "opens that failed, of " << kOpeners * kRounds << "; results:" << codes;
}

}  // namespace
