// The systemd units of the daily backup and of the metrics: systemd's own
// checker accepts them, the backup's timer fires daily and catches up, and
// its service backs the store up before it checks it, failing when either
// step fails; the metrics' service writes node_exporter's file only where
// its folder exists, reading the store as an unprivileged user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
const std::string kMetricsService = VASK_BINARY_DIR "/doc/systemd/vask-metrics.service";
const std::string kMetricsTimer = VASK_SOURCE_DIR "/doc/systemd/vask-metrics.timer";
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
    metricsService_ = vasktest::readFileBytes(kMetricsService);
    metricsTimer_ = vasktest::readFileBytes(kMetricsTimer);
  }
  std::string service_;
  std::string timer_;
  std::string metricsService_;
  std::string metricsTimer_;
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

TEST_F(VaskUnitsTest, TheMetricsReplaceNodeExportersFileAsAnUnprivilegedReader) {
  EXPECT_EQ(std::vector<std::string>{"/var/lib/prometheus/node-exporter"},
            valuesOf(metricsService_, "ConditionPathIsDirectory"));
  const std::vector<std::string> steps = valuesOf(metricsService_, "ExecStart");
  ASSERT_EQ(1u, steps.size()) << metricsService_;
  EXPECT_EQ('/', steps[0][0]) << steps[0];
  EXPECT_EQ("/vask metrics --user nobody --output /var/lib/prometheus/node-exporter/vask.prom",
            steps[0].substr(steps[0].rfind('/', steps[0].find(' '))));
  // The one right kept is the one that gives up the others.
  EXPECT_EQ(std::vector<std::string>{"CAP_SETUID CAP_SETGID"},
            valuesOf(metricsService_, "CapabilityBoundingSet"));
  EXPECT_EQ(std::vector<std::string>{"-/var/lib/prometheus/node-exporter"},
            valuesOf(metricsService_, "ReadWritePaths"));
  EXPECT_EQ(std::vector<std::string>{"timers.target"}, valuesOf(metricsTimer_, "WantedBy"));
  EXPECT_EQ(1u, valuesOf(metricsTimer_, "OnCalendar").size());
}

TEST_F(VaskUnitsTest, SystemdsCheckerAcceptsTheUnits) {
  const std::string analyze = vasktest::programPath("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
  if (access(kVask.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built: " << kVask;
  // The checker wants the program a service starts to exist: the copy
  // names the built one in place of the installed one.
  vasktest::TempSupportDir scratch;
  const auto withBuiltProgram = [](const std::string& unit) {
    std::string copy;
    for (const std::string& line : linesOf(unit)) {
      if (line.rfind("ExecStart=", 0) == 0) {
        copy += "ExecStart=" + kVask + line.substr(line.find(' ')) + "\n";
      } else {
        copy += line + "\n";
      }
    }
    return copy;
  };
  const std::string service = scratch.path() + "/vask-backup.service";
  const std::string timer = scratch.path() + "/vask-backup.timer";
  const std::string metricsService = scratch.path() + "/vask-metrics.service";
  const std::string metricsTimer = scratch.path() + "/vask-metrics.timer";
  vasktest::writeFile(service, withBuiltProgram(service_));
  vasktest::writeFile(timer, timer_);
  vasktest::writeFile(metricsService, withBuiltProgram(metricsService_));
  vasktest::writeFile(metricsTimer, metricsTimer_);
  vasktest::ProgramRun run = vasktest::runProgram(
      analyze, {"verify", "--man=no", timer, service, metricsTimer, metricsService});
  EXPECT_EQ(0, run.status) << run.out << run.err;
  // It names what it dislikes on standard error, also when it exits 0.
  EXPECT_EQ("", run.err);
}

}  // namespace
