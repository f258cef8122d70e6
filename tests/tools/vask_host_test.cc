// End to end: vask-host, a separate process that loads libvask with dlopen,
// drives the plug-in's commands against the store of the test's support
// folder, and the test reads the outcome back through sessions of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/busy_budget.h"
#include "support/child_process.h"
#include "support/marker_store.h"
#include "support/program_path.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/vask.h"

namespace {

using vasktest::Rows;

// Every test starts the host as a child process, and all but the link check go through
// HostTest::host, then judge the run by its exit status, its captured output and the rows it left
// behind. Tests that expect writes call prepareStoreFolder first and may seed rows; those that
// expect a refusal before a session is opened skip it and look whether the support root has
// appeared. The statuses told apart are 0 for success, 1 for a failed step or commit, 2 for a bad
// command line, 3 for a library problem, and 19 and 20 for refusals by the factory.
const std::string kHost = VASK_BINARY_DIR "/tools/vask-host";
// The collection that the host's record command adds payloads to. Tests seed a collection of this
// very name to make the command find it already there.
const std::string kMarker = "bafebafebafebafebafebafebafebaf";

// Adds the elapsed time to the status and output of a run, so that a test can tell a waited-out
// lock from an immediate refusal.
struct HostRun : vasktest::ProgramRun {
  std::chrono::milliseconds took{0};
};

// Any failure of stat reads as absence, also a folder that may not be searched or a link that
// points nowhere.
bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Standard output of a program found in PATH (the binary tools that inspect
// files).
std::string outputOf(const std::string& name, const std::vector<std::string>& args) {
  const std::string program = vasktest::programPath(name);
  // A fatal assertion cannot be used in a function that returns a value, so a missing tool is
  // recorded as a failure here and the caller goes on with empty text.
  EXPECT_FALSE(program.empty()) << name << " is not installed";
  return program.empty() ? "" : vasktest::runProgram(program, args).out;
}

class HostTest : public vasktest::StoreTest {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a missing binary is reported
  // once per test and not by each later check.
  void SetUp() override { ASSERT_TRUE(exists(kHost)) << kHost << " is not built"; }

  // Runs vask-host with args; it inherits VASK_SUPPORT_DIR from the fixture.
  HostRun host(const std::vector<std::string>& args) {
    HostRun run;
    const auto start = std::chrono::steady_clock::now();
    // Assigns only the base part of run; the time is filled in by the next statement.
    static_cast<vasktest::ProgramRun&>(run) = vasktest::runProgram(kHost, args);
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return run;
  }

  // Its callers leave the store folder unprepared, so a root folder found after a run is taken as
  // the host's doing.
  bool storeCreated() const { return exists(support_.root()); }
};

// A macro, so that a failure names the line of the test. Both arguments are evaluated again when
// the message is built, so they must be free of side effects.
#define EXPECT_CONTAINS(haystack, needle)                                                       \
  EXPECT_NE(std::string::npos, (haystack).find(needle)) << "missing: " << (needle) << "\nin:\n" \
                                                        << (haystack)

TEST_F(HostTest, HostIsNotLinkedWithTheLibrary) {
  const std::string needed = outputOf("readelf", {"-d", kHost});
  // Proves that readelf gave a dynamic section at all; on empty output the search for libvask
  // below would pass without meaning anything.
  EXPECT_CONTAINS(needed, "(NEEDED)");
  EXPECT_EQ(std::string::npos, needed.find("libvask")) << needed;
  // Nothing of the plug-in is left for the loader to find in the library:
  // the host's copies of what it needs come from the headers.
  const std::string undefined = outputOf("nm", {"-D", "--undefined-only", "-C", kHost});
  // The names are matched as plain parts of the text, which works for C++ symbols because nm
  // demangles them with -C.
  for (const char* name : {"LogAppender", "Tesk", "GetCommandObject", "vask"}) {
    EXPECT_EQ(std::string::npos, undefined.find(name)) << name << " in\n" << undefined;
  }
}

TEST_F(HostTest, RecordedPayloadIsReadBackAndRemoved) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  // The values are family, name, payload id, version and signature, in that order. Each differs
  // from the others, so a swapped pair would show in the fields read back below.
  const HostRun recorded = host({"record", "Zelora", "Zelora Studio", "ZLS-24", "24.1", "sig-1"});
  EXPECT_EQ(0, recorded.status) << recorded.out << recorded.err;
  EXPECT_CONTAINS(recorded.out, "command 1 is TeskVASKWritePayloadDataCommand (index 0)");
  EXPECT_CONTAINS(recorded.out,
                  "[5 detail] Adding Payload ZLS-24 productName Zelora Studio productFamily "
                  "Zelora productVersion 24.1 productSignature sig-1 to collection " +
                      kMarker);
  EXPECT_CONTAINS(recorded.out,
                  "[4 info] Successfully set payload installState for payload ZLS-24");

  {
    vaskSession* session = nullptr;
    ASSERT_VASK_OK(vaskOpenSessionNoCreate(&session));
    VaskPayloadInfo info{};
    ASSERT_VASK_OK(vaskGetPayload(session, "ZLS-24", &info));
    EXPECT_STREQ("Zelora", info.productFamily);
    EXPECT_STREQ("Zelora Studio", info.productName);
    EXPECT_STREQ("24.1", info.version);
    EXPECT_STREQ("sig-1", info.signature);
    const char** holders = nullptr;
    ASSERT_VASK_OK(vaskGetPayloadCollections(session, VASK_STATE_INSTALLED, "ZLS-24", &holders));
    // The list ends with a null pointer: one entry and then null means that the marker collection
    // is the only holder.
    ASSERT_NE(nullptr, holders[0]);
    EXPECT_EQ(kMarker, holders[0]);
    EXPECT_EQ(nullptr, holders[1]);
    // Closed before the next run, so that the remove does not share the store with an open session
    // of the test.
    vaskCloseSession(session);
  }

  const HostRun removed = host({"remove", "ZLS-24"});
  EXPECT_EQ(0, removed.status) << removed.out << removed.err;
  EXPECT_CONTAINS(removed.out, "[4 info] Successfully removed the QuillonCode ZLS-24");
  EXPECT_CONTAINS(removed.out, "[4 info] Successfully removed the marker collection");
  EXPECT_TRUE(vasktest::payloadsIn(support_.dbPath()).empty());
  EXPECT_TRUE(vasktest::collectionsIn(support_.dbPath()).empty());
}

TEST_F(HostTest, RollbackOptionLeavesNothingBehind) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  const HostRun run = host({"--rollback", "record", "F", "N", "P1", "V", "S"});
  EXPECT_EQ(0, run.status) << run.out << run.err;
  // Empty tables alone would also fit a run that never recorded anything; this line shows that the
  // command ran and was undone.
  EXPECT_CONTAINS(run.out, "[5 detail] Rolling back Zelora Coexistence operation for payload P1");
  EXPECT_TRUE(vasktest::payloadsIn(support_.dbPath()).empty());
  EXPECT_TRUE(vasktest::collectionsIn(support_.dbPath()).empty());
}

TEST_F(HostTest, CommandsDeletedUnfinishedKeepTheirWrites) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  const HostRun run = host({"--no-finish", "record", "F", "N", "P1", "V", "S"});
  EXPECT_EQ(0, run.status) << run.out << run.err;
  // A row is collection, payload and state, where 2 marks an installed link. Skipping the finish
  // step thus still leaves the write committed.
  EXPECT_EQ((Rows{{kMarker, "P1", "2"}}), vasktest::linksIn(support_.dbPath()));
}

TEST_F(HostTest, FactoryRefusalsAreToldApart) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // Status 19 answers an index without a command, 20 a wrong number of values. Record is index 0
  // and takes five values, so the cases with four and with six values test both sides of that
  // count.
  const Case cases[] = {
      {"index past the table", {"raw", "2"}, 19, "factory result 19"},
      {"largest index", {"raw", "4294967295", "x"}, 19, "factory result 19"},
      {"record with four values", {"record", "F", "N", "P", "V"}, 20, "factory result 20"},
      {"raw write with six values",
       {"raw", "0", "a", "b", "c", "d", "e", "f"},
       20,
       "factory result 20"},
      {"remove without a value", {"remove"}, 20, "factory result 20"},
  };
  for (const auto& c : cases) {
    const HostRun run = host(c.args);
    EXPECT_EQ(c.status, run.status) << c.name << "\n" << run.out << run.err;
    EXPECT_CONTAINS(run.err, c.message);
    // Checked after each run, so that the case which first created the folder is the one named.
    EXPECT_FALSE(storeCreated()) << c.name << ": no session may be opened";
  }
}

TEST_F(HostTest, RefusedRequestDeletesTheCommandsMadeBefore) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  const HostRun run = host({"record", "F", "N", "P1", "V", "S", "+", "raw", "7"});
  // The first request is valid, yet the run ends with the refusal of the second: all commands are
  // made before the first is performed, which the missing "performing" line confirms.
  EXPECT_EQ(19, run.status) << run.out << run.err;
  EXPECT_EQ(std::string::npos, run.out.find("performing")) << run.out;
  EXPECT_TRUE(vasktest::payloadsIn(support_.dbPath()).empty());
}

TEST_F(HostTest, CommandLineAndLibraryProblems) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  // The "--" ends the options, so that "-1" is judged as an index and not as an option. The last
  // case names a library that can be loaded but lacks the plug-in's entry point, which must end
  // like a missing library.
  const Case cases[] = {
      {"unknown request", {"frob"}, 2},
      {"raw without an index", {"raw"}, 2},
      {"raw with a negative index", {"--", "raw", "-1"}, 2},
      {"empty request", {"record", "F", "N", "P", "V", "S", "+"}, 2},
      {"no request", {}, 2},
      {"library missing", {"--library", "/nonexistent/libvask.so.1", "raw", "0"}, 3},
      {"library without the entry", {"--library", "libsqlite3.so.0", "raw", "0"}, 3},
  };
  for (const auto& c : cases) {
    const HostRun run = host(c.args);
    EXPECT_EQ(c.status, run.status) << c.name << "\n" << run.out << run.err;
  }
  EXPECT_FALSE(storeCreated());
}

TEST_F(HostTest, SecondCommandMeetsTheFirstsWriteLock) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  // Both commands are performed before either is committed.
  const HostRun run =
      host({"record", "F", "N", "P1", "V", "S", "+", "record", "F", "N", "P2", "V", "S"});
  EXPECT_EQ(1, run.status) << run.out << run.err;
  EXPECT_CONTAINS(run.out, "[4 info] Successfully set payload installState for payload P1");
  EXPECT_CONTAINS(run.out, "[3 error] Failed to add collection " + kMarker);
  // Only a lower bound is checked, so a slow machine cannot fail the test. The first command holds
  // the write lock uncommitted, and the second waits for it in vain within the same process.
  EXPECT_GE(run.took.count(), vasktest::kBusyAtLeastMs)
      << "the busy timeout of 2000 ms was not waited out";
  // The failure of the second command does not undo the first: P1 is committed although the run
  // exits with 1.
  EXPECT_EQ((Rows{{kMarker, "P1", "2"}}), vasktest::linksIn(support_.dbPath()));
}

TEST_F(HostTest, SecondCommandFailsToAddItsPayloadToAnExistingCollection) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  // With the collection already stored, the second command gets past the step that fails in the
  // test above and is stopped one step later, at its payload.
  vasktest::StoreSeeder().collection(kMarker);
  const HostRun run =
      host({"record", "F", "N", "P1", "V", "S", "+", "record", "F", "N", "P2", "V", "S"});
  EXPECT_EQ(1, run.status) << run.out << run.err;
  EXPECT_CONTAINS(run.out, "[3 error] Failed to add payload P2 to collection " + kMarker);
  EXPECT_EQ((Rows{{kMarker, "P1", "2"}}), vasktest::linksIn(support_.dbPath()));
}

// The plug-in's failure line names no cause; the host's line under it does,
// by the result code's name and in SQLite's words.
TEST_F(HostTest, AFailedStepIsFollowedByItsCause) {
  VASK_REQUIRE_ROOT("runs the program as another user");
  ASSERT_TRUE(support_.prepareStoreFolder());
  vasktest::StoreSeeder().collection(kMarker);
  const Rows before = vasktest::storeSnapshot(support_.dbPath());
  // The super-user's store, which another user may read but not write.
  const vasktest::ProgramRun run =
      vasktest::runProgram(kHost, {"record", "F", "N", "P1", "V", "S"}, vasktest::RunAs::kNobody);
  EXPECT_EQ(1, run.status) << run.out << run.err;
  // One search text spans both lines, so it matches only if the cause stands directly under the
  // failure. It stops at the opening quote; the next check takes the closing words of SQLite's
  // message.
  EXPECT_CONTAINS(run.out, "  [3 error] Failed to add payload P1 to collection " + kMarker +
                               "\n  vask-host: the cause: VASK_ERR_ACCESS (access refused): "
                               "SQLite logged \"");
  EXPECT_CONTAINS(run.out, "attempt to write a readonly database\"\n");
  // Lines of its own: the plug-in's count is as before.
  EXPECT_CONTAINS(run.out, "1 command(s), 3 log line(s), 1 failure(s)");
  EXPECT_EQ(before, vasktest::storeSnapshot(support_.dbPath()));
}

TEST_F(HostTest, CommitMeetingAReaderIsCountedAsAFailure) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  // Gives the reader a store to open before the host has run, and the snapshot a row to compare.
  vasktest::StoreSeeder().collection("other");
  const Rows before = vasktest::storeSnapshot(support_.dbPath());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* counts;  // the commit, then the close's commit of what stayed pending
  };
  // Finishing the command tries a commit of its own before the one at close, hence one log line
  // and one failure more than in the unfinished case.
  const Case cases[] = {
      {"committed",
       {"record", "F", "N", "P1", "V", "S"},
       "1 command(s), 5 log line(s), 2 failure(s)"},
      {"deleted unfinished",
       {"--no-finish", "record", "F", "N", "P1", "V", "S"},
       "1 command(s), 4 log line(s), 1 failure(s)"},
  };
  for (const Case& c : cases) {
    HostRun run;
    {
      // Any user who can read the store can hold a read transaction on it.
      vasktest::RawDb reader(support_.dbPath(), true);
      // BEGIN alone takes no lock; the SELECT takes the shared one, and the open transaction keeps
      // it. A writer can still prepare its changes beside it but cannot commit them, so the
      // payload steps succeed and only the commit fails.
      ASSERT_EQ(SQLITE_OK, reader.exec("BEGIN; SELECT count(*) FROM tolm_payload;"));
      run = host(c.args);
      reader.exec("ROLLBACK");
    }
    EXPECT_EQ(1, run.status) << c.name << "\n" << run.out << run.err;
    EXPECT_CONTAINS(run.out, "[4 info] Successfully set payload installState for payload P1");
    EXPECT_CONTAINS(run.out,
                    "[3 error] Failed to commit Zelora Coexistence operation for payload P1, the "
                    "store is busy (vask result 14)");
    EXPECT_CONTAINS(run.out, c.counts);
    EXPECT_EQ(before, vasktest::storeSnapshot(support_.dbPath())) << c.name;
  }
}

TEST_F(HostTest, FailedRemoveLeavesThePayloadMarkedUninstalled) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  // M1 upgraded A, which is still installed elsewhere: removing M1 would
  // take A with it, which the store refuses.
  vasktest::StoreSeeder().collection("old").payload("old", "A").state("old", "A", 2);
  // The last argument lists what M1 upgrades, which ties A to M1 although A is linked to another
  // collection.
  vasktest::StoreSeeder()
      .collection(kMarker)
      .payload(kMarker, "M1", {}, {"A"})
      .state(kMarker, "M1", 2);
  const Rows before = vasktest::storeSnapshot(support_.dbPath());
  const HostRun run = host({"remove", "M1"});
  EXPECT_EQ(1, run.status) << run.out << run.err;
  EXPECT_CONTAINS(run.out, "[3 error] Failed to remove the QuillonCode M1");
  EXPECT_CONTAINS(run.out, "1 failure(s)");
  // The state change before the failed step stays, and the close commits it.
  EXPECT_EQ((Rows{{kMarker, "M1", "0"}, {"old", "A", "2"}}), vasktest::linksIn(support_.dbPath()));
  EXPECT_EQ(vasktest::payloadsIn(support_.dbPath()).size(), 2u);
}

}  // namespace
