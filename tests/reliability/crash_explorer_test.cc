// Power loss at every point of a unit of work. The unit runs once with the
// crash recorder preloaded; from its file-system calls come the states a
// crash may leave (crash_trace.h: at every call each combination of the
// unsynced names and files, then random subsets), and each is checked with
// the library: the store opens, for the super-user and read-only, passes
// integrity_check, and holds (schema objects and rows) every commit that
// returned and no part of one that did not; a backup is the old one or the
// new one, whole; a restore leaves the old store or the restored one, and a
// whole kept copy. Then each sync of the unit fails in turn: the unit must
// fail, and nothing may return after the failure. VASK_CRASH_DEEP=1 (make
// crash-explore) samples many more subsets at each point.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reliability/crash_record_dump.h"
#include "reliability/crash_trace.h"
#include "reliability/reliability.h"
#include "support/as_user.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/folder_names.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/schemas.h"
#include "vask/store_layout.h"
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
  std::string root;
  std::string program;
  std::vector<std::string> args;
  Tree start;
  Tree end;
  std::vector<Record> trace;
  vasktest::ProgramRun run;
};

// Runs the program once with the recorder preloaded on the support folder
// (with one sync failing when failSync is not null); the trace, and how the
// program ended.
std::vector<Record> runRecorded(const std::string& root, const std::string& program,
                                const std::vector<std::string>& args, const char* failSync,
                                vasktest::ProgramRun& run) {
  const std::string trace = root + ".trace";
  vasktest::writeFile(trace, "");
  setenv("VASK_CRASH_ROOT", root.c_str(), 1);
  setenv("VASK_CRASH_TRACE", trace.c_str(), 1);
  if (failSync != nullptr) setenv("VASK_CRASH_FAIL_SYNC", failSync, 1);
  setenv("LD_PRELOAD", kRecorder.c_str(), 1);
  run = vasktest::runProgram(program, args);
  unsetenv("LD_PRELOAD");
  unsetenv("VASK_CRASH_FAIL_SYNC");
  unsetenv("VASK_CRASH_TRACE");
  unsetenv("VASK_CRASH_ROOT");
  std::vector<Record> out = vasktest::readTrace(trace, root);
  unlink(trace.c_str());
  return out;
}

Recording recordUnit(const vasktest::SupportFolder& support, const std::string& program,
                     const std::vector<std::string>& args) {
  Recording out;
  out.root = canonical(support.path());
  out.program = program;
  out.args = args;
  out.start = vasktest::snapshot(out.root);
  out.trace = runRecorded(out.root, program, args, nullptr, out.run);
  out.end = vasktest::snapshot(out.root);
  return out;
}

// Puts the tree back in the recorded folder, whatever is there now.
bool putBack(const Recording& recording, const Tree& tree) {
  for (const std::string& name : vasktest::namesIn(recording.root)) {
    vasktest::removeTree(recording.root + "/" + name);
  }
  return vasktest::materialize(tree, recording.root);
}

// Each sync the unit made fails in turn, with EIO from the system call:
// the unit must fail, and no call it marks as returned may return after
// the failure. Leaves the folder as the recorded run left it.
void failEachSync(const Recording& recording, const char* unit) {
  std::size_t syncs = 0;
  for (const Record& r : recording.trace) syncs += r.op == vasktest::Op::kSync ? 1 : 0;
  int failed = 0;
  for (std::size_t k = 0; k < syncs; ++k) {
    std::string failing = "sync " + std::to_string(k) + " of " + std::to_string(syncs);
    ASSERT_TRUE(putBack(recording, recording.start));
    vasktest::ProgramRun run;
    const std::vector<Record> trace = runRecorded(recording.root, recording.program, recording.args,
                                                  std::to_string(k).c_str(), run);
    const std::size_t at = vasktest::markIndex(trace, "sync-failed");
    if (at == trace.size()) continue;  // this run made fewer syncs
    SCOPED_TRACE(std::string(unit) + ": " + failing + " failing, of " + trace[at].other);
    ++failed;
    EXPECT_NE(0, run.status) << "the unit reported success after a failed sync\n"
                             << run.out << run.err;
    for (std::size_t j = at + 1; j < trace.size(); ++j) {
      if (trace[j].op == vasktest::Op::kMark) {
        ADD_FAILURE() << "\"" << trace[j].path << "\" returned after the failed sync";
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
  ASSERT_TRUE(putBack(recording, recording.end));
  std::printf("[ failing  ] %s: %zu syncs, %d failed in turn, each failed the unit\n", unit, syncs,
              failed);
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
  vasktest::CrashCoverage coverage;
  const std::vector<CrashState> states =
      vasktest::crashStates(recording.start, recording.trace, samples(), true, random, &coverage);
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
  std::printf(
      "[ explored ] %s: %zu records, %zu crash points (%zu sampled, the rest combined every "
      "way), %zu crash states, %d faults\n",
      unit, recording.trace.size(), coverage.points, coverage.sampledPoints, states.size(), faults);
  return static_cast<int>(states.size());
}

// A record without the look-up indexes: the first open commits the schema,
// then the indexes in a transaction of their own, and a crash between the
// two leaves this (sound, only slower; vask optimize adds them).
std::string withoutLookUpIndexes(const std::string& record) {
  std::string out;
  std::size_t at = 0;
  while (at < record.size()) {
    std::size_t end = record.find('\n', at);
    end = end == std::string::npos ? record.size() : end + 1;
    const std::string line = record.substr(at, end - at);
    if (line.rfind("index|vask_lookup_", 0) != 0) out += line;
    at = end;
  }
  return out;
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
  // there whole or not at all, in order. records[k] is the record once k
  // marks are passed; the first `before` of them all stand before the
  // first mark.
  std::string commitsHold(const Recording& recording, const CrashState& state,
                          const std::vector<std::string>& records,
                          const std::vector<const char*>& marks, std::size_t before = 1) {
    const Opened opened = openStore();
    if (!opened.ok) return opened.problem;
    std::size_t passed = 0;
    for (const char* label : marks) {
      if (vasktest::markIndex(recording.trace, label) < state.after) ++passed;
    }
    for (std::size_t k = passed == 0 ? 0 : passed + before - 1; k < records.size(); ++k) {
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
  failEachSync(recording, "session commits");
}

TEST_F(CrashExplorerTest, FirstOpenMakingTheFoldersAndTheFileThenACommit) {
  VASK_REQUIRE_ROOT("only the super-user makes the store's folders");
  const Recording recording = recordUnit(support_, kUnit, {"first-commit", dumps_});
  ASSERT_EQ(0, recording.run.status) << recording.run.err;
  const std::string made = recordOf(recording.start);
  ASSERT_NE(made, withoutLookUpIndexes(made));
  const std::vector<std::string> records = {withoutLookUpIndexes(made), made, dumpOf(dumps_, "t1")};
  EXPECT_GT(explore(recording, "first open",
                    [&](const CrashState& state, const std::string&) {
                      return commitsHold(recording, state, records, {"t1"}, 2);
                    }),
            0);
  failEachSync(recording, "first open");
}

// The first open in a store folder without a file makes the file, the
// schema and the look-up indexes, then closes with nothing to commit: once
// it returned, all of it is there, indexes included.
TEST_F(CrashExplorerTest, FirstOpenThenACloseWithoutACommit) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  const Recording recording = recordUnit(support_, kUnit, {"first-open", dumps_});
  ASSERT_EQ(0, recording.run.status) << recording.run.err;
  const std::string opened = dumpOf(dumps_, "opened");
  ASSERT_NE(std::string::npos, opened.find("vask_lookup_"));
  const std::vector<std::string> records = {withoutLookUpIndexes(opened), opened};
  EXPECT_GT(explore(recording, "first open closed without a commit",
                    [&](const CrashState& state, const std::string&) {
                      return commitsHold(recording, state, records, {"opened"});
                    }),
            0);
  failEachSync(recording, "first open closed without a commit");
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
  failEachSync(recording, "backup");
}

// The schema version the file holds itself, as any open would find it (a
// hot journal rolled back first), before the library raises it.
std::string storedVersion(const std::string& at) {
  vasktest::RawDb db(at + "/Quillon/vask/vask.db");
  if (!db.ok()) return "!cannot open";
  return db.scalar("SELECT value FROM pcd_meta WHERE key = 'schema_version'");
}

// An open raising a store of the first version that has its look-up
// indexes already: the upgrade's commit is the open's last, and once the
// open returned the file holds the new version, not only a file the next
// open would raise again.
TEST_F(CrashExplorerTest, UpgradeOfAStoreThatHasItsIndexes) {
  // The super-user's folders as its opens make them.
  for (const std::string& folder : {support_.root(), support_.storeDir()}) {
    ASSERT_TRUE(mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) << folder;
  }
  {
    vasktest::RawDb raw(support_.dbPath());
    ASSERT_TRUE(raw.ok());
    for (const char** text = gVaskSchema_v1; *text != nullptr; ++text) {
      ASSERT_EQ(SQLITE_OK, raw.exec(*text)) << *text;
    }
    for (const VaskiLookupIndex& index : kVaskiLookupIndexes) {
      ASSERT_EQ(SQLITE_OK, raw.exec(index.statement));
    }
  }
  const Recording recording = recordUnit(support_, kUnit, {"first-open", dumps_});
  ASSERT_EQ(0, recording.run.status) << recording.run.err;
  const std::string opened = dumpOf(dumps_, "opened");
  const std::size_t returned = vasktest::markIndex(recording.trace, "opened");
  const std::string newest = std::to_string(kVaskiNewestSchemaVersion);
  ASSERT_EQ(newest, storedVersion(canonical(support_.path())));
  EXPECT_GT(explore(recording, "upgrade",
                    [&](const CrashState& state, const std::string& at) -> std::string {
                      const std::string stored = storedVersion(at);
                      if (state.after > returned && stored != newest) {
                        return "the open returned, yet the file holds version " + stored;
                      }
                      const Opened reopened = openStore();
                      if (!reopened.ok) return reopened.problem;
                      return reopened.record == opened ? "" : "the upgrade is there in part";
                    }),
            0);
  failEachSync(recording, "upgrade");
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
    failEachSync(recording, ("vask-host " + args[0]).c_str());
  }
}

// vask optimize on a store without its look-up indexes: once it exits 0
// the indexes are there; before, the store is as it was or has them all.
TEST_F(CrashExplorerTest, OptimizeAddingTheLookUpIndexes) {
  VASK_REQUIRE_ROOT("vask optimize changes the store, which only the super-user may do");
  if (access(kVask.c_str(), X_OK) != 0) GTEST_SKIP() << "the tool is not built: " << kVask;
  ASSERT_NO_FATAL_FAILURE(makeStore("base"));
  {
    vasktest::RawDb db(support_.dbPath());
    ASSERT_TRUE(db.ok());
    for (const std::optional<std::string>& name :
         db.column("SELECT name FROM sqlite_master WHERE name LIKE 'vask_lookup_%'")) {
      ASSERT_EQ(SQLITE_OK, db.exec("DROP INDEX " + name.value_or("")));
    }
  }
  const Recording recording = recordUnit(support_, kVask, {"optimize"});
  ASSERT_EQ(0, recording.run.status) << recording.run.out << recording.run.err;
  const std::string old = recordOf(recording.start);
  const std::string optimized = recordOf(recording.end);
  ASSERT_NE(old, optimized);
  EXPECT_GT(explore(recording, "vask optimize",
                    [&](const CrashState& state, const std::string&) -> std::string {
                      const Opened opened = openStore();
                      if (!opened.ok) return opened.problem;
                      if (state.after == recording.trace.size() && opened.record != optimized) {
                        return "vask optimize exited, yet the indexes it added are not there";
                      }
                      if (opened.record != old && opened.record != optimized) {
                        return "the indexes are there in part";
                      }
                      return "";
                    }),
            0);
  failEachSync(recording, "vask optimize");
}

// The super-user's commits sync the store folder through the descriptor
// the open holds: moved away, with another folder put at its name, it is
// still the one synced, and the commit is whole in it.
TEST_F(CrashExplorerTest, CommitSyncsTheHeldFolderNotTheOneAtItsName) {
  VASK_REQUIRE_ROOT("only the super-user's opens hold the store folder");
  ASSERT_NO_FATAL_FAILURE(makeStore("base"));
  const Recording recording = recordUnit(support_, kUnit, {"moved-folder", dumps_});
  ASSERT_EQ(0, recording.run.status) << recording.run.err;
  int heldSyncs = 0;
  for (const Record& r : recording.trace) {
    if (r.op != vasktest::Op::kSync) continue;
    EXPECT_NE("Quillon/vask", r.path) << "a sync went to the folder now at the store's name";
    heldSyncs += r.path == "Quillon/vask.moved" ? 1 : 0;
  }
  EXPECT_GT(heldSyncs, 0);
  // The commit's journal deletion is synced in the held folder before the
  // commit returns.
  const std::size_t committed = vasktest::markIndex(recording.trace, "t1");
  ASSERT_LT(committed, recording.trace.size());
  std::size_t deleted = committed;
  for (std::size_t k = 0; k < committed; ++k) {
    const Record& r = recording.trace[k];
    if (r.op == vasktest::Op::kUnlink && r.path == "Quillon/vask.moved/vask.db-journal")
      deleted = k;
  }
  ASSERT_LT(deleted, committed) << "no journal was deleted in the held folder";
  bool synced = false;
  for (std::size_t k = deleted + 1; k < committed; ++k) {
    const Record& r = recording.trace[k];
    synced = synced || (r.op == vasktest::Op::kSync && r.path == "Quillon/vask.moved");
  }
  EXPECT_TRUE(synced) << "the journal's deletion was not synced before the commit returned";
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
  failEachSync(recording, "open resetting owner and modes");
}

// An open of a store file another user owns: adopted as a copy of root's,
// synced before it is renamed over the file. Every state opens with the
// record as it was, and a sync that fails fails the open.
TEST_F(CrashExplorerTest, AdoptionPutsAWholeCopyInPlace) {
  VASK_REQUIRE_ROOT("adopts a file of another owner");
  ASSERT_NO_FATAL_FAILURE(makeStore("base"));
  const Recording recording = recordUnit(support_, kUnit, {"adopt", dumps_});
  ASSERT_EQ(0, recording.run.status) << recording.run.err;
  struct stat file {};
  ASSERT_EQ(0, stat(support_.dbPath().c_str(), &file));
  EXPECT_EQ(0u, file.st_uid);
  const std::string record = recordOf(recording.start);
  EXPECT_GT(explore(recording, "adoption",
                    [&](const CrashState&, const std::string&) -> std::string {
                      const Opened opened = openStore();
                      if (!opened.ok) return opened.problem;
                      return opened.record == record ? "" : "the adoption changed the record";
                    }),
            0);
  failEachSync(recording, "adoption");
}

// An owner or mode the unit gave an item of the store folder (the folder
// included) and never synced after: a power loss may take it back. Empty
// when there is none.
std::string unsyncedAccess(const std::vector<Record>& trace) {
  for (std::size_t k = 0; k < trace.size(); ++k) {
    const Record& r = trace[k];
    if (r.op != vasktest::Op::kAttr || r.path.rfind("Quillon/vask", 0) != 0) continue;
    bool synced = false;
    for (std::size_t j = k + 1; j < trace.size() && !synced; ++j) {
      synced = trace[j].op == vasktest::Op::kSync && trace[j].inode == r.inode;
    }
    if (!synced) return r.path;
  }
  return std::string();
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
      {"a store file that is no database",
       [](const vasktest::SupportFolder& d) {
         ASSERT_TRUE(vasktest::writeFile(d.dbPath(), std::string(3 * 4096, 'g')));
       },
       {"restore"},
       true},
      {"a missing store folder",
       [](const vasktest::SupportFolder& d) { vasktest::removeTree(d.storeDir()); },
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
    // Owner and mode are durable once it returns: readers are not refused
    // after a power loss.
    EXPECT_EQ("", unsyncedAccess(recording.trace)) << "owner or mode changed after its last sync";
    struct stat file {};
    ASSERT_EQ(0, stat(support.dbPath().c_str(), &file));
    EXPECT_EQ(0u, file.st_uid);
    EXPECT_EQ(80u, file.st_gid);
    EXPECT_EQ(0644u, file.st_mode & 07777);
    struct stat folder {};
    ASSERT_EQ(0, stat(support.storeDir().c_str(), &folder));
    EXPECT_EQ(0755u, folder.st_mode & 07777);
    // A missing store reads as the empty one any open makes.
    const std::string old = recordOf(recording.start);
    const std::string restored = recordOf(vasktest::snapshot(canonical(support.path())));
    ASSERT_NE(old, restored);
    EXPECT_GT(explore(recording, c.name,
                      [&](const CrashState& state, const std::string& at) -> std::string {
                        // A second name of the store file makes root's
                        // opens refuse it.
                        const auto store = state.tree.names.find("Quillon/vask/vask.db");
                        for (const auto& [path, inode] : state.tree.names) {
                          if (store != state.tree.names.end() && path != store->first &&
                              inode == store->second) {
                            return "the store file is also named " + path;
                          }
                        }
                        int kept = 0;
                        int pendingKept = 0;  // named by the next restore
                        for (const auto& [path, inode] : state.tree.names) {
                          const bool pending =
                              path.find("/.vask.db.restore-") != std::string::npos &&
                              path.size() > 5 && path.compare(path.size() - 5, 5, "-kept") == 0;
                          if (!pending && path.find("/vask.db.replaced-") == std::string::npos) {
                            continue;
                          }
                          ++(pending ? pendingKept : kept);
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
                        if (!isOld && c.keeps && kept + pendingKept == 0) {
                          return "the store was replaced, yet no copy of the old one is kept";
                        }
                        return "";
                      }),
              0);
    failEachSync(recording, c.name);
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
