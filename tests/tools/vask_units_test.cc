// The systemd units of the daily backup: systemd's own checker accepts
// them, the timer fires daily and catches up, and the service backs the
// store up before it checks it, failing when either step fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/program_path.h"
#include "support/temp_support_dir.h"

namespace {

const std::string kService = VASK_BINARY_DIR "/doc/systemd/vask-backup.service";
const std::string kTimer = VASK_SOURCE_DIR "/doc/systemd/vask-backup.timer";
const std::string kVask = VASK_BINARY_DIR "/tools/vask";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> valuesOf(const std::string& text, const std::string& key) {
  std::vector<std::string> values;
  for (const std::string& line : linesOf(text)) {
    if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
  }
  return values;
}

class VaskUnitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kService.c_str(), R_OK) != 0) GTEST_SKIP() << "the tools are not built";
    service_ = vasktest::readFileBytes(kService);
    timer_ = vasktest::readFileBytes(kTimer);
  }
  std::string service_;
  std::string timer_;
};

TEST_F(VaskUnitsTest, TheServiceBacksUpKeepingGenerationsThenChecksAndStopsAtTheFirstFailure) {
  EXPECT_EQ(std::vector<std::string>{"oneshot"}, valuesOf(service_, "Type"));
  const std::vector<std::string> steps = valuesOf(service_, "ExecStart");
  ASSERT_EQ(2u, steps.size()) << service_;
  // Each step is the installed program itself: a leading '-' would let a
  // failure pass unseen.
  for (const std::string& step : steps) EXPECT_EQ('/', step[0]) << step;
  // The backup keeps the number of generations the unit's environment
  // says, seven unless a drop-in says otherwise, and waits out an
  // installer for a while before it fails as busy.
  EXPECT_EQ("/vask backup --keep ${VASK_BACKUP_KEEP} --retry-busy 5",
            steps[0].substr(steps[0].rfind('/', steps[0].find(' '))));
  EXPECT_EQ(std::vector<std::string>{"VASK_BACKUP_KEEP=7"}, valuesOf(service_, "Environment"));
  EXPECT_EQ("/vask check", steps[1].substr(steps[1].rfind('/')));
}

TEST_F(VaskUnitsTest, TheTimerFiresDailyAtARandomMomentAndCatchesUp) {
  EXPECT_EQ(std::vector<std::string>{"daily"}, valuesOf(timer_, "OnCalendar"));
  EXPECT_EQ(std::vector<std::string>{"true"}, valuesOf(timer_, "Persistent"));
  EXPECT_EQ(1u, valuesOf(timer_, "RandomizedDelaySec").size());
  EXPECT_EQ(std::vector<std::string>{"timers.target"}, valuesOf(timer_, "WantedBy"));
}

TEST_F(VaskUnitsTest, SystemdsCheckerAcceptsBothUnits) {
  const std::string analyze = vasktest::programPath("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
  if (access(kVask.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built: " << kVask;
  // The checker wants the program the service starts to exist: the copy
  // names the built one in place of the installed one.
  vasktest::TempSupportDir scratch;
  std::string copy;
  for (const std::string& line : linesOf(service_)) {
    if (line.rfind("ExecStart=", 0) == 0) {
      copy += "ExecStart=" + kVask + line.substr(line.find(' ')) + "\n";
    } else {
      copy += line + "\n";
    }
  }
  const std::string service = scratch.path() + "/vask-backup.service";
  const std::string timer = scratch.path() + "/vask-backup.timer";
  std::ofstream(service) << copy;
  std::ofstream(timer) << timer_;
  vasktest::ProgramRun run = vasktest::runProgram(analyze, {"verify", "--man=no", timer, service});
  EXPECT_EQ(0, run.status) << run.out << run.err;
  // It names what it dislikes on standard error, also when it exits 0.
  EXPECT_EQ("", run.err);
}

}  // namespace
