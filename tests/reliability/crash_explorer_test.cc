// Power loss at every point of a unit of work. The unit runs once with the
// crash recorder preloaded; from its file-system calls come the states a
// crash may leave (crash_trace.h), and each is checked with the library:
// the store opens, for the super-user and read-only, passes
// integrity_check, and holds every commit that returned and no part of one
// that did not; a backup is the old one or the new one, whole; a restore
// leaves the old store or the restored one, and a whole kept copy.
// Every recorded call is a crash point; VASK_CRASH_DEEP=1 (make
// crash-explore) samples many more states at each. Found so far, and fixed: a commit lost because
// the deletion of its journal was never synced (the journal came back and
// rolled it back), and the store lost with the folders the first open made.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "reliability/crash_record_dump.h"
#include "reliability/crash_trace.h"
#include "reliability/reliability.h"
#include "support/as_user.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/vask.h"

namespace {

using vasktest::CrashState;
using vasktest::Record;
using vasktest::Tree;

const std::string kRecorder = VASK_CRASH_RECORDER;
const std::string kUnit = VASK_CRASH_UNIT;
const std::string kVask = VASK_BINARY_DIR "/tools/vask";

bool deep() {
  const char* value = std::getenv("VASK_CRASH_DEEP");
  return vasktest::soak() || (value != nullptr && *value != '\0' && std::string(value) != "0");
}

int samples() { return deep() ? 48 : 2; }

std::string canonical(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string out = resolved != nullptr ? resolved : path;
  free(resolved);
  return out;
}

struct Recording {
  Tree start;
  std::vector<Record> trace;
  vasktest::ProgramRun run;
};

// Runs the program with the recorder preloaded on the support folder.
Recording recordUnit(const vasktest::SupportFolder& support, const std::string& program,
                     const std::vector<std::string>& args) {
  Recording out;
  const std::string root = canonical(support.path());
  out.start = vasktest::snapshot(root);
  const std::string trace = root + ".trace";
  vasktest::writeFile(trace, "");
  setenv("VASK_CRASH_ROOT", root.c_str(), 1);
  setenv("VASK_CRASH_TRACE", trace.c_str(), 1);
  setenv("LD_PRELOAD", kRecorder.c_str(), 1);
  out.run = vasktest::runProgram(program, args);
  unsetenv("LD_PRELOAD");
  unsetenv("VASK_CRASH_TRACE");
  unsetenv("VASK_CRASH_ROOT");
  out.trace = vasktest::readTrace(trace, root);
  unlink(trace.c_str());
  return out;
}

// What a state's store holds, through the library: its record, or the
// reason it is no usable store.
struct Opened {
  bool ok = false;
  std::string record;
  std::string problem;
};

Opened openStore() {
  Opened out;
  vaskSession* session = nullptr;
  int rc = vaskOpenSession(&session);
  if (rc != VASK_OK) {
    out.problem = "vaskOpenSession gave " + vasktest::resultName(rc);
    return out;
  }
  const std::string integrity = vasktest::integrityCheck(vaskSessionDatabase(session));
  out.record = vasktest::recordDump(vaskSessionDatabase(session));
  rc = vaskCloseSession(session);
  if (integrity != "ok") {
    out.problem = "integrity_check: " + integrity;
    return out;
  }
  if (rc != VASK_OK) {
    out.problem = "vaskCloseSession gave " + vasktest::resultName(rc);
    return out;
  }
  session = nullptr;
  rc = vaskOpenSessionReadOnly(&session);
  if (rc != VASK_OK) {
    out.problem = "vaskOpenSessionReadOnly gave " + vasktest::resultName(rc);
    return out;
  }
  vaskCloseSession(session);
  out.ok = true;
  return out;
}

// The record of a tree, as the library reads it.
std::string recordOf(const Tree& tree) {
  vasktest::SupportFolder at;
  if (!vasktest::materialize(tree, at.path())) return "!cannot materialize";
  const Opened opened = openStore();
  return opened.ok ? opened.record : "!" + opened.problem;
}

// Checks every crash state of a recording; `check` answers an empty text
// when the state is sound, else what is wrong. Returns the states checked.
int explore(const Recording& recording, const char* unit,
            const std::function<std::string(const CrashState&, const std::string&)>& check) {
  std::mt19937_64 random(vasktest::seed(unit));
  const std::vector<CrashState> states =
      vasktest::crashStates(recording.start, recording.trace, samples(), true, random);
  int faults = 0;
  for (const CrashState& state : states) {
    vasktest::SupportFolder at;
    if (!vasktest::materialize(state.tree, at.path())) {
      ADD_FAILURE() << unit << ": a state cannot be written";
      return 0;
    }
    const std::string wrong = check(state, at.path());
    if (!wrong.empty() && ++faults <= 5) {
      ADD_FAILURE() << unit << ": crash after record " << state.after << " of "
                    << recording.trace.size() << " (" << state.how << "): " << wrong;
    }
  }
  std::printf("[ explored ] %s: %zu records, %zu crash states, %d faults\n", unit,
              recording.trace.size(), states.size(), faults);
  return static_cast<int>(states.size());
}

std::string dumpOf(const std::string& folder, const char* label) {
  return vasktest::readFileBytes(folder + "/" + label);
}

class CrashExplorerTest : public vasktest::StoreTest {
 protected:
  void SetUp() override {
    if (access(kRecorder.c_str(), R_OK) != 0) GTEST_SKIP() << "no recorder: " << kRecorder;
    dumps_ = support_.path() + "-dumps";
    ASSERT_EQ(0, mkdir(dumps_.c_str(), 0755));
  }
  void TearDown() override { vasktest::removeTree(dumps_); }

  // A store made and closed before the recording starts.
  void makeStore(const char* collection) {
    ASSERT_TRUE(support_.prepareStoreFolder());
    vaskSession* session = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&session));
    ASSERT_VASK_OK(vaskAddCollection(session, collection, "main"));
    ASSERT_VASK_OK(vaskCloseSession(session));
  }

  // Each commit that returned is there whole; one that had not may be
  // there whole or not at all, in order.
  std::string commitsHold(const Recording& recording, const CrashState& state,
                          const std::vector<std::string>& records,
                          const std::vector<const char*>& marks) {
    const Opened opened = openStore();
    if (!opened.ok) return opened.problem;
    std::size_t passed = 0;
    for (const char* label : marks) {
      if (vasktest::markIndex(recording.trace, label) < state.after) ++passed;
    }
    for (std::size_t k = passed; k < records.size(); ++k) {
      if (opened.record == records[k]) return "";
    }
    return passed == 0 ? "the record is not one the unit passed through"
                       : "a commit that returned is missing, or one is there in part";
  }

  std::string dumps_;
};

TEST_F(CrashExplorerTest, SessionCommitsOfRecordsInstallsAndRemovals) {
  ASSERT_NO_FATAL_FAILURE(makeStore("base"));
  const Recording recording = recordUnit(support_, kUnit, {"session", dumps_});
  ASSERT_EQ(0, recording.run.status) << recording.run.err;
  const std::vector<std::string> records = {recordOf(recording.start), dumpOf(dumps_, "t1"),
                                            dumpOf(dumps_, "t2"), dumpOf(dumps_, "t3")};
  EXPECT_GT(explore(recording, "session commits",
                    [&](const CrashState& state, const std::string&) {
                      return commitsHold(recording, state, records, {"t1", "t2", "t3"});
                    }),
            0);
}

TEST_F(CrashExplorerTest, FirstOpenMakingTheFoldersAndTheFileThenACommit) {
  VASK_REQUIRE_ROOT("only the super-user makes the store's folders");
  const Recording recording = recordUnit(support_, kUnit, {"first-commit", dumps_});
  ASSERT_EQ(0, recording.run.status) << recording.run.err;
  const std::vector<std::string> records = {recordOf(recording.start), dumpOf(dumps_, "t1")};
  EXPECT_GT(explore(recording, "first open",
                    [&](const CrashState& state, const std::string&) {
                      return commitsHold(recording, state, records, {"t1"});
                    }),
            0);
}

TEST_F(CrashExplorerTest, BackupIsThePreviousOneOrTheNewOneWhole) {
  ASSERT_NO_FATAL_FAILURE(makeStore("first"));
  ASSERT_TRUE(support_.prepareBackupFolder());
  ASSERT_VASK_OK(vaskBackup());
  const std::string previous = vasktest::readFileBytes(support_.backupPath());
  ASSERT_NO_FATAL_FAILURE(makeStore("second"));
  const Recording recording = recordUnit(support_, kUnit, {"backup", dumps_});
  ASSERT_EQ(0, recording.run.status) << recording.run.err;
  const std::string fresh = vasktest::readFileBytes(support_.backupPath());
  ASSERT_NE(previous, fresh);
  const std::string store = recordOf(recording.start);
  const std::size_t returned = vasktest::markIndex(recording.trace, "backup");
  EXPECT_GT(explore(recording, "backup",
                    [&](const CrashState& state, const std::string& at) -> std::string {
                      const std::string backup =
                          vasktest::readFileBytes(at + "/Quillon/backup/vask.db");
                      if (backup != fresh && backup != previous) {
                        return "the backup is neither the previous one nor the new one";
                      }
                      if (state.after > returned && backup != fresh) {
                        return "vaskBackup returned, yet the backup is the previous one";
                      }
                      const Opened opened = openStore();
                      if (!opened.ok) return opened.problem;
                      return opened.record == store ? "" : "the backup changed the store";
                    }),
            0);
}

const std::string kHost = VASK_BINARY_DIR "/tools/vask-host";

// The plug-in's write and remove, each a process of the reference host:
// once it has exited the record is the new one, before it the old or the
// new one.
TEST_F(CrashExplorerTest, PluginWriteAndRemoveThroughTheHost) {
  if (access(kHost.c_str(), X_OK) != 0) GTEST_SKIP() << "the host is not built: " << kHost;
  ASSERT_NO_FATAL_FAILURE(makeStore("base"));
  const std::vector<std::vector<std::string>> runs = {
      {"record", "Zelora", "Zelora Studio", "ZLS-24", "24.1", "sig-1"}, {"remove", "ZLS-24"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    const Recording recording = recordUnit(support_, kHost, args);
    ASSERT_EQ(0, recording.run.status) << recording.run.out << recording.run.err;
    const std::string old = recordOf(recording.start);
    const std::string changed = recordOf(vasktest::snapshot(canonical(support_.path())));
    ASSERT_NE(old, changed);
    EXPECT_GT(explore(recording, ("vask-host " + args[0]).c_str(),
                      [&](const CrashState& state, const std::string&) -> std::string {
                        const Opened opened = openStore();
                        if (!opened.ok) return opened.problem;
                        if (state.after == recording.trace.size() && opened.record != changed) {
                          return "the host finished, yet its change is not in the store";
                        }
                        if (opened.record != old && opened.record != changed) {
                          return "the host's change is there in part";
                        }
                        return "";
                      }),
              0);
  }
}

// An open by the super-user of a store whose owner and modes were changed:
// it resets them and loads nothing; every state opens with the record as
// it was.
TEST_F(CrashExplorerTest, OpenResettingOwnerAndModes) {
  VASK_REQUIRE_ROOT("resets owner and modes");
  ASSERT_NO_FATAL_FAILURE(makeStore("base"));
  ASSERT_EQ(0, chown(support_.dbPath().c_str(), vasktest::kNobodyId, vasktest::kNobodyId));
  ASSERT_EQ(0, chmod(support_.dbPath().c_str(), 0666));
  ASSERT_EQ(0, chmod(support_.storeDir().c_str(), 0777));
  const Recording recording = recordUnit(support_, kUnit, {"open", dumps_});
  ASSERT_EQ(0, recording.run.status) << recording.run.err;
  struct stat file {};
  ASSERT_EQ(0, stat(support_.dbPath().c_str(), &file));
  EXPECT_EQ(0u, file.st_uid);
  EXPECT_EQ(0644u, file.st_mode & 07777);
  const std::string record = recordOf(recording.start);
  EXPECT_GT(explore(recording, "open resetting owner and modes",
                    [&](const CrashState&, const std::string&) -> std::string {
                      const Opened opened = openStore();
                      if (!opened.ok) return opened.problem;
                      return opened.record == record ? "" : "the open changed the record";
                    }),
            0);
}

// The store's bytes with one page past the first overwritten: SQLite opens
// them, integrity_check fails.
void damage(const std::string& path) {
  std::string bytes = vasktest::readFileBytes(path);
  ASSERT_GT(bytes.size(), 3u * 4096);
  bytes.replace(2 * 4096, 4096, 4096, '\xff');
  ASSERT_TRUE(vasktest::writeFile(path, bytes));
}

TEST_F(CrashExplorerTest, RestoreLeavesTheOldStoreOrTheRestoredOneAndAWholeKeptCopy) {
  VASK_REQUIRE_ROOT("restores, which only the super-user may do");
  struct Case {
    const char* name;
    std::function<void(const vasktest::SupportFolder&)> spoil;
    std::vector<std::string> args;
    bool keeps;  // whether the replaced file is kept
  };
  const std::vector<Case> cases = {
      {"a sound store, --force",
       [](const vasktest::SupportFolder&) {},
       {"restore", "--force"},
       true},
      {"a damaged store",
       [](const vasktest::SupportFolder& d) { damage(d.dbPath()); },
       {"restore"},
       true},
      {"a missing store",
       [](const vasktest::SupportFolder& d) { unlink(d.dbPath().c_str()); },
       {"restore"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vasktest::TempSupportDir support;
    ASSERT_NO_FATAL_FAILURE(makeStore("backed-up"));
    ASSERT_VASK_OK(vaskBackup());
    ASSERT_NO_FATAL_FAILURE(makeStore("later"));
    const std::string keptRecord = recordOf(vasktest::snapshot(canonical(support.path())));
    ASSERT_NO_FATAL_FAILURE(c.spoil(support));
    const std::string oldBytes = vasktest::readFileBytes(support.dbPath());
    const Recording recording = recordUnit(support, kVask, c.args);
    ASSERT_EQ(0, recording.run.status) << recording.run.err;
    // A missing store reads as the empty one any open makes.
    const std::string old = recordOf(recording.start);
    const std::string restored = recordOf(vasktest::snapshot(canonical(support.path())));
    ASSERT_NE(old, restored);
    EXPECT_GT(explore(recording, c.name,
                      [&](const CrashState& state, const std::string& at) -> std::string {
                        int kept = 0;
                        for (const auto& [path, inode] : state.tree.names) {
                          if (path.find("/vask.db.replaced-") == std::string::npos) continue;
                          ++kept;
                          if (vasktest::readFileBytes(at + "/" + path) == oldBytes) continue;
                          vasktest::RawDb copy(at + "/" + path, true);
                          if (!copy.ok() || copy.scalar("PRAGMA integrity_check") != "ok" ||
                              vasktest::recordDump(copy.handle()) != keptRecord) {
                            return "the kept copy " + path + " is not the old store whole";
                          }
                        }
                        // A damaged store left as it was fails its own check.
                        const bool untouched =
                            vasktest::readFileBytes(at + "/Quillon/vask/vask.db") == oldBytes;
                        const Opened opened = openStore();
                        const bool isOld = untouched || (opened.ok && opened.record == old);
                        if (!isOld && !opened.ok) return opened.problem;
                        if (state.after == recording.trace.size() &&
                            (isOld || kept != (c.keeps ? 1 : 0))) {
                          return "the restore returned, yet the store is not the restored one "
                                 "with its kept copy";
                        }
                        if (!isOld && opened.record != restored) {
                          return "the store is neither the old one nor the restored one";
                        }
                        if (isOld && kept != 0)
                          return "a copy was kept although nothing was replaced";
                        return "";
                      }),
              0);
  }
}

}  // namespace

// vask backup run by the super-user: the backup is the previous one or the
// new one whole, every generation there is a whole copy of a backup, and
// once the program has exited the new backup is also the newest
// generation.
TEST_F(CrashExplorerTest, GenerationIsAWholeBackupOrAbsent) {
  VASK_REQUIRE_ROOT("keeps generations in the store folder, which is the super-user's");
  ASSERT_NO_FATAL_FAILURE(makeStore("first"));
  ASSERT_VASK_OK(vaskBackup());
  const std::string previous = vasktest::readFileBytes(support_.backupPath());
  ASSERT_NO_FATAL_FAILURE(makeStore("second"));
  const Recording recording = recordUnit(support_, kVask, {"backup"});
  ASSERT_EQ(0, recording.run.status) << recording.run.err;
  const std::string fresh = vasktest::readFileBytes(support_.backupPath());
  ASSERT_NE(previous, fresh);
  const std::string generations = "Quillon/vask/generations/vask.db.";
  EXPECT_GT(explore(recording, "generation",
                    [&](const CrashState& state, const std::string& at) -> std::string {
                      const std::string backup =
                          vasktest::readFileBytes(at + "/Quillon/backup/vask.db");
                      if (backup != fresh && backup != previous) {
                        return "the backup is neither the previous one nor the new one";
                      }
                      int kept = 0;
                      for (const auto& [path, inode] : state.tree.names) {
                        if (path.find(generations) == std::string::npos) continue;
                        ++kept;
                        if (vasktest::readFileBytes(at + "/" + path) != fresh) {
                          return "the generation " + path + " is not the new backup whole";
                        }
                      }
                      if (state.after == recording.trace.size() && kept != 1) {
                        return "vask backup returned, yet no generation holds the backup";
                      }
                      return "";
                    }),
            0);
}
