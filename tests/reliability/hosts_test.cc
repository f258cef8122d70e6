// Two installer hosts recording payloads at the same time, each through the
// plug-in in its own process: a payload whose command reported success is in
// the store, one whose command met the other's lock is reported as a failure
// in the host's log and exit status and is not in the store. A commit that
// met the other's read is logged; the close then commits what stayed
// pending, and says so when that saved it. Nothing is lost without a word.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "reliability/reliability.h"
#include "support/raw_db.h"
#include "support/temp_support_dir.h"

namespace {

const char kMarker[] = "bafebafebafebafebafebafebafebaf";

std::string hostProgram() { return std::string(VASK_BINARY_DIR) + "/tools/vask-host"; }

// One vask-host run: its requests, and afterwards its output and status.
struct Host {
  std::vector<std::string> payloads;  // recorded in this order
  std::string output;
  int status = -1;

  std::vector<std::string> arguments() const {
    std::vector<std::string> args = {hostProgram()};
    for (size_t i = 0; i < payloads.size(); ++i) {
      if (i > 0) args.push_back("+");
      for (const char* value : {"record", "Coexisting", "Product"}) args.emplace_back(value);
      args.push_back(payloads[i]);
      args.emplace_back("1.0");
      args.emplace_back("sig");
    }
    return args;
  }
  bool logged(const std::string& line) const { return output.find(line) != std::string::npos; }
};

// Starts the host with its output in `log`; the child is owned by the
// returned object.
std::unique_ptr<vasktest::Child> start(const Host& host, const std::string& log) {
  const std::vector<std::string> args = host.arguments();
  return std::make_unique<vasktest::Child>([args, log] {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 126;
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    return 127;
  });
}

std::set<std::string> installedInMarker(const std::string& dbPath) {
  std::set<std::string> out;
  vasktest::RawDb db(dbPath, true);
  if (!db.ok()) return out;
  for (const auto& row : db.rows(std::string("SELECT payloadID, installState FROM "
                                             "tolm_collection_payload WHERE collectionID = '") +
                                 kMarker + "'")) {
    if (row[1] == "2") out.insert(row[0]);
  }
  return out;
}

class HostsTest : public vasktest::PreparedStoreTest {
 protected:
  void SetUp() override {
    if (::access(hostProgram().c_str(), X_OK) != 0) GTEST_SKIP() << "no " << hostProgram();
  }

  // Runs the hosts, the later ones `delayMicros` after the first, and
  // checks every host's word against the store. Counts what happened.
  void runTogether(std::vector<Host>& hosts, long delayMicros) {
    std::vector<std::unique_ptr<vasktest::Child>> children;
    for (size_t i = 0; i < hosts.size(); ++i) {
      if (i == 1 && delayMicros > 0) vasktest::sleepMicros(delayMicros);
      children.push_back(start(hosts[i], support_.path() + "/host" + std::to_string(i) + ".log"));
      ASSERT_TRUE(children.back()->started());
    }
    for (size_t i = 0; i < hosts.size(); ++i) {
      hosts[i].status = children[i]->result();
      hosts[i].output =
          vasktest::readFileBytes(support_.path() + "/host" + std::to_string(i) + ".log");
    }
    const std::set<std::string> stored = installedInMarker(support_.dbPath());
    for (const Host& host : hosts) {
      const bool failureLogged = host.logged("[3 error]");
      // The exit status tells the same as the log.
      EXPECT_EQ(failureLogged ? 1 : 0, host.status) << host.output;
      for (const std::string& payload : host.payloads) {
        // A commit that met the other process's read is logged; the close
        // commits again, and says so when that succeeded.
        const bool commitFailed = host.logged(
            "Failed to commit Zelora Coexistence operation for payload " + payload + ",");
        const bool savedAtClose =
            host.logged("Committed Zelora Coexistence operation for payload " + payload +
                        " as the command was deleted");
        if (commitFailed) ++commitsFailed_;
        if (savedAtClose) ++savedAtClose_;
        const bool committed = !commitFailed || savedAtClose;
        const bool succeeded =
            host.logged("Successfully set payload installState for payload " + payload + "\n") &&
            committed;
        const bool failed =
            !committed || host.logged("Failed to add payload " + payload + " to collection") ||
            host.logged("Failed to add collection " + std::string(kMarker)) ||
            host.logged("Failed to set payload installState for payload " + payload + "\n");
        EXPECT_NE(succeeded, failed) << payload << " neither succeeded nor failed:\n"
                                     << host.output;
        if (succeeded) {
          EXPECT_EQ(1u, stored.count(payload)) << payload << " was reported recorded but is "
                                               << "not in the store:\n"
                                               << host.output;
          ++recorded_;
        } else {
          EXPECT_EQ(0u, stored.count(payload)) << payload << " failed yet is in the store:\n"
                                               << host.output;
          ++refused_;
        }
        if (succeeded) expected_.insert(payload);
      }
    }
    EXPECT_EQ(expected_, stored) << "the store holds payloads no host reported recorded";
  }

  std::set<std::string> expected_;
  int recorded_ = 0;
  int refused_ = 0;
  int commitsFailed_ = 0;
  int savedAtClose_ = 0;
};

TEST_F(HostsTest, TwoHostsAtOnceRecordBothOrReportTheOneThatMetTheLock) {
  const int quickRounds = vasktest::soak() ? 200 : 20;
  const int heldRounds = vasktest::soak() ? 10 : 2;
  // Two hosts started together, one payload each: they meet, wait out each
  // other's short transaction, and both record.
  for (int round = 0; round < quickRounds; ++round) {
    SCOPED_TRACE("quick round " + std::to_string(round));
    std::vector<Host> hosts(2);
    hosts[0].payloads = {"quick-a" + std::to_string(round)};
    hosts[1].payloads = {"quick-b" + std::to_string(round)};
    ASSERT_NO_FATAL_FAILURE(runTogether(hosts, 0));
    if (HasFailure()) return;
  }
  // The first host keeps its lock past two busy timeouts (its second and
  // third commands each wait on its first), so the second host, started
  // meanwhile, waits out its own timeout and must report the failure.
  int crossRefused = 0;
  for (int round = 0; round < heldRounds; ++round) {
    SCOPED_TRACE("held round " + std::to_string(round));
    std::vector<Host> hosts(2);
    const std::string r = std::to_string(round);
    hosts[0].payloads = {"held-a" + r, "held-a2-" + r, "held-a3-" + r};
    hosts[1].payloads = {"held-b" + r};
    ASSERT_NO_FATAL_FAILURE(runTogether(hosts, 300000));
    // The first host's own later commands always meet its first's lock.
    EXPECT_FALSE(hosts[0].logged("Successfully set payload installState for payload held-a2-"))
        << hosts[0].output;
    if (!hosts[1].logged("Successfully set payload installState")) ++crossRefused;
    if (HasFailure()) return;
  }
  EXPECT_GT(crossRefused, 0) << "the second host never met the first's lock";
  EXPECT_GT(recorded_, 0) << "no host ever recorded a payload";
  std::printf(
      "[ figures  ] %d host pairs at once: %d payloads recorded as reported, %d refused "
      "with a logged failure and not recorded (%d by the other process's lock), none "
      "lost; %d commit(s) met the other's read, %d of them saved by the close\n",
      quickRounds + heldRounds, recorded_, refused_, crossRefused, commitsFailed_, savedAtClose_);
}

}  // namespace
