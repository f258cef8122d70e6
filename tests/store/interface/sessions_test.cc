// Sessions on the machine-wide store: where it is made, by whom, and how
// pending changes are kept apart, committed, rolled back and closed.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "store/interface/session.h"
#include "support/as_user.h"
#include "support/busy_budget.h"
#include "support/child_process.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/schema_facts.h"
#include "support/temp_support_dir.h"
#include "vask/vask.h"

namespace {

using vasktest::RawDb;

// An ordinary user's tests prepare the store folder (prepareStoreFolder)
// once they have checked that nothing was made before.
class SessionTest : public vasktest::StoreTest {
 protected:
  // A change through the session's own store, as the record functions make.
  static int addCollection(vaskSession* session, const char* id) {
    // The %q doubles single quotes, so an identifier containing one stays inside its literal. The
    // row is pending until the session commits or closes.
    return session->store->queryNR(
        "INSERT INTO tolm_collection (collectionID, collectionPayloadID, tsInstalled, "
        "tsModified) VALUES ('%q', 'X', 1, 1)",
        id);
  }
  // Reads through a connection of its own, so it sees committed rows only. Each identifier is
  // followed by a semicolon, as in "C;D;E;", and an empty table gives "".
  std::string collections() {
    RawDb raw(support_.dbPath());
    std::string all;
    for (const auto& row : raw.rows("SELECT collectionID FROM tolm_collection ORDER BY 1")) {
      all += row[0] + ";";
    }
    return all;
  }
  // Null comes back when the open fails, so a test that goes on to use the session may want to
  // check it.
  vaskSession* open() {
    vaskSession* session = nullptr;
    EXPECT_VASK_OK(vaskOpenSession(&session));
    return session;
  }
};

TEST_F(SessionTest, FirstOpenBySuperUserMakesTheStoreWithItsOwnerAndModes) {
  VASK_REQUIRE_ROOT("checks the folders, owner and modes the super-user's open makes");
  vaskSession* session = open();
  ASSERT_NE(nullptr, session);
  struct stat folder {
  }, file{}, root{};
  ASSERT_EQ(0, stat(support_.storeDir().c_str(), &folder));
  ASSERT_EQ(0, stat(support_.dbPath().c_str(), &file));
  ASSERT_EQ(0, stat(support_.root().c_str(), &root));
  // The mask keeps the permission, set-id and sticky bits and drops the file type. Comparing with
  // 0755 thus also shows that the store folder isn't sticky.
  EXPECT_EQ(0755u, folder.st_mode & 07777);
  EXPECT_EQ(0644u, file.st_mode & 07777);
  // Sticky: group members may add entries but not rename the store folder.
  EXPECT_EQ(01775u, root.st_mode & 07777);
  for (const struct stat* item : {&folder, &file}) {
    EXPECT_EQ(0u, item->st_uid);
    EXPECT_EQ(80u, item->st_gid);
  }
  // Closed before the file is altered, so that the repair below can only come from a new open.
  EXPECT_VASK_OK(vaskCloseSession(session));

  // A change made in between is undone by the next open.
  chmod(support_.dbPath().c_str(), 0600);
  // Together with the mode above, this changes all three things the open is to restore: mode,
  // owner and group.
  chown(support_.dbPath().c_str(), 1, 1);
  // Opening and closing is enough; no change needs to be made through the session.
  vaskCloseSession(open());
  ASSERT_EQ(0, stat(support_.dbPath().c_str(), &file));
  EXPECT_EQ(0644u, file.st_mode & 07777);
  EXPECT_EQ(0u, file.st_uid);
  EXPECT_EQ(80u, file.st_gid);
}

TEST_F(SessionTest, AnOrdinaryUserCannotMakeTheStore) {
  VASK_REQUIRE_ROOT("drops to an ordinary user");
  int rc = vasktest::runInChild(
      []() {
        // Starts as something other than null, so that the child can tell whether the failed open
        // cleared it. The value is never followed as a pointer. Exit code 1 means the handle was
        // left set, 2 that the result was another one.
        vaskSession* session = reinterpret_cast<vaskSession*>(1);
        int result = vaskOpenSession(&session);
        if (session != nullptr) return 1;
        return result == VASK_ERR_ACCESS ? 0 : 2;
      },
      vasktest::RunAs::kNobody);
  EXPECT_EQ(0, rc);
  struct stat info {};
  // A refused open must not leave even the outer folder behind.
  EXPECT_NE(0, stat(support_.root().c_str(), &info)) << "nothing may be made";
}

TEST_F(SessionTest, AnOrdinaryUserReadsAnExistingStore) {
  VASK_REQUIRE_ROOT("makes the store, then drops to an ordinary user");
  // The super-user makes the store and closes it before the child starts, so the child opens a
  // file that exists and inherits no session.
  vaskCloseSession(open());
  int rc = vasktest::runInChild(
      []() {
        vaskSession* session = nullptr;
        if (vaskOpenSession(&session) != VASK_OK) return 1;
        const char* value = nullptr;
        // Reading and writing are tried in one session, and the child answers 0 only if the read
        // worked and the write was refused for lack of access.
        int read = session->store->querySingle(
            &value, "SELECT value FROM pcd_meta WHERE key = 'schema_version'");
        int write = addCollection(session, "C");
        vaskCloseSession(session);
        return read == VASK_OK && write == VASK_ERR_ACCESS ? 0 : 2;
      },
      vasktest::RunAs::kNobody);
  EXPECT_EQ(0, rc);
}

TEST_F(SessionTest, NoCreateOpensOnlyAnExistingFile) {
  // A recognisable value that is never followed as a pointer. It shows that this open leaves the
  // handle as it was when there is no file, where vaskOpenSession sets it to null on failure.
  vaskSession* untouched = reinterpret_cast<vaskSession*>(0x1234);
  vaskSession* session = untouched;
  EXPECT_VASK(VASK_ERR_NOT_FOUND, vaskOpenSessionNoCreate(&session));
  EXPECT_EQ(untouched, session);
  // With no file the answer is "not found" even for a null argument: the file is looked for first.
  // Further down, once the file exists, the same call answers "invalid argument".
  EXPECT_VASK(VASK_ERR_NOT_FOUND, vaskOpenSessionNoCreate(nullptr));
  struct stat info {};
  EXPECT_NE(0, stat(support_.root().c_str(), &info));

  // Comes after the check that nothing was made, since it makes folders itself.
  ASSERT_TRUE(support_.prepareStoreFolder());
  vaskCloseSession(open());
  EXPECT_VASK(VASK_ERR_INVALID_ARG, vaskOpenSessionNoCreate(nullptr));
  ASSERT_VASK_OK(vaskOpenSessionNoCreate(&session));
  EXPECT_VASK_OK(vaskCloseSession(session));
}

TEST_F(SessionTest, ReadOnlySessionsNeverWrite) {
  vaskSession* untouched = reinterpret_cast<vaskSession*>(0x1234);
  vaskSession* session = untouched;
  // Here the argument is checked before the file is looked for, the reverse of
  // vaskOpenSessionNoCreate.
  EXPECT_VASK(VASK_ERR_INVALID_ARG, vaskOpenSessionReadOnly(nullptr));
  EXPECT_VASK(VASK_ERR_NOT_FOUND, vaskOpenSessionReadOnly(&session));
  EXPECT_EQ(untouched, session);
  struct stat info {};
  EXPECT_NE(0, stat(support_.root().c_str(), &info));
  EXPECT_EQ(nullptr, vaskSessionDatabase(nullptr));

  // An empty file and a version 1 file are read as they are.
  ASSERT_TRUE(support_.prepareStoreFolder());
  vaskCloseSession(open());
  {
    // The inner block closes this connection before the bytes are read, so the copy to compare
    // with is the finished file.
    RawDb raw(support_.dbPath());
    raw.exec("UPDATE pcd_meta SET value = '1' WHERE key = 'schema_version'");
  }
  // Comparing all bytes catches any write, also an upgrade of the schema from the version 1 just
  // set.
  const std::string before = vasktest::readFileBytes(support_.dbPath());
  ASSERT_VASK_OK(vaskOpenSessionReadOnly(&session));
  ASSERT_NE(nullptr, vaskSessionDatabase(session));
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(vaskSessionDatabase(session), "SELECT * FROM pcd_meta", nullptr,
                                    nullptr, nullptr));
  // Only a failure is asked for, not a particular code.
  EXPECT_NE(VASK_OK, addCollection(session, "C"));
  EXPECT_VASK_OK(vaskCloseSession(session));
  EXPECT_EQ(before, vasktest::readFileBytes(support_.dbPath()));

  // SQLite takes a file of no bytes as an empty database, so the open succeeds and it is the query
  // that fails for want of its table. The file must still be empty afterwards: no schema was made
  // in it.
  ASSERT_EQ(0, truncate(support_.dbPath().c_str(), 0));
  ASSERT_VASK_OK(vaskOpenSessionReadOnly(&session));
  const char** list = nullptr;
  EXPECT_NE(VASK_OK, vaskGetCollections(session, &list));
  EXPECT_VASK_OK(vaskCloseSession(session));
  EXPECT_EQ("", vasktest::readFileBytes(support_.dbPath()));
}

TEST_F(SessionTest, AFolderInTheFilesPlaceIsRefused) {
  // Built by hand so that the database's own path is a folder.
  mkdir(support_.root().c_str(), 0775);
  mkdir(support_.storeDir().c_str(), 0755);
  mkdir(support_.dbPath().c_str(), 0755);
  vaskSession* session = reinterpret_cast<vaskSession*>(0x1234);
  EXPECT_VASK(VASK_ERR_FAILED, vaskOpenSession(&session));
  EXPECT_EQ(nullptr, session);
  // Set again because the call before has cleared it. The two opens differ here: the first answers
  // with a failure and a null handle, the second treats the folder as a missing file and leaves
  // the handle alone.
  session = reinterpret_cast<vaskSession*>(0x1234);
  EXPECT_VASK(VASK_ERR_NOT_FOUND, vaskOpenSessionNoCreate(&session));
  EXPECT_EQ(reinterpret_cast<vaskSession*>(0x1234), session);
}

TEST_F(SessionTest, AFileNeedingNewerCodeIsRefusedUntouched) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  vaskCloseSession(open());
  {
    RawDb raw(support_.dbPath());
    raw.exec("UPDATE pcd_meta SET value = " + vasktest::newestSchema().tooNewCompatibility +
             " WHERE key = 'schema_compatibility_version'");
  }
  const std::string before = vasktest::readFileBytes(support_.dbPath());
  vaskSession* session = reinterpret_cast<vaskSession*>(0x1234);
  EXPECT_VASK(VASK_ERR_INCOMPATIBLE, vaskOpenSession(&session));
  EXPECT_EQ(nullptr, session);
  EXPECT_EQ(before, vasktest::readFileBytes(support_.dbPath()));
}

TEST_F(SessionTest, NullArgumentsAreRefused) {
  EXPECT_VASK(VASK_ERR_INVALID_ARG, vaskOpenSession(nullptr));
  EXPECT_VASK(VASK_ERR_INVALID_ARG, vaskSessionCommit(nullptr));
  EXPECT_VASK(VASK_ERR_INVALID_ARG, vaskSessionRollback(nullptr));
  EXPECT_VASK(VASK_ERR_INVALID_ARG, vaskCloseSession(nullptr));
  struct stat info {};
  // None of the refused calls may have made the store on its way.
  EXPECT_NE(0, stat(support_.root().c_str(), &info));

  // A handle without a store is accepted and freed.
  vaskSession* empty = new vaskSession{nullptr};
  EXPECT_VASK_OK(vaskSessionCommit(empty));
  EXPECT_VASK_OK(vaskSessionRollback(empty));
  EXPECT_VASK_OK(vaskCloseSession(empty));
}

TEST_F(SessionTest, RollbackDiscardsCommitKeepsCloseCommits) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  vaskSession* session = open();
  ASSERT_NE(nullptr, session);
  EXPECT_VASK_OK(vaskSessionCommit(session));  // nothing pending
  EXPECT_VASK_OK(vaskSessionRollback(session));
  // Two changes without a commit in between belong to one transaction, so the rollback takes back
  // both.
  ASSERT_VASK_OK(addCollection(session, "A"));
  ASSERT_VASK_OK(addCollection(session, "B"));
  ASSERT_VASK_OK(vaskSessionRollback(session));
  EXPECT_EQ("", collections());
  ASSERT_VASK_OK(addCollection(session, "C"));  // a new transaction
  ASSERT_VASK_OK(vaskSessionCommit(session));
  EXPECT_EQ("C;", collections());
  ASSERT_VASK_OK(addCollection(session, "D"));
  ASSERT_VASK_OK(addCollection(session, "E"));
  // D and E were never committed by hand; the close does it.
  ASSERT_VASK_OK(vaskCloseSession(session));
  EXPECT_EQ("C;D;E;", collections());
}

TEST_F(SessionTest, ASecondWriterWaitsThenFailsBusyUntilTheFirstCommits) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  vaskSession* first = open();
  vaskSession* second = open();
  ASSERT_VASK_OK(addCollection(first, "first"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_VASK(VASK_ERR_BUSY, addCollection(second, "second"));
  const long long waited = vasktest::millisSince(start);
  EXPECT_GE(waited, vasktest::kBusyAtLeastMs);
  EXPECT_LE(waited, vasktest::kBusyAtMostMs);
  vaskSessionRollback(second);
  ASSERT_VASK_OK(vaskSessionCommit(first));
  ASSERT_VASK_OK(addCollection(second, "second"));
  ASSERT_VASK_OK(vaskCloseSession(second));
  ASSERT_VASK_OK(vaskCloseSession(first));
  EXPECT_EQ("first;second;", collections());
}

TEST_F(SessionTest, WritersInTwoProcessesAreKeptApart) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  vaskCloseSession(open());
  // One pipe for each direction; index 0 is the end to read from, index 1 the end to write to.
  int toChild[2], toParent[2];
  ASSERT_EQ(0, pipe(toChild));
  ASSERT_EQ(0, pipe(toParent));
  // The session is opened inside the child, after the fork, so each process has a connection and
  // locks of its own. Its exit codes 1 to 3 tell which part went wrong.
  vasktest::Child child([&] {
    char go = 0;
    vaskSession* session = nullptr;
    if (vaskOpenSession(&session) != VASK_OK || addCollection(session, "child") != VASK_OK) {
      return 1;
    }
    char ready = 'r';
    // The child reports that its change is pending, then blocks until the parent answers. The
    // parent's attempt thus falls within the child's transaction without any guess at timing.
    if (write(toParent[1], &ready, 1) != 1 || read(toChild[0], &go, 1) != 1) return 2;
    return vaskCloseSession(session) == VASK_OK ? 0 : 3;
  });
  ASSERT_TRUE(child.started());
  char ready = 0;
  ASSERT_EQ(1, read(toParent[0], &ready, 1));
  vaskSession* session = open();
  EXPECT_VASK(VASK_ERR_BUSY, addCollection(session, "parent"));
  vaskSessionRollback(session);
  char go = 'g';
  ASSERT_EQ(1, write(toChild[1], &go, 1));
  // Waits for the child to end, and with it for the commit its close makes. Only then can the
  // parent's second attempt get the lock.
  EXPECT_EQ(0, child.result());
  EXPECT_VASK_OK(addCollection(session, "parent"));
  EXPECT_VASK_OK(vaskCloseSession(session));
  EXPECT_EQ("child;parent;", collections());
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST_F(SessionTest, ALinkAboveTheStoreRootIsTheMachinesOwnAndWorks) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  ASSERT_TRUE(support_.prepareBackupFolder());
  // The link lies next to the support folder and points to it, so every path the library builds
  // from it passes through a link above the store root.
  const std::string link = support_.path() + "-link";
  ASSERT_EQ(0, symlink(support_.path().c_str(), link.c_str()));
  setenv("VASK_SUPPORT_DIR", link.c_str(), 1);
  vaskSession* session = nullptr;
  EXPECT_VASK_OK(vaskOpenSession(&session));
  if (session != nullptr) {
    EXPECT_VASK_OK(addCollection(session, "through the link"));
    EXPECT_VASK_OK(vaskCloseSession(session));
  }
  // Has to run while the variable still names the link, so that the backup takes that way too.
  EXPECT_VASK_OK(vaskBackup());
  // The variable is set back and the link removed before the checks, which read the store and the
  // backup by their real paths.
  setenv("VASK_SUPPORT_DIR", support_.path().c_str(), 1);
  unlink(link.c_str());
  EXPECT_EQ("through the link;", collections());
  RawDb backup(support_.backupPath(), true);
  EXPECT_EQ("1", backup.scalar("SELECT count(*) FROM tolm_collection"));
}

TEST_F(SessionTest, CloseReportsACommitThatFailed) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  vaskSession* session = open();
  ASSERT_VASK_OK(addCollection(session, "lost"));
  // A reader in the middle of a read transaction keeps the commit from
  // taking the exclusive lock.
  RawDb reader(support_.dbPath());
  // BEGIN alone takes no lock in SQLite; the first read does. The SELECT is therefore needed, and
  // its shared lock lasts until the COMMIT below.
  ASSERT_EQ(SQLITE_OK, reader.exec("BEGIN; SELECT count(*) FROM pcd_meta;"));
  EXPECT_VASK(VASK_ERR_BUSY, vaskCloseSession(session));
  reader.exec("COMMIT");
  // The close gave the pending change up: it doesn't turn up once the reader is out of the way.
  EXPECT_EQ("", collections());
}

// A child of fork inherits its parent's session, pending transaction and
// all, but not the parent's locks. Whatever the child does with it is
// answered VASK_ERR_NOT_OPEN, and its close leaves the parent's journal and
// locks alone: the parent commits afterwards as if there had been no child.
TEST_F(SessionTest, AChildOfForkCannotUseOrCloseItsParentsSession) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  vaskSession* session = open();
  ASSERT_NE(nullptr, session);
  ASSERT_VASK_OK(vaskAddCollection(session, "parent", "parentPayload"));
  // SQLite keeps its rollback journal under the database's name with this ending. While it exists,
  // the change can still be taken back. If the child removed it, the parent's transaction would
  // lose that.
  const std::string journal = support_.dbPath() + "-journal";
  ASSERT_EQ(0, access(journal.c_str(), F_OK)) << "the pending change has no journal";

  struct Case {
    const char* name;
    bool usesItFirst;
  };
  const Case cases[] = {{"closes it", false}, {"uses it, then closes it", true}};
  for (const Case& c : cases) {
    // Each case forks anew from the same parent, so what one child did to its copy of the session
    // isn't seen by the next.
    const int child = vasktest::runInChild([&] {
      // One bit for each call that answered otherwise, so the exit code names all of them: 34
      // would be 2 + 32, the list and the close.
      int wrong = 0;
      if (c.usesItFirst) {
        const char** list = nullptr;
        if (vaskAddCollection(session, "child", "childPayload") != VASK_ERR_NOT_OPEN) wrong |= 1;
        if (vaskGetCollections(session, &list) != VASK_ERR_NOT_OPEN) wrong |= 2;
        if (vaskSessionDatabase(session) != nullptr) wrong |= 4;
        if (vaskSessionCommit(session) != VASK_ERR_NOT_OPEN) wrong |= 8;
        if (vaskSessionRollback(session) != VASK_ERR_NOT_OPEN) wrong |= 16;
      }
      if (vaskCloseSession(session) != VASK_ERR_NOT_OPEN) wrong |= 32;
      return wrong;
    });
    EXPECT_EQ(0, child) << c.name << ": calls answered otherwise (bit mask)";
    EXPECT_EQ(0, access(journal.c_str(), F_OK)) << c.name << ": the parent's journal is gone";
  }
  // The parent still holds the write lock: another writer waits and gives up.
  const int other = vasktest::runInChild([] {
    // Opens a session of its own and leaves the inherited one alone. The exit code carries the
    // result of the change, and 100 stands for an open that failed.
    vaskSession* writer = nullptr;
    if (vaskOpenSession(&writer) != VASK_OK) return 100;
    const int rc = vaskAddCollection(writer, "other", "otherPayload");
    vaskCloseSession(writer);
    return rc;
  });
  EXPECT_VASK(VASK_ERR_BUSY, other);

  EXPECT_VASK_OK(vaskSessionCommit(session));
  EXPECT_VASK_OK(vaskCloseSession(session));
  // Only the parent's row is there: neither the child's nor the other writer's change got in.
  EXPECT_EQ("parent;", collections());
}

}  // namespace
