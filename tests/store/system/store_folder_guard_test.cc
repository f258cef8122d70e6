// What the super-user's opens make of the store folder and what lies
// beside the database file: a folder that is not root's alone is refused
// untouched, one that others may write is made root's alone first, and the
// folders the library makes above and beside the store keep their entries
// to their owners.
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/system/schema_objects.h"
#include "store/system/sqlite_handles.h"
#include "support/as_user.h"
#include "support/child_process.h"
#include "support/marker_store.h"
#include "support/raw_db.h"
#include "support/refusal.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "support/without_proc.h"
#include "vask/data_store.h"
#include "vask/schemas.h"
#include "vask/vask.h"

namespace {

// Serves as both user and group id wherever something must belong to somebody other than root.
constexpr unsigned kOther = vasktest::kNobodyId;

// Uses lstat, so a link is described itself and not what it leads to. A path that is missing gives
// a zeroed result, with size 0 and mode 0.
struct stat infoOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

class StoreFolderGuardTest : public vasktest::StoreTest {
 protected:
  void makeStore() {
    vasktest::StoreSeeder().collection("before");
    // A fatal failure in a called helper ends only that helper. This check raises one here as
    // well, which the ASSERT_NO_FATAL_FAILURE around makeStore() then sees.
    ASSERT_FALSE(HasFailure());
  }
};

TEST_F(StoreFolderGuardTest, FoldersAboveAndBesideTheStoreGetTheStickyBitFromWritingOpens) {
  VASK_REQUIRE_ROOT("makes the store's folders");
  ASSERT_NO_FATAL_FAILURE(makeStore());
  // 01775 is the sticky bit 01000 on top of 0775: group members may add entries, but may not
  // rename or remove those of others. The mask 07777 drops the file type and keeps the set-ID and
  // sticky bits in the comparison.
  EXPECT_EQ(01775u, infoOf(support_.root()).st_mode & 07777);
  ASSERT_VASK_OK(vaskBackup());
  EXPECT_EQ(01775u, infoOf(support_.backupDir()).st_mode & 07777);

  // Folders made before the library set the bit: whoever is in their group
  // could have swapped what is in them, so reads and backups refuse them and
  // change nothing; a write open sets the bit first.
  ASSERT_EQ(0, ::chmod(support_.root().c_str(), 0775));
  ASSERT_EQ(0, ::chmod(support_.backupDir().c_str(), 0775));
  vaskSession* session = nullptr;
  // The refusing calls come before the write open, since that one repairs both folders and would
  // leave nothing to refuse.
  EXPECT_VASK(VASK_ERR_ACCESS, vaskOpenSessionReadOnly(&session));
  EXPECT_VASK(VASK_ERR_ACCESS, vaskBackup());
  VaskRefusal refusal{};
  ASSERT_VASK_OK(vaskLastRefusal(&refusal));
  // Both folders lack the bit at this point, yet the refusal names the root, so the backup folder
  // needs the separate check further down.
  EXPECT_EQ(support_.root(), refusal.item);
  EXPECT_EQ(VASK_REFUSED_WRITABLE, refusal.kind);
  EXPECT_EQ(0775u, infoOf(support_.root()).st_mode & 07777) << "a read changed a mode";
  ASSERT_VASK_OK(vaskOpenSession(&session));
  // An open that succeeds leaves no refusal to report; the one from the backup above must be gone.
  EXPECT_VASK(VASK_ERR_NOT_FOUND, vaskLastRefusal(&refusal));
  ASSERT_VASK_OK(vaskCloseSession(session));
  EXPECT_EQ(01775u, infoOf(support_.root()).st_mode & 07777);
  EXPECT_EQ(01775u, infoOf(support_.backupDir()).st_mode & 07777);

  // The backup folder alone without it: backups refuse it by name.
  ASSERT_EQ(0, ::chmod(support_.backupDir().c_str(), 0775));
  EXPECT_VASK(VASK_ERR_ACCESS, vaskBackup());
  ASSERT_VASK_OK(vaskLastRefusal(&refusal));
  EXPECT_EQ(support_.backupDir(), refusal.item);
  EXPECT_EQ(0775u, infoOf(support_.backupDir()).st_mode & 07777) << "a backup changed a mode";
  // The backup changes no mode itself, so a write open has to set the bit again before the last
  // backup can succeed.
  ASSERT_VASK_OK(vaskOpenSession(&session));
  ASSERT_VASK_OK(vaskCloseSession(session));
  EXPECT_VASK_OK(vaskBackup());
}

// Every open resets the folder and the file to the super-user, group 80,
// 0755 and 0644; it may only leave out the reset when both are so already.
TEST_F(StoreFolderGuardTest, EveryWritingOpenPutsBackTheStoresOwnerAndModes) {
  VASK_REQUIRE_ROOT("resets owners and modes");
  struct Drift {
    const char* name;
    bool folder;  // else the file
    gid_t group;
    mode_t mode;
  };
  // Each entry departs from group 80, folder 0755 and file 0644 in one property only, so a check
  // that skips the reset after comparing too little fails under the name of what it missed.
  const Drift drifts[] = {
      {"file mode 0600", false, 80, 0600},    {"file of group 0", false, 0, 0644},
      {"file set-user-ID", false, 80, 04644}, {"folder mode 0700", true, 80, 0700},
      {"folder of group 0", true, 0, 0755},   {"folder set-group-ID", true, 80, 02755},
  };
  ASSERT_NO_FATAL_FAILURE(makeStore());
  for (const Drift& drift : drifts) {
    const std::string path = drift.folder ? support_.storeDir() : support_.dbPath();
    // chown has to come first: it clears the set-user-ID bit of a regular file, and the 04644 case
    // would otherwise start as 0644 and test nothing.
    ASSERT_EQ(0, ::chown(path.c_str(), 0, drift.group)) << drift.name;
    ASSERT_EQ(0, ::chmod(path.c_str(), drift.mode)) << drift.name;
    vaskSession* session = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&session)) << drift.name;
    ASSERT_VASK_OK(vaskCloseSession(session)) << drift.name;
    // Both items are checked after each drift, so putting one right must not disturb the other. A
    // leftover 04000 or 02000 shows too, because the mask keeps those bits.
    for (const std::string& item : {support_.storeDir(), support_.dbPath()}) {
      const struct stat info = infoOf(item);
      EXPECT_EQ(0u, info.st_uid) << drift.name << ": " << item;
      EXPECT_EQ(80u, info.st_gid) << drift.name << ": " << item;
      EXPECT_EQ(item == support_.dbPath() ? 0644u : 0755u, info.st_mode & 07777)
          << drift.name << ": " << item;
    }
  }
}

// The super-user's open looks for a journal through the folder it holds:
// one left by a writer killed halfway, with the file already half written,
// is found and rolled back before anything is read.
TEST_F(StoreFolderGuardTest, TheSuperUsersOpenRollsBackWhatAKilledWriterLeftHalfDone) {
  VASK_REQUIRE_ROOT("opens as the super-user");
  ASSERT_NO_FATAL_FAILURE(makeStore());
  const std::string path = support_.dbPath();
  // The writer needs a process of its own: its end drops the file locks, while the journal stays
  // behind as after a kill.
  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    // A cache of one page spills the change into the file before any
    // commit; the process then ends holding the transaction open.
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) _exit(1);
    // 500 rows of 400 random bytes are about 200,000 bytes, far more than one page of cache holds,
    // so SQLite must write changed pages to the file, and before that their old content to the
    // journal.
    const int rc = sqlite3_exec(db,
                                "PRAGMA cache_size = 1; BEGIN; DELETE FROM tolm_collection; "
                                "CREATE TABLE filler (x); INSERT INTO filler WITH RECURSIVE "
                                "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                                "SELECT randomblob(400) FROM n;",
                                nullptr, nullptr, nullptr);
    // Ends without sqlite3_close, which would roll the transaction back and remove the journal.
    // _exit also skips the exit handlers inherited from the test program.
    _exit(rc == SQLITE_OK ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // An empty or missing journal has nothing to roll back, and the checks below would then pass
  // without testing the recovery.
  ASSERT_GT(infoOf(path + "-journal").st_size, 0) << "no journal was left";

  vaskSession* session = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&session));
  const char** collections = nullptr;
  EXPECT_VASK_OK(vaskGetCollections(session, &collections));
  ASSERT_NE(nullptr, collections);
  ASSERT_NE(nullptr, collections[0]);
  // The child had deleted this row, so its presence shows that the old pages were put back.
  EXPECT_STREQ("before", collections[0]);
  sqlite3_stmt* statement = nullptr;
  // The table was created in the same unfinished transaction, so preparing a query on it must
  // fail. The statement then stays null, which sqlite3_finalize accepts.
  EXPECT_NE(SQLITE_OK, sqlite3_prepare_v2(vaskSessionDatabase(session), "SELECT x FROM filler", -1,
                                          &statement, nullptr));
  sqlite3_finalize(statement);
  ASSERT_VASK_OK(vaskCloseSession(session));
}

struct FolderCase {
  const char* name;
  std::function<void(const vasktest::TempSupportDir&)> prepare;
  int readResult;   // vaskOpenSessionReadOnly, which changes nothing
  int writeResult;  // vaskOpenSession, run after it
  std::function<void(const vasktest::TempSupportDir&)> check;
  // The refusals' kinds and items, below the support folder (0: none).
  int readKind = 0;
  const char* readItem = "";
  int writeKind = 0;
  const char* writeItem = "";
};

// A mode of 0 leaves the mode as it is. lchown acts on the path itself even if it is a link. The
// assertions end only this helper, so the caller has to look for fatal failures.
void giveAway(const std::string& path, mode_t mode) {
  ASSERT_EQ(0, ::lchown(path.c_str(), kOther, kOther));
  if (mode != 0) {
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
  }
}

TEST_F(StoreFolderGuardTest, WhatIsInAndBesideTheFolderDecidesTheSuperUsersOpens) {
  VASK_REQUIRE_ROOT("gives files to other users");
  const FolderCase cases[] = {
      {"another user's store folder",
       [](const vasktest::TempSupportDir& s) { giveAway(s.storeDir(), 0755); }, VASK_ERR_ACCESS,
       VASK_ERR_ACCESS,
       [](const vasktest::TempSupportDir& s) {
         EXPECT_EQ(kOther, infoOf(s.storeDir()).st_uid) << "the folder was adopted";
       },
       VASK_REFUSED_OWNER, "Quillon/vask", VASK_REFUSED_OWNER, "Quillon/vask"},
      {"root's folder others may write",
       [](const vasktest::TempSupportDir& s) { ASSERT_EQ(0, ::chmod(s.storeDir().c_str(), 0777)); },
       VASK_ERR_ACCESS, VASK_OK,
       [](const vasktest::TempSupportDir& s) {
         EXPECT_EQ(0755u, infoOf(s.storeDir()).st_mode & 07777);
       },
       VASK_REFUSED_WRITABLE, "Quillon/vask"},
      {"journal of another user",
       [](const vasktest::TempSupportDir& s) {
         std::fclose(std::fopen((s.dbPath() + "-journal").c_str(), "w"));
         giveAway(s.dbPath() + "-journal", 0);
       },
       VASK_ERR_ACCESS, VASK_ERR_ACCESS,
       [](const vasktest::TempSupportDir& s) {
         EXPECT_EQ(kOther, infoOf(s.dbPath() + "-journal").st_uid);
       },
       VASK_REFUSED_OWNER, "Quillon/vask/vask.db-journal", VASK_REFUSED_OWNER,
       "Quillon/vask/vask.db-journal"},
      {"link at the journal",
       [](const vasktest::TempSupportDir& s) {
         ASSERT_EQ(0, ::symlink((s.path() + "/elsewhere").c_str(), (s.dbPath() + "-wal").c_str()));
       },
       VASK_ERR_ACCESS, VASK_ERR_ACCESS,
       [](const vasktest::TempSupportDir& s) {
         EXPECT_NE(0, ::access((s.path() + "/elsewhere").c_str(), F_OK)) << "made through a link";
       },
       VASK_REFUSED_LINK, "Quillon/vask/vask.db-wal", VASK_REFUSED_LINK,
       "Quillon/vask/vask.db-wal"},
      {"folder at the journal",
       [](const vasktest::TempSupportDir& s) {
         ASSERT_EQ(0, ::mkdir((s.dbPath() + "-shm").c_str(), 0755));
       },
       VASK_ERR_ACCESS, VASK_ERR_ACCESS, [](const vasktest::TempSupportDir&) {},
       VASK_REFUSED_NOT_REGULAR, "Quillon/vask/vask.db-shm", VASK_REFUSED_NOT_REGULAR,
       "Quillon/vask/vask.db-shm"},
      {"root's own empty journal",
       [](const vasktest::TempSupportDir& s) {
         std::fclose(std::fopen((s.dbPath() + "-journal").c_str(), "w"));
       },
       VASK_OK, VASK_OK, [](const vasktest::TempSupportDir&) {}},
      {"database file of another user",
       [](const vasktest::TempSupportDir& s) { giveAway(s.dbPath(), 0666); }, VASK_OK, VASK_OK,
       [](const vasktest::TempSupportDir& s) {
         const struct stat info = infoOf(s.dbPath());
         EXPECT_EQ(0u, info.st_uid);
         EXPECT_EQ(80u, info.st_gid);
         EXPECT_EQ(0644u, info.st_mode & 07777);
       }},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    vasktest::removeTree(support_.root());
    ASSERT_NO_FATAL_FAILURE(makeStore());
    ASSERT_NO_FATAL_FAILURE(c.prepare(support_));
    const std::string before = vasktest::readFileBytes(support_.dbPath());

    const auto refused = [this](int kind, const char* item) {
      return kind == 0 ? vasktest::Refused{}
                       : vasktest::Refused{kind, support_.path() + "/" + item};
    };
    vaskSession* session = nullptr;
    EXPECT_VASK(c.readResult, vaskOpenSessionReadOnly(&session));
    EXPECT_EQ(refused(c.readKind, c.readItem), vasktest::lastRefused()) << "the read";
    if (session != nullptr) vaskCloseSession(session);
    session = nullptr;
    const int written = vaskOpenSession(&session);
    EXPECT_VASK(c.writeResult, written);
    EXPECT_EQ(refused(c.writeKind, c.writeItem), vasktest::lastRefused()) << "the write";
    if (written == VASK_OK) {
      EXPECT_VASK_OK(vaskAddCollection(session, "after", "{after}"));
      EXPECT_VASK_OK(vaskCloseSession(session));
    } else {
      EXPECT_EQ(nullptr, session);
      EXPECT_VASK(c.writeResult, vaskOpenSessionNoCreate(&session));
      EXPECT_EQ(refused(c.writeKind, c.writeItem), vasktest::lastRefused()) << "the reopen";
      EXPECT_VASK(c.writeResult, vaskBackup());
      EXPECT_EQ(refused(c.writeKind, c.writeItem), vasktest::lastRefused()) << "the backup";
      EXPECT_EQ(before, vasktest::readFileBytes(support_.dbPath())) << "a refused store changed";
    }
    c.check(support_);
  }
}

TEST_F(StoreFolderGuardTest, WithoutProcTheStoreIsOpenedByItsPathAndStillGuarded) {
  VASK_REQUIRE_ROOT("hides /proc in a mount namespace");
  ASSERT_NO_FATAL_FAILURE(makeStore());
  // Exit codes by which the child names the step that failed, as a failed expectation in it would
  // not reach this process. kOpen, kWrite and kAdopted count up from kCannotHideProc.
  enum { kDone = 0, kNoNamespace = vasktest::kCannotHideProc, kOpen, kWrite, kAdopted };
  const std::string folder = support_.storeDir();
  const int status = vasktest::runInChild([&folder] {
    // Runs in the child, so that this process keeps its own /proc for the tests that follow.
    if (!vasktest::hideProc()) return kNoNamespace;
    vaskSession* session = nullptr;
    if (vaskOpenSession(&session) != VASK_OK) return kOpen;
    const bool written = vaskAddCollection(session, "after", "{after}") == VASK_OK &&
                         vaskCloseSession(session) == VASK_OK;
    if (!written) return kWrite;
    // The change of owner reaches the real folder, not just the child's view, so the parent can
    // still see the foreign owner at the end. The second open must refuse the folder and leave
    // that owner in place.
    if (::chown(folder.c_str(), kOther, kOther) != 0) return kAdopted;
    if (vaskOpenSession(&session) != VASK_ERR_ACCESS) return kAdopted;
    return kDone;
  });
  ASSERT_NE(-1, status);
  if (status == kNoNamespace) GTEST_SKIP() << "cannot hide /proc here";
  EXPECT_EQ(kDone, status);
  EXPECT_EQ(kOther, infoOf(folder).st_uid);
}

// A file of another owner in root's own store folder is read as an image
// (an immutable URI of its path) and adopted as a copy, also when the
// support folder's path holds what a URI must escape and when /proc is
// missing, so that the walked path itself is what SQLite is handed.
TEST_F(StoreFolderGuardTest, AFileOfAnotherOwnerIsReadAsAnImageAndAdoptedAsACopy) {
  VASK_REQUIRE_ROOT("adopts a file of another owner as the super-user");
  enum { kDone = 0, kMade, kRead, kAdopted, kCopy, kNoNamespace = vasktest::kCannotHideProc };
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "without /proc" : "with /proc");
    const std::string odd = support_.path() + (hidden ? "/odd ?#%25& b" : "/odd ?#%25& a");
    const int status = vasktest::runInChild([&odd, hidden] {
      if (::mkdir(odd.c_str(), 0755) != 0 || ::setenv("VASK_SUPPORT_DIR", odd.c_str(), 1) != 0) {
        return kMade;
      }
      if (hidden && !vasktest::hideProc()) return kNoNamespace;
      const std::string file = odd + "/Quillon/vask/vask.db";
      vaskSession* session = nullptr;
      if (vaskOpenSession(&session) != VASK_OK ||
          vaskAddCollection(session, "before", "{before}") != VASK_OK ||
          vaskCloseSession(session) != VASK_OK || ::chown(file.c_str(), kOther, kOther) != 0) {
        return kMade;
      }
      const struct stat theirs = infoOf(file);
      const char** ids = nullptr;
      if (vaskOpenSessionReadOnly(&session) != VASK_OK) return kRead;
      const bool read = vaskGetCollections(session, &ids) == VASK_OK && ids != nullptr &&
                        ids[0] != nullptr && std::string(ids[0]) == "before";
      vaskCloseSession(session);
      if (!read || ::access((file + "-journal").c_str(), F_OK) == 0) return kRead;
      if (vaskOpenSession(&session) != VASK_OK) return kAdopted;
      const bool written = vaskAddCollection(session, "after", "{after}") == VASK_OK;
      vaskCloseSession(session);
      const struct stat ours = infoOf(file);
      if (!written || ours.st_uid != 0 || ours.st_gid != 80 || (ours.st_mode & 07777) != 0644) {
        return kAdopted;
      }
      return ours.st_ino != theirs.st_ino && ours.st_nlink == 1 ? kDone : kCopy;
    });
    if (status == kNoNamespace) GTEST_SKIP() << "cannot hide /proc here";
    EXPECT_EQ(kDone, status) << "1: not made, 2: not read, 3: not adopted, 4: not a copy";
  }
}

// Installers starting together on a file of another owner each find it
// to adopt: one copies it, the others wait and then take the copy in
// place, so no commit lands in a copy a later adoption replaces.
TEST_F(StoreFolderGuardTest, AdoptionsAtOnceLoseNoCommit) {
  VASK_REQUIRE_ROOT("adopts a file of another owner as the super-user");
  constexpr int kOpeners = 6;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    vasktest::removeTree(support_.root());
    ASSERT_NO_FATAL_FAILURE(makeStore());
    ASSERT_EQ(0, ::chown(support_.dbPath().c_str(), kOther, kOther));
    int go[2];
    ASSERT_EQ(0, ::pipe(go));
    std::vector<std::unique_ptr<vasktest::Child>> openers;
    for (int i = 0; i < kOpeners; ++i) {
      openers.push_back(std::make_unique<vasktest::Child>([&go, i] {
        ::close(go[1]);
        char byte = 0;
        if (::read(go[0], &byte, 1) != 0) return 1;  // released by the close
        vaskSession* session = nullptr;
        if (vaskOpenSession(&session) != VASK_OK) return 2;
        const std::string id = "c" + std::to_string(i);
        const bool added = vaskAddCollection(session, id.c_str(), "{c}") == VASK_OK;
        return vaskCloseSession(session) == VASK_OK && added ? 0 : 3;
      }));
    }
    ::close(go[0]);
    ::close(go[1]);
    for (auto& opener : openers) EXPECT_EQ(0, opener->result());
    vasktest::RawDb db(support_.dbPath(), true);
    EXPECT_EQ(std::to_string(kOpeners),
              db.scalar("SELECT count(*) FROM tolm_collection WHERE collectionID GLOB 'c*'"))
        << "a commit landed in a copy another adoption replaced";
    EXPECT_EQ(0u, infoOf(support_.dbPath()).st_uid);
    if (HasFailure()) return;
  }
}

// What a file of another owner may hold is judged against each version a
// file may stand at, every object whole: a file made at an older version
// keeps the objects a later one changed, and no file holds objects of two.
TEST(SchemaObjectsTest, AFileHoldsWhatOneVersionMakesAndNothingElse) {
  static const char* v1[] = {"CREATE TABLE t (x);",
                             "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END;", nullptr};
  static const char* v2[] = {"DROP TRIGGER tr;",
                             "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 2; END;",
                             "CREATE INDEX i ON t (x);", nullptr};
  static const char** versions[] = {v1, v2, nullptr};
  struct Case {
    const char* name;
    const char* sql;
    int admitted;
  };
  const Case cases[] = {
      {"at the first version",
       "CREATE TABLE t (x); CREATE TRIGGER tr AFTER INSERT ON t BEGIN "
       "SELECT 1; END;",
       VASK_OK},
      {"at the second version",
       "CREATE TABLE t (x); CREATE TRIGGER tr AFTER INSERT ON t BEGIN "
       "SELECT 2; END; CREATE INDEX i ON t (x);",
       VASK_OK},
      {"objects of both versions",
       "CREATE TABLE t (x); CREATE TRIGGER tr AFTER INSERT ON t BEGIN "
       "SELECT 1; END; CREATE INDEX i ON t (x);",
       VASK_ERR_ACCESS},
      {"a trigger of the same name doing more",
       "CREATE TABLE t (x); CREATE TRIGGER tr AFTER "
       "INSERT ON t BEGIN DELETE FROM t; END;",
       VASK_ERR_ACCESS},
      {"an index no version makes", "CREATE TABLE t (x); CREATE INDEX vask_lookup_x ON t (x);",
       VASK_ERR_ACCESS},
      {"SQLite's statistics", "CREATE TABLE t (x); ANALYZE;", VASK_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &raw));
    vaski::Connection db(raw);
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db.get(), c.sql, nullptr, nullptr, nullptr));
    EXPECT_VASK(c.admitted, vaski::holdsOnlySchemaObjects(db.get(), versions));
  }
}

TEST_F(StoreFolderGuardTest, OrdinaryUsersOpenAsBefore) {
  VASK_REQUIRE_ROOT("drops to an ordinary user");
  ASSERT_NO_FATAL_FAILURE(makeStore());
  // A store folder the super-user would refuse is no concern of theirs:
  // they open with their own rights only.
  ASSERT_EQ(0, ::chmod(support_.storeDir().c_str(), 0777));
  EXPECT_EQ(0, vasktest::runInChild(
                   [] {
                     vaskSession* session = nullptr;
                     if (vaskOpenSessionReadOnly(&session) != VASK_OK) return 1;
                     const char** list = nullptr;
                     const int listed = vaskGetCollections(session, &list);
                     // Closed before `listed` is judged, so the session ends on both ways out. The
                     // returned 1, 2 or 3 tells which step failed.
                     vaskCloseSession(session);
                     if (listed != VASK_OK) return 2;
                     return vaskOpenSessionNoCreate(&session) == VASK_OK &&
                                    vaskCloseSession(session) == 0
                                ? 0
                                : 3;
                   },
                   vasktest::RunAs::kNobody));
  // An ordinary user's open must not touch the mode either; only the super-user's write open
  // resets it.
  EXPECT_EQ(0777u, infoOf(support_.storeDir()).st_mode & 07777);
}

// A store every user may write lives in a sticky folder: anyone may put a
// file there, so only the super-user's own are used.
TEST_F(StoreFolderGuardTest, InAStoreEveryUserMayWriteOnlyTheSuperUsersFilesAreUsed) {
  VASK_REQUIRE_ROOT("opens a shared store as the super-user");
  const std::string folder = support_.path() + "/shared";
  const std::string file = folder + "/shared.db";
  // Builds a store for one open and lets it go at once: the status is copied out before the
  // destructor runs, so no open store is left over between the cases.
  const auto open = [&folder] {
    VaskiDataStore store(folder, "shared.db", gVaskSchemas, true, false, kSchemaTypeVask);
    return store.status;
  };
  ASSERT_VASK_OK(open());
  // The first open makes both: a folder of 01777, where all may add files but not remove those of
  // others, and a file of 0666.
  EXPECT_EQ(01777u, infoOf(folder).st_mode & 07777);
  EXPECT_EQ(0666u, infoOf(file).st_mode & 07777);
  struct Case {
    const char* name;
    std::string item;
    int kind;
  };
  // Here a foreign database file is refused, while in the ordinary store it is taken over. In a
  // folder open to all, anyone could have put it there.
  const Case cases[] = {
      {"the database file", file, VASK_REFUSED_OWNER},
      {"a journal", file + "-journal", VASK_REFUSED_OWNER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The database file exists from the first open; only the journal has to be made, and it is
    // empty.
    if (::access(c.item.c_str(), F_OK) != 0) std::fclose(std::fopen(c.item.c_str(), "w"));
    ASSERT_EQ(0, ::chown(c.item.c_str(), kOther, kOther));
    EXPECT_VASK(VASK_ERR_ACCESS, open());
    VaskRefusal refusal{};
    ASSERT_VASK_OK(vaskLastRefusal(&refusal));
    EXPECT_EQ(c.item, refusal.item);
    EXPECT_EQ(c.kind, refusal.kind);
    EXPECT_EQ(kOther, infoOf(c.item).st_uid) << "taken over";
    // Given back to root so that the next case has one foreign item only, and so that the last
    // open succeeds with the empty journal still there.
    ASSERT_EQ(0, ::chown(c.item.c_str(), 0, 0));
  }
  EXPECT_VASK_OK(open());
  // A null argument is reported as such even though the open just before succeeded and left no
  // refusal to fetch.
  EXPECT_VASK(VASK_ERR_INVALID_ARG, vaskLastRefusal(nullptr));
}

// The machine's own links on the way to the store stay usable; one that
// another user made is not followed.
TEST_F(StoreFolderGuardTest, OnlyTheSuperUsersLinksOnTheWayAreFollowed) {
  VASK_REQUIRE_ROOT("opens the store through links as the super-user");
  ASSERT_NO_FATAL_FAILURE(makeStore());
  // The link lies beside the temporary folder and not in it, so each path to the store has to pass
  // through it.
  const std::string link = support_.path() + ".link";
  ASSERT_EQ(0, ::symlink(support_.path().c_str(), link.c_str()));
  const std::string real = support_.path();
  ::setenv("VASK_SUPPORT_DIR", link.c_str(), 1);
  vaskSession* session = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&session));
  EXPECT_VASK_OK(vaskCloseSession(session));
  EXPECT_VASK_OK(vaskBackup());

  // lchown gives away the link itself; chown would follow it and change the owner of the folder
  // behind it, which has to stay root's for this case.
  ASSERT_EQ(0, ::lchown(link.c_str(), kOther, kOther));
  session = nullptr;
  EXPECT_VASK(VASK_ERR_ACCESS, vaskOpenSession(&session));
  VaskRefusal refusal{};
  ASSERT_VASK_OK(vaskLastRefusal(&refusal));
  // The refusal names the link on the way, not the store folder, which is still in order.
  EXPECT_EQ(link, refusal.item);
  EXPECT_EQ(VASK_REFUSED_LINK, refusal.kind);
  EXPECT_VASK(VASK_ERR_ACCESS, vaskBackup());
  ::setenv("VASK_SUPPORT_DIR", real.c_str(), 1);
  ::unlink(link.c_str());
}

}  // namespace
