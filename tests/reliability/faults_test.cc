// Failing disks under the store: injected I/O errors and a full disk while
// writing and committing. Every call answers with a result code, the file
// stays sound, what was committed before stays, and the transaction that met
// the fault is there whole or not at all.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "reliability/reliability.h"
#include "store/interface/session.h"
#include "support/as_user.h"
#include "support/file_bytes.h"
#include "support/raw_db.h"
#include "support/record_session.h"
#include "support/result_codes.h"
#include "support/schema_facts.h"
#include "support/temp_support_dir.h"
#include "support/unit_of_work.h"
#include "vask/vask.h"

namespace {

// ---- Fault injection -------------------------------------------------------

enum FaultKind { kWrite = 1, kSync = 2, kRead = 4, kUnlink = 8, kOpen = 16 };

struct FaultPlan {
  int kinds = 0;        // which calls may fail
  long failAt = -1;     // the first failing call among them, counted from 0
  bool sticky = false;  // every later call fails too (a disk that stays bad)
  int error = EIO;
};

FaultPlan gPlan;
long gCalls = 0;     // calls of the planned kinds since arming
long gInjected = 0;  // of them, failed on purpose

bool injectFault(int kind) {
  if ((gPlan.kinds & kind) == 0) return false;
  const long call = gCalls++;
  if (call == gPlan.failAt || (gPlan.sticky && gPlan.failAt >= 0 && call > gPlan.failAt)) {
    ++gInjected;
    errno = gPlan.error;
    return true;
  }
  return false;
}

using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using UnlinkFn = int (*)(const char*);
using OpenFn = int (*)(const char*, int, int);

struct Originals {
  sqlite3_syscall_ptr write = nullptr, pwrite = nullptr, pwrite64 = nullptr, read = nullptr,
                      pread = nullptr, pread64 = nullptr, unlink = nullptr, open = nullptr;
} gOriginal;

ssize_t faultyWrite(int fd, const void* data, size_t size) {
  if (injectFault(kWrite)) return -1;
  return reinterpret_cast<WriteFn>(gOriginal.write)(fd, data, size);
}
ssize_t faultyPwrite(int fd, const void* data, size_t size, off_t offset) {
  if (injectFault(kWrite)) return -1;
  return reinterpret_cast<PwriteFn>(gOriginal.pwrite)(fd, data, size, offset);
}
ssize_t faultyPwrite64(int fd, const void* data, size_t size, off_t offset) {
  if (injectFault(kWrite)) return -1;
  return reinterpret_cast<PwriteFn>(gOriginal.pwrite64)(fd, data, size, offset);
}
ssize_t faultyRead(int fd, void* data, size_t size) {
  if (injectFault(kRead)) return -1;
  return reinterpret_cast<ReadFn>(gOriginal.read)(fd, data, size);
}
ssize_t faultyPread(int fd, void* data, size_t size, off_t offset) {
  if (injectFault(kRead)) return -1;
  return reinterpret_cast<PreadFn>(gOriginal.pread)(fd, data, size, offset);
}
ssize_t faultyPread64(int fd, void* data, size_t size, off_t offset) {
  if (injectFault(kRead)) return -1;
  return reinterpret_cast<PreadFn>(gOriginal.pread64)(fd, data, size, offset);
}
int faultyUnlink(const char* path) {
  if (injectFault(kUnlink)) return -1;
  return reinterpret_cast<UnlinkFn>(gOriginal.unlink)(path);
}
int faultyOpen(const char* path, int flags, int mode) {
  if (injectFault(kOpen)) return -1;
  return reinterpret_cast<OpenFn>(gOriginal.open)(path, flags, mode);
}

}  // namespace

// SQLite reaches the disk's flush through fdatasync, the backup through
// fsync; neither is among the calls SQLite lets a caller replace, so this
// program provides them itself.
extern "C" int fdatasync(int fd) {
  if (injectFault(kSync)) return -1;
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
extern "C" int fsync(int fd) {
  if (injectFault(kSync)) return -1;
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

// Puts the faulty calls into SQLite's unix VFS while it lives; arming is
// separate (gPlan). Restores every call when it goes.
class FaultyDisk {
 public:
  FaultyDisk() : vfs_(sqlite3_vfs_find(nullptr)) {
    replace("write", reinterpret_cast<sqlite3_syscall_ptr>(&faultyWrite), &gOriginal.write);
    replace("pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&faultyPwrite), &gOriginal.pwrite);
    replace("pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&faultyPwrite64),
            &gOriginal.pwrite64);
    replace("read", reinterpret_cast<sqlite3_syscall_ptr>(&faultyRead), &gOriginal.read);
    replace("pread", reinterpret_cast<sqlite3_syscall_ptr>(&faultyPread), &gOriginal.pread);
    replace("pread64", reinterpret_cast<sqlite3_syscall_ptr>(&faultyPread64), &gOriginal.pread64);
    replace("unlink", reinterpret_cast<sqlite3_syscall_ptr>(&faultyUnlink), &gOriginal.unlink);
    replace("open", reinterpret_cast<sqlite3_syscall_ptr>(&faultyOpen), &gOriginal.open);
  }
  ~FaultyDisk() {
    disarm();
    vfs_->xSetSystemCall(vfs_, nullptr, nullptr);
  }
  FaultyDisk(const FaultyDisk&) = delete;
  FaultyDisk& operator=(const FaultyDisk&) = delete;

  static void arm(const FaultPlan& plan) {
    gPlan = plan;
    gCalls = 0;
    gInjected = 0;
  }
  static void disarm() { gPlan = FaultPlan(); }

 private:
  void replace(const char* name, sqlite3_syscall_ptr faulty, sqlite3_syscall_ptr* original) {
    // Calls this build of SQLite does not use are not in its table.
    *original = vfs_->xGetSystemCall(vfs_, name);
    if (*original != nullptr) vfs_->xSetSystemCall(vfs_, name, faulty);
  }
  sqlite3_vfs* vfs_;
};

// ---- The work that meets the faults -----------------------------------------

using Rows = std::set<std::vector<std::string>>;

std::string unitName(const char* kind, int unit) {
  return "fault-" + std::string(kind) + std::to_string(unit);
}

// One unit: a collection with a payload and its installed upgrade.
int writeUnit(vaskSession* session, int k, const char** step) {
  const std::string c = unitName("c", k), p = unitName("p", k);
  int rc = vasktest::writeUnitOfWork(session, {c, p, "Fault", p, "1", unitName("q", k), "2"}, step);
  if (rc != VASK_OK) return rc;
  *step = "vaskGetCollectionPayloads";
  const char** members = nullptr;
  return vaskGetCollectionPayloads(session, VASK_STATE_INSTALLED, c.c_str(), &members);
}

Rows unitRows(int k) {
  const std::string c = unitName("c", k), p = unitName("p", k), q = unitName("q", k);
  return {{"collection", c, p}, {"payload", p, "1"}, {"payload", q, "2"},
          {"link", c, p, "2"},  {"link", c, q, "2"}, {"upgrade", p, q}};
}

Rows storeRows(sqlite3* db) {
  Rows out;
  auto add = [&out, db](const char* sql) {
    for (auto& row : vasktest::rowsOn(db, sql)) out.insert(row);
  };
  add("SELECT 'collection', collectionID, collectionPayloadID FROM tolm_collection");
  add("SELECT 'payload', payloadID, version FROM tolm_payload");
  add("SELECT 'link', collectionID, payloadID, installState FROM tolm_collection_payload");
  add("SELECT 'upgrade', payloadIDOriginal, payloadIDUpgraded FROM upgraded_payloads");
  return out;
}

Rows unitsRows(int first, int count) {
  Rows out;
  for (int k = first; k < first + count; ++k) {
    Rows unit = unitRows(k);
    out.insert(unit.begin(), unit.end());
  }
  return out;
}

// What one run under a fault reported.
struct RunResult {
  std::vector<std::string> codes;  // "step: code" of each failing call
  std::vector<std::string> unexpected;
  bool committed = false;     // the library said so
  bool rolledBack = false;    // a rollback said VASK_OK after a failure
  bool closeFailed = false;   // a close with changes pending reported failure
  bool commitFailed = false;  // the commit itself (or the close's) reported failure
};

void note(RunResult& run, const char* step, int rc, const std::set<int>& allowed) {
  if (rc == VASK_OK) return;
  const std::string entry = std::string(step) + ": " + vasktest::resultName(rc);
  run.codes.push_back(entry);
  if (allowed.count(rc) == 0) run.unexpected.push_back(entry);
}

// Opens, writes unit k, commits (or closes with it pending), as an installer
// would; after a failure it rolls back and closes.
RunResult runUnit(int k, bool closeCommits, const std::set<int>& allowed) {
  RunResult run;
  vaskSession* session = nullptr;
  int rc = vaskOpenSession(&session);
  note(run, "vaskOpenSession", rc, allowed);
  if (rc != VASK_OK) {
    if (session != nullptr) run.unexpected.push_back("failed open handed out a session");
    return run;
  }
  const char* step = "";
  rc = writeUnit(session, k, &step);
  note(run, step, rc, allowed);
  if (rc == VASK_OK && !closeCommits) {
    rc = vaskSessionCommit(session);
    note(run, "vaskSessionCommit", rc, allowed);
    run.committed = rc == VASK_OK;
    run.commitFailed = rc != VASK_OK;
  }
  if (rc != VASK_OK) {
    const int rolled = vaskSessionRollback(session);
    note(run, "vaskSessionRollback", rolled, allowed);
    run.rolledBack = rolled == VASK_OK;
  }
  const int closed = vaskCloseSession(session);
  note(run, "vaskCloseSession", closed, allowed);
  if (rc == VASK_OK && closeCommits) {
    run.committed = closed == VASK_OK;
    run.closeFailed = closed != VASK_OK;
    run.commitFailed = run.closeFailed;
  }
  return run;
}

struct FaultCase {
  const char* name;
  int kinds;
  int error;
  bool sticky;
  bool closeCommits;
};

const FaultCase kFaultCases[] = {
    {"write EIO, disk stays bad", kWrite, EIO, true, false},
    {"write EIO once", kWrite, EIO, false, false},
    {"write ENOSPC, disk stays full", kWrite, ENOSPC, true, false},
    {"write ENOSPC, commit by close", kWrite, ENOSPC, true, true},
    {"flush EIO, stays bad", kSync, EIO, true, false},
    {"flush EIO once", kSync, EIO, false, false},
    {"flush EIO once, commit by close", kSync, EIO, false, true},
    {"read EIO, stays bad", kRead, EIO, true, false},
    {"read EIO once", kRead, EIO, false, false},
    {"journal delete EIO once", kUnlink, EIO, false, false},
    {"journal delete EIO, stays bad", kUnlink, EIO, true, false},
    {"journal delete EIO once, commit by close", kUnlink, EIO, false, true},
    {"open EIO once", kOpen, EIO, false, false},
    {"any call EIO, stays bad", kWrite | kSync | kRead | kUnlink | kOpen, EIO, true, false},
};

// An open that fails to open a file answers VASK_ERR_ACCESS (SQLite's
// CANTOPEN); every other fault of the disk is VASK_ERR_IO.
std::set<int> allowedCodes(const FaultCase& c) {
  std::set<int> allowed = {VASK_ERR_IO};
  if (c.kinds & kOpen) allowed.insert(VASK_ERR_ACCESS);
  return allowed;
}

class FaultTest : public vasktest::PreparedStoreTest {
 protected:
  // A store holding units 0 .. kBaseline-1, committed before any fault.
  static constexpr int kBaseline = 3;

  void makeBaseline() {
    for (int k = 0; k < kBaseline; ++k) {
      const RunResult run = runUnit(k, false, {});
      ASSERT_TRUE(run.committed) << ::testing::PrintToString(run.codes);
    }
    pristine_ = vasktest::readFileBytes(support_.dbPath());
    ASSERT_FALSE(pristine_.empty());
  }

  void restoreBaseline() {
    std::remove((support_.dbPath() + "-journal").c_str());
    ASSERT_TRUE(vasktest::writeFile(support_.dbPath(), pristine_));
  }

  std::string pristine_;
};

TEST_F(FaultTest, EveryFaultPointDuringAWriteAndCommitKeepsTheStoreWhole) {
  ASSERT_NO_FATAL_FAILURE(makeBaseline());
  const Rows baseline = unitsRows(0, kBaseline);
  const Rows withUnit = unitsRows(0, kBaseline + 1);
  FaultyDisk disk;
  long totalInjected = 0, totalPoints = 0;

  for (const FaultCase& c : kFaultCases) {
    const std::set<int> allowed = allowedCodes(c);
    // A run without a fault counts the calls the fault may hit.
    ASSERT_NO_FATAL_FAILURE(restoreBaseline());
    FaultyDisk::arm({c.kinds, -1, false, c.error});
    const RunResult clean = runUnit(kBaseline, c.closeCommits, allowed);
    const long calls = gCalls;
    FaultyDisk::disarm();
    ASSERT_TRUE(clean.committed) << c.name << ": " << ::testing::PrintToString(clean.codes);
    ASSERT_GT(calls, 0) << c.name << ": no call of that kind was made";

    int failedRuns = 0;
    for (long point = 0; point <= calls; ++point) {
      SCOPED_TRACE(std::string(c.name) + ", fault at call " + std::to_string(point));
      ASSERT_NO_FATAL_FAILURE(restoreBaseline());
      FaultyDisk::arm({c.kinds, point, c.sticky, c.error});
      const RunResult run = runUnit(kBaseline, c.closeCommits, allowed);
      const long injected = gInjected;
      FaultyDisk::disarm();
      totalInjected += injected;
      ++totalPoints;
      if (!run.codes.empty()) ++failedRuns;
      EXPECT_TRUE(run.unexpected.empty()) << ::testing::PrintToString(run.unexpected);

      // Back on a sound disk, the library finds a sound store.
      vaskSession* session = nullptr;
      ASSERT_VASK_OK(vaskOpenSession(&session));
      sqlite3* db = session->store->db;
      EXPECT_EQ("ok", vasktest::integrityCheck(db));
      const Rows found = storeRows(db);
      EXPECT_VASK_OK(vaskCloseSession(session));
      if (run.committed) {
        EXPECT_EQ(withUnit, found) << "a commit the library confirmed is not whole";
      } else if (run.commitFailed && (c.kinds & (kSync | kOpen)) != 0) {
        // A commit whose last sync failed (or whose folder could not be
        // opened for it) may have reached the disk: the caller is told it
        // failed and that it may or may not be there.
        EXPECT_TRUE(found == baseline || found == withUnit)
            << "a commit that failed left the unit in part";
      } else if (run.rolledBack) {
        EXPECT_EQ(baseline, found) << "a rolled back unit left a trace";
      } else if (run.closeFailed) {
        // The close said its commit failed: the changes are gone.
        EXPECT_EQ(baseline, found) << "a close that reported failure kept the changes";
      } else {
        EXPECT_TRUE(found == baseline || found == withUnit)
            << "the unit that met the fault is partly there";
      }
      if (HasFailure()) return;
    }
    EXPECT_GT(failedRuns, 0) << c.name << ": no fault ever reached the caller";
    // No sync is optional: every one that fails fails a call.
    if (c.kinds == kSync) {
      EXPECT_EQ(calls, failedRuns) << c.name << ": a failed sync was acknowledged";
    }
    std::printf("[ faults   ] %s: %ld fault points, %d reached the caller\n", c.name, calls + 1,
                failedRuns);
  }
  std::printf(
      "[ figures  ] %zu fault kinds, %ld fault points, %ld faults injected, nothing "
      "committed lost\n",
      sizeof kFaultCases / sizeof kFaultCases[0], totalPoints, totalInjected);
}

TEST_F(FaultTest, EveryFaultPointWhileCreatingTheStoreLeavesOneThatOpensLater) {
  FaultyDisk disk;
  const FaultCase cases[] = {
      {"write EIO, stays bad", kWrite, EIO, true, false},
      {"write ENOSPC once", kWrite, ENOSPC, false, false},
      {"flush EIO once", kSync, EIO, false, false},
      {"read EIO once", kRead, EIO, false, false},
  };
  for (const FaultCase& c : cases) {
    vasktest::removeTree(support_.root());
    ASSERT_TRUE(support_.prepareStoreFolder());
    FaultyDisk::arm({c.kinds, -1, false, c.error});
    vaskSession* session = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&session));
    ASSERT_VASK_OK(vaskCloseSession(session));
    const long calls = gCalls;
    FaultyDisk::disarm();

    for (long point = 0; point <= calls; ++point) {
      SCOPED_TRACE(std::string(c.name) + ", fault at call " + std::to_string(point));
      vasktest::removeTree(support_.root());
      ASSERT_TRUE(support_.prepareStoreFolder());
      FaultyDisk::arm({c.kinds, point, c.sticky, c.error});
      session = nullptr;
      const int opened = vaskOpenSession(&session);
      if (opened == VASK_OK) {
        EXPECT_VASK_OK(vaskCloseSession(session));
      } else {
        EXPECT_EQ(nullptr, session);
        // A schema version that cannot be applied fails as a whole with
        // VASK_ERR_FAILED; a file that cannot be opened is VASK_ERR_ACCESS.
        EXPECT_TRUE(opened == VASK_ERR_IO || opened == VASK_ERR_ACCESS || opened == VASK_ERR_FAILED)
            << vasktest::resultName(opened);
      }
      FaultyDisk::disarm();

      // The next open finishes the store and it is usable.
      session = nullptr;
      ASSERT_VASK_OK(vaskOpenSession(&session));
      sqlite3* db = session->store->db;
      EXPECT_EQ("ok", vasktest::integrityCheck(db));
      EXPECT_EQ(vasktest::newestSchema().metaRows,
                vasktest::rowsOn(db, "SELECT key, value FROM pcd_meta ORDER BY key"));
      EXPECT_VASK_OK(vaskAddCollection(session, "after", "{after}"));
      EXPECT_VASK_OK(vaskCloseSession(session));
      if (HasFailure()) return;
    }
  }
}

TEST_F(FaultTest, FailingBackupKeepsThePreviousCopy) {
  ASSERT_TRUE(support_.prepareBackupFolder());
  ASSERT_NO_FATAL_FAILURE(makeBaseline());
  ASSERT_VASK_OK(vaskBackup());
  const std::string previous = vasktest::readFileBytes(support_.backupPath());
  ASSERT_TRUE(pristine_ == previous);
  // The store moves on; the next backup would hold the new unit.
  ASSERT_TRUE(runUnit(kBaseline, false, {}).committed);

  FaultyDisk disk;
  const FaultCase cases[] = {
      {"flush EIO once", kSync, EIO, false, false},
      {"read EIO once", kRead, EIO, false, false},
      {"read EIO, stays bad", kRead, EIO, true, false},
  };
  for (const FaultCase& c : cases) {
    FaultyDisk::arm({c.kinds, -1, false, c.error});
    ASSERT_VASK_OK(vaskBackup());
    const long calls = gCalls;
    FaultyDisk::disarm();
    ASSERT_GT(calls, 0) << c.name;
    for (long point = 0; point < calls; ++point) {
      SCOPED_TRACE(std::string(c.name) + ", fault at call " + std::to_string(point));
      // Put the old copy back to see whether a failed backup keeps it.
      { ASSERT_TRUE(vasktest::writeFile(support_.backupPath(), previous)); }
      FaultyDisk::arm({c.kinds, point, c.sticky, c.error});
      const int rc = vaskBackup();
      FaultyDisk::disarm();
      const std::string now = vasktest::readFileBytes(support_.backupPath());
      const bool isNew = now == vasktest::readFileBytes(support_.dbPath());
      if (rc == VASK_OK) {
        EXPECT_TRUE(isNew) << "the backup does not hold the store";
      } else {
        // The copy may already be in place when only the last flush fails.
        EXPECT_VASK(VASK_ERR_IO, rc);
        EXPECT_TRUE(isNew || now == previous) << "a failed backup damaged the previous copy";
      }
      int leftovers = 0;
      if (DIR* dir = opendir(support_.backupDir().c_str())) {
        while (struct dirent* entry = readdir(dir)) {
          if (std::string(entry->d_name).rfind(".vask.db.", 0) == 0) ++leftovers;
        }
        closedir(dir);
      }
      EXPECT_EQ(0, leftovers) << "a failed backup left its temporary copy";
      if (HasFailure()) return;
    }
  }
}

// ---- A disk that is really full ---------------------------------------------

// A small file system of its own over the support folder, in a mount
// namespace of this process alone; gone when the process ends.
class SmallDisk {
 public:
  SmallDisk(const std::string& where, const char* size) : where_(where) {
    if (::unshare(CLONE_NEWNS) != 0) {
      why_ = std::string("unshare: ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("private mounts: ") + std::strerror(errno);
      return;
    }
    const std::string options = std::string("size=") + size + ",mode=0755";
    if (::mount("vask-full", where_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  bool grow(const char* size) {
    const std::string options = std::string("size=") + size;
    return ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT, options.c_str()) == 0;
  }

 private:
  std::string where_;
  std::string why_;
  bool mounted_ = false;
};

TEST_F(FaultTest, FullDiskRefusesTheCommitAndKeepsEverythingCommittedBefore) {
  VASK_REQUIRE_ROOT("mounts a small private file system");
  SmallDisk disk(support_.path(), "320k");
  if (!disk.mounted()) GTEST_SKIP() << "no private file system: " << disk.why();

  // Fill the disk with committed units, a backup taken early on.
  int committed = 0;
  std::string backupBefore;
  std::vector<std::string> codes;
  for (int k = 0; k < 10000; ++k) {
    const RunResult run = runUnit(k, k % 3 == 2, {VASK_ERR_IO});
    ASSERT_TRUE(run.unexpected.empty())
        << "unit " << k << ": " << ::testing::PrintToString(run.unexpected);
    if (!run.committed) {
      codes = run.codes;
      break;
    }
    ++committed;
    if (k == 2) {
      ASSERT_VASK_OK(vaskBackup());
      backupBefore = vasktest::readFileBytes(support_.backupPath());
    }
  }
  ASSERT_FALSE(codes.empty()) << "the disk never filled";
  ASSERT_GT(committed, 3);

  // Still full: a backup cannot be made and the previous one stays.
  EXPECT_VASK(VASK_ERR_IO, vaskBackup());
  EXPECT_TRUE(backupBefore == vasktest::readFileBytes(support_.backupPath()))
      << "the failed backup changed the previous copy";
  EXPECT_EQ(vasktest::integrityCheck(vasktest::RawDb(support_.backupPath(), true).handle()), "ok");

  vaskSession* session = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&session));
  EXPECT_EQ("ok", vasktest::integrityCheck(session->store->db));
  EXPECT_EQ(unitsRows(0, committed), storeRows(session->store->db))
      << "after " << ::testing::PrintToString(codes);
  EXPECT_VASK_OK(vaskCloseSession(session));

  // Room again: the store takes the unit that did not fit.
  ASSERT_TRUE(disk.grow("4m"));
  ASSERT_TRUE(runUnit(committed, false, {}).committed);
  ASSERT_VASK_OK(vaskOpenSession(&session));
  EXPECT_EQ("ok", vasktest::integrityCheck(session->store->db));
  EXPECT_EQ(unitsRows(0, committed + 1), storeRows(session->store->db));
  EXPECT_VASK_OK(vaskCloseSession(session));
  EXPECT_VASK_OK(vaskBackup());
  std::printf("[ figures  ] full disk: %d units committed before it filled (%s), all kept\n",
              committed, codes.empty() ? "" : codes.front().c_str());
}

}  // namespace
