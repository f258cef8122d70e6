// Backups of the store: a complete image of one committed state, made
// without breaking the locks of open sessions and without ever losing the
// previous backup or writing through a planted link.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/child_process.h"
#include "support/failing_syscall.h"
#include "support/file_bytes.h"
#include "support/folder_names.h"
#include "support/raw_db.h"
#include "support/record_session.h"
#include "support/result_codes.h"
#include "support/support_folder.h"
#include "support/temp_support_dir.h"
#include "vask/vask.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRowsPerCommit = 25;

const std::vector<std::string> kOnlyTheBackup = {"vask.db"};

std::string fillerRows(int count) {
  return "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
         std::to_string(count) + ") INSERT INTO filler SELECT randomblob(1000) FROM c;";
}

void addFiller(const std::string& dbPath, int rows) {
  vasktest::RawDb db(dbPath);
  ASSERT_TRUE(db.ok());
  ASSERT_EQ(SQLITE_OK, db.exec(fillerRows(rows)));
}

// A store made through a session, with a table of filler rows beside the
// store's own tables. Every connection is closed again.
void makeStore(const vasktest::TempSupportDir& dir, int rows) {
  vaskSession* session = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&session));
  ASSERT_VASK_OK(vaskAddCollection(session, "base", "basePayload"));
  ASSERT_VASK_OK(vaskCloseSession(session));
  vasktest::RawDb db(dir.dbPath());
  ASSERT_TRUE(db.ok());
  ASSERT_EQ(SQLITE_OK, db.exec("CREATE TABLE filler(x);"));
  if (rows > 0) {
    ASSERT_EQ(SQLITE_OK, db.exec(fillerRows(rows)));
  }
}

// A child process working beside the test. It is forked while this process
// holds no database connection, so it starts without any inherited SQLite
// state and its locks are its own. It may tell the test it is ready; the
// test tells it to go on or to stop by closing the "stop" pipe.
class Companion {
 public:
  using Body = std::function<int(int ready, int stop)>;

  explicit Companion(const Body& body) {
    int ready[2];
    int stop[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(stop) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    child_ = std::make_unique<vasktest::Child>([&] {
      ::close(ready[0]);
      ::close(stop[1]);
      return body(ready[1], stop[0]);
    });
    ::close(ready[1]);
    ::close(stop[0]);
    if (!child_->started()) {
      ::close(ready[0]);
      ::close(stop[1]);
      return;
    }
    ready_ = ready[0];
    stop_ = stop[1];
  }
  ~Companion() { finish(); }
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  bool started() const { return child_ != nullptr && child_->started(); }

  // True once the child has said it is ready.
  bool waitReady() {
    char byte = 0;
    return ::read(ready_, &byte, 1) == 1;
  }

  // Lets the child go on (or stop), then waits for it: its exit status.
  int finish() {
    if (stop_ >= 0) ::close(stop_);
    if (ready_ >= 0) ::close(ready_);
    stop_ = ready_ = -1;
    if (child_ == nullptr) return -1;
    const int status = child_->exitStatus();
    child_.reset();
    return status;
  }

  // In the child.
  static void sayReady(int ready) {
    const char byte = 1;
    (void)!::write(ready, &byte, 1);
  }
  static bool stopRequested(int stop) {
    struct pollfd p = {stop, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
  }
  static void waitForGo(int stop) {
    char byte = 0;
    while (::read(stop, &byte, 1) > 0) {
    }
  }

 private:
  std::unique_ptr<vasktest::Child> child_;
  int ready_ = -1;
  int stop_ = -1;
};

class BackupTest : public vasktest::StoreTest {
 protected:
  std::string storeBytes() const { return vasktest::readFileBytes(support_.dbPath()); }
  std::string backupBytes() const { return vasktest::readFileBytes(support_.backupPath()); }
};

TEST_F(BackupTest, WithoutAStoreNothingIsMade) {
  struct Case {
    const char* name;
    bool folderInTheStoresPlace;
  };
  const Case cases[] = {{"no store", false}, {"folder in the store's place", true}};
  for (const Case& c : cases) {
    vasktest::TempSupportDir dir;
    if (c.folderInTheStoresPlace) fs::create_directories(dir.dbPath());
    EXPECT_VASK(VASK_ERR_NOT_FOUND, vaskBackup()) << c.name;
    EXPECT_FALSE(fs::exists(dir.backupDir())) << c.name;
  }
}

TEST_F(BackupTest, FirstBackupBySuperUserMakesTheFolderAndCopiesTheStore) {
  VASK_REQUIRE_ROOT("makes the backup folder");
  ASSERT_NO_FATAL_FAILURE(makeStore(support_, 50));
  // A strict creation mask must not leave the backup unreadable.
  const mode_t previousMask = ::umask(077);
  const int rc = vaskBackup();
  ::umask(previousMask);
  ASSERT_VASK_OK(rc);

  struct stat folder;
  ASSERT_EQ(0, ::lstat(support_.backupDir().c_str(), &folder));
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(01775u, folder.st_mode & 07777);
  struct stat file;
  ASSERT_EQ(0, ::lstat(support_.backupPath().c_str(), &file));
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(0644u, file.st_mode & 07777);
  EXPECT_TRUE(storeBytes() == backupBytes()) << "the backup differs from the store";
  EXPECT_EQ(kOnlyTheBackup, vasktest::namesIn(support_.backupDir()));

  vasktest::RawDb copy(support_.backupPath(), true);
  EXPECT_EQ("ok", copy.scalar("PRAGMA integrity_check"));
  EXPECT_EQ("50", copy.scalar("SELECT count(*) FROM filler"));
}

TEST_F(BackupTest, BackupAfterTheStoreShrankHoldsExactlyTheNewBytes) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  ASSERT_TRUE(support_.prepareBackupFolder());
  ASSERT_NO_FATAL_FAILURE(makeStore(support_, 200));
  ASSERT_VASK_OK(vaskBackup());
  const std::size_t oldSize = backupBytes().size();
  {
    vasktest::RawDb db(support_.dbPath());
    ASSERT_EQ(SQLITE_OK, db.exec("DELETE FROM filler; VACUUM;"));
  }
  ASSERT_LT(storeBytes().size(), oldSize);

  ASSERT_VASK_OK(vaskBackup());
  EXPECT_EQ(storeBytes().size(), backupBytes().size());
  EXPECT_TRUE(storeBytes() == backupBytes()) << "the backup differs from the store";
}

// Where the kernel cannot copy between the two files the backup reads the
// store through SQLite instead, the same bytes (a store of more than one
// read's worth); a copy that fails for any other reason fails the backup,
// and the last backup stays as it was.
TEST_F(BackupTest, ACopyTheKernelRefusesIsReadInsteadAndAFailedOneKeepsTheLastBackup) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  ASSERT_TRUE(support_.prepareBackupFolder());
  ASSERT_NO_FATAL_FAILURE(makeStore(support_, 2500));
  ASSERT_VASK_OK(vaskBackup());
  const struct {
    int error;
    int expected;
  } kCases[] = {{ENOSYS, VASK_OK},     {EXDEV, VASK_OK},   {EINVAL, VASK_OK},
                {EOPNOTSUPP, VASK_OK}, {EIO, VASK_ERR_IO}, {ENOSPC, VASK_ERR_IO}};
  for (const auto& c : kCases) {
    ASSERT_NO_FATAL_FAILURE(addFiller(support_.dbPath(), 10));
    const std::string before = backupBytes();
    const int rc = vasktest::runInChild([&c] {
      if (!vasktest::failSystemCall(__NR_copy_file_range, c.error)) return 99;
      return vaskBackup();
    });
    ASSERT_NE(99, rc) << "no seccomp filter on this system";
    EXPECT_EQ(c.expected, rc) << std::strerror(c.error);
    if (c.expected == VASK_OK) {
      EXPECT_TRUE(storeBytes() == backupBytes()) << std::strerror(c.error);
    } else {
      EXPECT_TRUE(before == backupBytes()) << std::strerror(c.error);
    }
    EXPECT_EQ(kOnlyTheBackup, vasktest::namesIn(support_.backupDir())) << std::strerror(c.error);
  }
}

TEST_F(BackupTest, OrdinaryUserWithoutABackupFolderGetsIoAndMakesNothing) {
  VASK_REQUIRE_ROOT("drops to an ordinary user");
  ASSERT_NO_FATAL_FAILURE(makeStore(support_, 1));
  EXPECT_VASK(VASK_ERR_IO,
              vasktest::runInChild([] { return vaskBackup(); }, vasktest::RunAs::kNobody));
  EXPECT_EQ(std::vector<std::string>{"vask"}, vasktest::namesIn(support_.root()));
}

TEST(BackupFailureTest, PreviousBackupSurvivesAFailedOne) {
  VASK_REQUIRE_ROOT("drops to an ordinary user");
  // A damaged store is named for vaskLastRefusal in the thread that asked.
  struct Case {
    const char* name;
    std::function<int(const vasktest::TempSupportDir&)> attempt;
    bool damaged = false;
  };
  const Case cases[] = {
      {"backup folder not writable for an ordinary user",
       [](const vasktest::TempSupportDir& dir) {
         ::chmod(dir.backupDir().c_str(), 0755);
         return vasktest::runInChild([] { return vaskBackup(); }, vasktest::RunAs::kNobody);
       }},
      {"file size limit reached in the middle of the copy",
       [](const vasktest::TempSupportDir&) {
         return vasktest::runInChild([] {
           ::signal(SIGXFSZ, SIG_IGN);
           const struct rlimit limit = {3 * 16384 + 100, 3 * 16384 + 100};
           if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
           return vaskBackup();
         });
       }},
      {"store file is not a database",
       [](const vasktest::TempSupportDir& dir) {
         if (!vasktest::writeFile(dir.dbPath(), std::string(300000, '\x5a'))) return -1;
         return vaskBackup();
       },
       true},
      {"store file emptied",
       [](const vasktest::TempSupportDir& dir) {
         if (!vasktest::writeFile(dir.dbPath(), "")) return -1;
         return vaskBackup();
       },
       true},
      // The copy reads the file as it stands; only the check of the new
      // copy sees that its tables' pages are gone.
      {"pages 3 to 5 of the store zeroed",
       [](const vasktest::TempSupportDir& dir) {
         std::string bytes = vasktest::readFileBytes(dir.dbPath());
         if (bytes.size() < 5 * 4096) return -1;
         std::fill(bytes.begin() + 2 * 4096, bytes.begin() + 5 * 4096, '\0');
         if (!vasktest::writeFile(dir.dbPath(), bytes)) return -1;
         return vaskBackup();
       },
       true},
  };
  for (const Case& c : cases) {
    vasktest::TempSupportDir dir;
    ASSERT_NO_FATAL_FAILURE(makeStore(dir, 20)) << c.name;
    ASSERT_VASK_OK(vaskBackup()) << c.name;
    const std::string previous = vasktest::readFileBytes(dir.backupPath());
    // The store grows well past the size limit and no longer matches the backup.
    ASSERT_NO_FATAL_FAILURE(addFiller(dir.dbPath(), 200)) << c.name;

    EXPECT_VASK(VASK_ERR_IO, c.attempt(dir)) << c.name;
    VaskRefusal refusal{};
    const int named = vaskLastRefusal(&refusal);
    if (c.damaged) {
      ASSERT_VASK_OK(named) << c.name;
      EXPECT_EQ(VASK_REFUSED_DAMAGED, refusal.kind) << c.name;
      EXPECT_EQ(dir.dbPath(), refusal.item) << c.name;
      EXPECT_EQ(0, std::string(refusal.reason).rfind("is damaged: ", 0)) << refusal.reason;
    } else {
      EXPECT_VASK(VASK_ERR_NOT_FOUND, named) << c.name << ": " << refusal.reason;
    }
    EXPECT_TRUE(previous == vasktest::readFileBytes(dir.backupPath()))
        << c.name << ": the previous backup changed";
    EXPECT_EQ(kOnlyTheBackup, vasktest::namesIn(dir.backupDir()))
        << c.name << ": a temporary file remains";
  }
}

TEST_F(BackupTest, HotJournalOfACrashedWriterIsRolledBackBeforeTheCopy) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  ASSERT_TRUE(support_.prepareBackupFolder());
  ASSERT_NO_FATAL_FAILURE(makeStore(support_, 20));

  // A writer whose changes spill into the file dies before it commits.
  const std::string dbPath = support_.dbPath();
  ASSERT_EQ(0, vasktest::runInChild([&dbPath] {
              auto* db = new vasktest::RawDb(dbPath);  // never closed: the process dies
              const int rc = db->exec("PRAGMA cache_size = 5; BEGIN; " + fillerRows(500));
              return rc == SQLITE_OK ? 0 : 1;
            }));
  ASSERT_TRUE(fs::exists(dbPath + "-journal"));

  // The copy holds the last committed state, not the torn file.
  ASSERT_VASK_OK(vaskBackup());
  EXPECT_EQ(kOnlyTheBackup, vasktest::namesIn(support_.backupDir()));
  vasktest::RawDb copy(support_.backupPath(), true);
  EXPECT_EQ("ok", copy.scalar("PRAGMA integrity_check"));
  EXPECT_EQ("20", copy.scalar("SELECT count(*) FROM filler"));
  EXPECT_TRUE(storeBytes() == backupBytes());
}

TEST_F(BackupTest, StoreLockedPastTheTimeoutIsBusyAndKeepsThePreviousBackup) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  ASSERT_TRUE(support_.prepareBackupFolder());
  ASSERT_NO_FATAL_FAILURE(makeStore(support_, 20));
  ASSERT_VASK_OK(vaskBackup());
  const std::string previous = backupBytes();
  ASSERT_NO_FATAL_FAILURE(addFiller(support_.dbPath(), 5));

  const std::string dbPath = support_.dbPath();
  Companion locker([&dbPath](int ready, int stop) {
    vasktest::RawDb db(dbPath);
    if (db.exec("BEGIN EXCLUSIVE;") != SQLITE_OK) return 1;
    Companion::sayReady(ready);
    Companion::waitForGo(stop);
    return db.exec("ROLLBACK;") == SQLITE_OK ? 0 : 2;
  });
  ASSERT_TRUE(locker.started());
  ASSERT_TRUE(locker.waitReady());

  EXPECT_VASK(VASK_ERR_BUSY, vaskBackup());
  EXPECT_EQ(0, locker.finish());
  EXPECT_TRUE(previous == backupBytes()) << "the previous backup changed";
  EXPECT_EQ(kOnlyTheBackup, vasktest::namesIn(support_.backupDir()));
}

TEST_F(BackupTest, SessionOfThisProcessKeepsItsWriteLockThroughABackup) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  ASSERT_TRUE(support_.prepareBackupFolder());
  ASSERT_NO_FATAL_FAILURE(makeStore(support_, 20));

  // The other writer tries its change only after the backup.
  Companion writer([](int, int stop) {
    Companion::waitForGo(stop);
    vaskSession* session = nullptr;
    const int opened = vaskOpenSession(&session);
    if (opened != VASK_OK) return 100 + opened;
    const int rc = vaskAddCollection(session, "other", "otherPayload");
    vaskCloseSession(session);
    return rc;
  });
  ASSERT_TRUE(writer.started());

  vaskSession* session = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&session));
  ASSERT_VASK_OK(vaskAddCollection(session, "pending", "pendingPayload"));
  EXPECT_VASK_OK(vaskBackup());
  EXPECT_VASK(VASK_ERR_BUSY, writer.finish());
  EXPECT_VASK_OK(vaskSessionRollback(session));
  EXPECT_VASK_OK(vaskCloseSession(session));

  // The backup holds the committed state only.
  vasktest::RawDb copy(support_.backupPath(), true);
  EXPECT_EQ("ok", copy.scalar("PRAGMA integrity_check"));
  EXPECT_EQ("1", copy.scalar("SELECT count(*) FROM tolm_collection WHERE collectionID = 'base'"));
  EXPECT_EQ("0",
            copy.scalar("SELECT count(*) FROM tolm_collection WHERE collectionID = 'pending'"));
}

// A caller may switch the store to WAL mode through its session's
// connection; the commits still in the WAL are in the backup too, and the
// backup is a file of its own that opens without one.
TEST_F(BackupTest, StoreInWalModeIsBackedUpWithEveryCommitItsWalHolds) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  ASSERT_TRUE(support_.prepareBackupFolder());
  vaskSession* first = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&first));
  ASSERT_VASK_OK(vaskAddCollection(first, "P1", "P1Payload"));
  ASSERT_VASK_OK(vaskSessionCommit(first));
  ASSERT_EQ((std::vector<std::vector<std::string>>{{"wal"}}),
            vasktest::rowsOn(vaskSessionDatabase(first), "PRAGMA journal_mode = WAL"));
  vaskSession* second = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&second));
  const char* const added[] = {"WAL1", "WAL2", "WAL3"};
  for (int i = 0; i < 3; ++i) {
    vaskSession* session = i % 2 == 0 ? first : second;
    ASSERT_VASK_OK(vaskAddCollection(session, added[i], "walPayload"));
    ASSERT_VASK_OK(vaskSessionCommit(session));
  }
  // Pending in the second session: not part of any backup.
  ASSERT_VASK_OK(vaskAddCollection(second, "pending", "pendingPayload"));
  ASSERT_GT(fs::file_size(support_.dbPath() + "-wal"), 0u) << "the commits were checkpointed";

  EXPECT_VASK_OK(vaskBackup());
  EXPECT_EQ(kOnlyTheBackup, vasktest::namesIn(support_.backupDir()));
  // The sessions keep their locks: the pending change still holds the store.
  EXPECT_VASK(VASK_ERR_BUSY, vaskAddCollection(first, "blocked", "blockedPayload"));
  EXPECT_VASK_OK(vaskSessionRollback(second));

  const std::string bytes = backupBytes();
  ASSERT_GT(bytes.size(), 20u);
  EXPECT_EQ(1, bytes[18]) << "the backup says it needs a WAL";
  EXPECT_EQ(1, bytes[19]);
  {
    vasktest::RawDb copy(support_.backupPath(), true);
    EXPECT_EQ("ok", copy.scalar("PRAGMA integrity_check"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"P1"}, {"WAL1"}, {"WAL2"}, {"WAL3"}}),
              copy.rows("SELECT collectionID FROM tolm_collection ORDER BY collectionID"));
  }
  EXPECT_EQ(kOnlyTheBackup, vasktest::namesIn(support_.backupDir()));
  EXPECT_VASK_OK(vaskCloseSession(second));
  EXPECT_VASK_OK(vaskCloseSession(first));
}

TEST_F(BackupTest, BackupsTakenWhileAnotherProcessCommitsAreCommittedStates) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  ASSERT_TRUE(support_.prepareBackupFolder());
  ASSERT_NO_FATAL_FAILURE(makeStore(support_, 0));
  {
    vasktest::RawDb db(support_.dbPath());
    ASSERT_EQ(SQLITE_OK, db.exec("CREATE TABLE churn(x);"));
  }
  const std::string insert =
      "BEGIN; WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
      std::to_string(kRowsPerCommit) + ") INSERT INTO churn SELECT randomblob(600) FROM c; COMMIT;";
  const std::string dbPath = support_.dbPath();
  // Each transaction adds a fixed number of rows, or now and then empties
  // the table: every committed state holds a multiple of that number.
  Companion writer([&dbPath, &insert](int ready, int stop) {
    vasktest::RawDb db(dbPath);
    if (!db.ok()) return 1;
    Companion::sayReady(ready);
    for (int i = 1; !Companion::stopRequested(stop); ++i) {
      const std::string sql = i % 16 == 0 ? "BEGIN; DELETE FROM churn; COMMIT;" : insert;
      if (db.exec(sql) != SQLITE_OK) return 2;
      // A moment of other work between commits, as an installer has; a
      // writer that never pauses can keep readers out past their timeout.
      ::usleep(1000);
    }
    return 0;
  });
  ASSERT_TRUE(writer.started());
  ASSERT_TRUE(writer.waitReady());

  std::set<std::string> counts;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int busy = 0;
  bool made = false;
  for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
    const int rc = vaskBackup();
    if (rc == VASK_ERR_BUSY) {
      // Locked out past the timeout: the previous backup stays, and is
      // checked again below.
      ++busy;
      if (!made) continue;
    } else {
      ASSERT_VASK_OK(rc) << "backup " << n;
      made = true;
    }
    vasktest::RawDb copy(support_.backupPath(), true);
    ASSERT_EQ("ok", copy.scalar("PRAGMA integrity_check")) << "backup " << n;
    const std::string count = copy.scalar("SELECT count(*) FROM churn");
    ASSERT_EQ(0, std::stoi(count) % kRowsPerCommit) << "backup " << n << " holds " << count;
    counts.insert(count);
  }
  EXPECT_EQ(0, writer.finish()) << "the writer failed to commit";
  EXPECT_GT(counts.size(), 1u) << "the writer made no progress during the backups (" << busy
                               << " backups found the store locked)";
}

TEST_F(BackupTest, LinkAtTheBackupPathIsReplacedNotFollowed) {
  VASK_REQUIRE_ROOT("gives the link's target to another user");
  ASSERT_NO_FATAL_FAILURE(makeStore(support_, 5));
  const std::string outside = support_.path() + "/outside";
  ASSERT_TRUE(vasktest::writeFile(outside, "precious\n"));
  ASSERT_EQ(0, ::chown(outside.c_str(), vasktest::kNobodyId, vasktest::kNobodyId));
  ASSERT_EQ(0, ::chmod(outside.c_str(), 0600));
  ASSERT_EQ(0, ::mkdir(support_.backupDir().c_str(), 0775));
  ASSERT_EQ(0, ::symlink(outside.c_str(), support_.backupPath().c_str()));

  ASSERT_VASK_OK(vaskBackup());

  struct stat target;
  ASSERT_EQ(0, ::lstat(outside.c_str(), &target));
  EXPECT_EQ("precious\n", vasktest::readFileBytes(outside));
  EXPECT_EQ(vasktest::kNobodyId, target.st_uid);
  EXPECT_EQ(vasktest::kNobodyId, target.st_gid);
  EXPECT_EQ(0600u, target.st_mode & 07777);
  struct stat file;
  ASSERT_EQ(0, ::lstat(support_.backupPath().c_str(), &file));
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_TRUE(storeBytes() == backupBytes()) << "the backup differs from the store";
}

TEST_F(BackupTest, LinkInPlaceOfTheBackupFolderIsRefused) {
  struct Case {
    const char* name;
    bool targetExists;
  };
  const Case cases[] = {{"link to a folder", true}, {"link to nothing", false}};
  for (const Case& c : cases) {
    vasktest::TempSupportDir dir;
    ASSERT_TRUE(dir.prepareStoreFolder());
    ASSERT_NO_FATAL_FAILURE(makeStore(dir, 5)) << c.name;
    const std::string elsewhere = dir.path() + "/elsewhere";
    if (c.targetExists) {
      ASSERT_EQ(0, ::mkdir(elsewhere.c_str(), 0777)) << c.name;
    }
    ASSERT_EQ(0, ::symlink(elsewhere.c_str(), dir.backupDir().c_str())) << c.name;

    // The super-user refuses it by name; an ordinary user's open fails.
    EXPECT_VASK(::geteuid() == 0 ? VASK_ERR_ACCESS : VASK_ERR_IO, vaskBackup()) << c.name;
    EXPECT_EQ(c.targetExists, fs::exists(elsewhere)) << c.name;
    if (c.targetExists) {
      EXPECT_TRUE(vasktest::namesIn(elsewhere).empty()) << c.name;
    }
  }
}

}  // namespace

namespace {

std::vector<std::string> leftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : vasktest::namesIn(folder)) {
    if (name.rfind(".vask.db.", 0) == 0) found.push_back(name);
  }
  return found;
}

// Waits up to two seconds for a temporary copy to show in the folder.
bool temporaryCopyAppears(const std::string& folder) {
  for (int i = 0; i < 400; ++i) {
    if (!leftovers(folder).empty()) return true;
    ::usleep(5000);
  }
  return false;
}

// Waits up to ten seconds for the child to be seen waiting for a lock on
// what `locked` names: it holds a descriptor of it and sleeps between its
// tries. False when the child ends first or is never seen so. The backup
// sleeps only there while it holds that descriptor.
bool seenWaitingFor(vasktest::Child& child, const std::string& locked) {
  struct stat target;
  if (::stat(locked.c_str(), &target) != 0) return false;
  const std::string proc = "/proc/" + std::to_string(child.pid());
  const auto holdsIt = [&] {
    std::error_code failed;
    for (const fs::directory_entry& fd : fs::directory_iterator(proc + "/fd", failed)) {
      struct stat info;
      if (::stat(fd.path().c_str(), &info) == 0 && info.st_dev == target.st_dev &&
          info.st_ino == target.st_ino) {
        return true;
      }
    }
    return false;
  };
  const auto sleeping = [&] {
    long call = -1;
    std::istringstream(vasktest::readFileBytes(proc + "/syscall")) >> call;
    return call == SYS_nanosleep || call == SYS_clock_nanosleep;
  };
  for (int i = 0; i < 10000 && child.running(); ++i) {
    if (holdsIt() && sleeping()) return true;
    ::usleep(1000);
  }
  return false;
}

// A child that backs up once go is written to its pipe (at once without
// one), once or until it is killed; it exits with the last result.
std::unique_ptr<vasktest::Child> startBackups(int go, bool forever) {
  return std::make_unique<vasktest::Child>([go, forever] {
    char byte = 0;
    if (go >= 0 && ::read(go, &byte, 1) != 1) return 100;
    int rc;
    do {
      rc = vaskBackup();
    } while (forever);
    return rc;
  });
}

// A backup is read as an image: an immutable URI of its path, whatever the
// path holds that a URI must escape, with nothing made or looked for
// beside it.
TEST_F(BackupTest, TheBackupIsReadAsAnImageWhateverItsPathHolds) {
  const std::string base = support_.path() + "/odd ?#%25& name";
  ASSERT_EQ(0, ::mkdir(base.c_str(), 0755));
  vasktest::SupportFolder odd(base, "store");
  ASSERT_TRUE(odd.ok() && odd.prepareStoreFolder() && odd.prepareBackupFolder());
  vaskSession* session = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&session));
  ASSERT_VASK_OK(vaskAddCollection(session, "kept", "keptPayload"));
  ASSERT_VASK_OK(vaskCloseSession(session));
  ASSERT_VASK_OK(vaskBackup());
  const std::vector<std::string> before = vasktest::namesIn(odd.backupDir());
  ASSERT_VASK_OK(vaskOpenBackupReadOnly(&session));
  const char** ids = nullptr;
  EXPECT_VASK_OK(vaskGetCollections(session, &ids));
  ASSERT_TRUE(ids != nullptr && ids[0] != nullptr);
  EXPECT_EQ(std::string("kept"), ids[0]);
  EXPECT_EQ(before, vasktest::namesIn(odd.backupDir())) << "something was made beside the backup";
  EXPECT_VASK_OK(vaskCloseSession(session));
}

}  // namespace

TEST_F(BackupTest, LeftoversOfInterruptedBackupsAreRemovedBeforeTheNextCopy) {
  ASSERT_TRUE(support_.prepareStoreFolder() && support_.prepareBackupFolder());
  ASSERT_NO_FATAL_FAILURE(makeStore(support_, 5));
  ASSERT_VASK_OK(vaskBackup());
  const std::string folder = support_.backupDir();
  const std::string outside = support_.path() + "/outside";
  ASSERT_TRUE(vasktest::writeFile(outside, "not a leftover"));
  ASSERT_TRUE(vasktest::writeFile(folder + "/.vask.db.00000000deadbeef", std::string(100000, 'x')));
  ASSERT_TRUE(vasktest::writeFile(folder + "/.vask.db.0123456789abcdef", ""));
  ASSERT_EQ(0, ::symlink(outside.c_str(), (folder + "/.vask.db.link").c_str()));
  ASSERT_TRUE(vasktest::writeFile(folder + "/.vask.db", "not ours"));
  ASSERT_TRUE(vasktest::writeFile(folder + "/notes.txt", "not ours"));

  ASSERT_VASK_OK(vaskBackup());
  EXPECT_EQ((std::vector<std::string>{".vask.db", "notes.txt", "vask.db"}),
            vasktest::namesIn(folder));
  EXPECT_EQ("not a leftover", vasktest::readFileBytes(outside)) << "a link was followed";
  EXPECT_EQ(storeBytes(), backupBytes());
}

TEST_F(BackupTest, BackupsKilledMidCopyLeaveNothingOnceTheNextOneRuns) {
  ASSERT_TRUE(support_.prepareStoreFolder() && support_.prepareBackupFolder());
  ASSERT_NO_FATAL_FAILURE(makeStore(support_, 4000));
  ASSERT_VASK_OK(vaskBackup());
  const std::string folder = support_.backupDir();

  // Killed for certain with its copy begun: the store is locked while it
  // waits to read.
  int go[2];
  ASSERT_EQ(0, ::pipe(go));
  const auto waiting = startBackups(go[0], false);
  ASSERT_TRUE(waiting->started());
  ::close(go[0]);
  {
    vasktest::RawDb lock(support_.dbPath());
    ASSERT_EQ(SQLITE_OK, lock.exec("BEGIN EXCLUSIVE"));
    ASSERT_EQ(1, ::write(go[1], "g", 1));
    EXPECT_TRUE(temporaryCopyAppears(folder));
    waiting->kill();
    waiting->wait();
    ASSERT_EQ(SQLITE_OK, lock.exec("ROLLBACK"));
  }
  ::close(go[1]);
  EXPECT_FALSE(leftovers(folder).empty());

  // Then killed at random moments of a run of backups.
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 10; ++round) {
    const auto running = startBackups(-1, true);
    ASSERT_TRUE(running->started());
    ::usleep(std::uniform_int_distribution<int>(0, 20000)(random));
    running->kill();
    running->wait();
  }

  ASSERT_VASK_OK(vaskBackup());
  EXPECT_EQ(kOnlyTheBackup, vasktest::namesIn(folder));
  vasktest::RawDb copy(support_.backupPath(), true);
  EXPECT_EQ("ok", copy.scalar("PRAGMA integrity_check"));
}

TEST_F(BackupTest, ABackupWaitsWhileAnotherHoldsTheBackupFolder) {
  ASSERT_TRUE(support_.prepareStoreFolder() && support_.prepareBackupFolder());
  ASSERT_NO_FATAL_FAILURE(makeStore(support_, 5));
  ASSERT_VASK_OK(vaskBackup());
  // Forked before the lock is taken: a child sharing the locked
  // descriptor would hold the lock itself.
  int go[2];
  ASSERT_EQ(0, ::pipe(go));
  const auto second = startBackups(go[0], false);
  ASSERT_TRUE(second->started());
  ::close(go[0]);
  // The super-user's backups lock a file of its own in the store folder,
  // where only it makes entries; an ordinary user's lock the backup folder.
  const bool root = ::geteuid() == 0;
  const std::string lockFile = support_.storeDir() + "/backup.lock";
  const int held = root ? ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600)
                        : ::open(support_.backupDir().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, ::flock(held, LOCK_EX));
  ASSERT_EQ(1, ::write(go[1], "g", 1));
  ::close(go[1]);
  EXPECT_TRUE(seenWaitingFor(*second, root ? lockFile : support_.backupDir()))
      << "the backup did not wait for the lock";
  EXPECT_EQ(kOnlyTheBackup, vasktest::namesIn(support_.backupDir()))
      << "it began its copy meanwhile";
  if (root) ::unlink(lockFile.c_str());  // as a finishing backup does
  ::close(held);
  EXPECT_EQ(VASK_OK, second->result());
  EXPECT_EQ(storeBytes(), backupBytes());
}
