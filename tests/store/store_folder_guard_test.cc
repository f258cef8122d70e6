// What the super-user's opens make of the store folder and what lies
// beside the database file: a folder that is not root's alone is refused
// untouched, one that others may write is made root's alone first, and the
// folders the library makes above and beside the store keep their entries
// to their owners.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/as_user.h"
#include "support/child_process.h"
#include "support/marker_store.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/vask.h"

namespace {

// Seeds a real store, changes owners, modes or neighbouring files around it, then opens it again
// and checks both the result code and what is left on disk. A read-only open is expected to leave
// modes alone while a writing open may repair them, so the read-only one runs first. Opens without
// /proc or without root's rights happen in a child process, because the test process could not
// easily get either back.
constexpr unsigned kOther = vasktest::kNobodyId;

// Describes a link itself, not its target. A missing path leaves the struct all zeros, which reads
// as owner root with mode 0, so a uid of 0 alone does not prove that the item exists.
struct stat infoOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

class StoreFolderGuardTest : public vasktest::StoreTest {
 protected:
  // An ASSERT leaves just the function it stands in, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void makeStore() {
    vasktest::StoreSeeder().collection("before");
    ASSERT_FALSE(HasFailure());
  }
};

TEST_F(StoreFolderGuardTest, FoldersAboveAndBesideTheStoreGetTheStickyBitFromWritingOpens) {
  VASK_REQUIRE_ROOT();
  ASSERT_NO_FATAL_FAILURE(makeStore());
  // 01775 is 0775 plus the sticky bit, with which an entry can be renamed or removed by its owner,
  // the folder's owner or root, but not by other members of the group.
  EXPECT_EQ(01775u, infoOf(support_.root()).st_mode & 07777);
  ASSERT_VASK_OK(vaskBackup());
  EXPECT_EQ(01775u, infoOf(support_.backupDir()).st_mode & 07777);

  // Folders made before the library set the bit.
  ASSERT_EQ(0, ::chmod(support_.root().c_str(), 0775));
  ASSERT_EQ(0, ::chmod(support_.backupDir().c_str(), 0775));
  vaskSession* session = nullptr;
  ASSERT_VASK_OK(vaskOpenSessionReadOnly(&session));
  ASSERT_VASK_OK(vaskCloseSession(session));
  // This has to be read before the writing open, which sets the bit again and would hide a change
  // made by the read-only one.
  EXPECT_EQ(0775u, infoOf(support_.root()).st_mode & 07777) << "a read changed a mode";
  ASSERT_VASK_OK(vaskOpenSession(&session));
  ASSERT_VASK_OK(vaskCloseSession(session));
  EXPECT_EQ(01775u, infoOf(support_.root()).st_mode & 07777);
  EXPECT_EQ(01775u, infoOf(support_.backupDir()).st_mode & 07777);
}

// One state of the folder: prepare sets it up on a freshly seeded store, and check looks at the
// disk after all opens of the case are done.
struct FolderCase {
  const char* name;
  std::function<void(const vasktest::TempSupportDir&)> prepare;
  int readResult;   // vaskOpenSessionReadOnly, which changes nothing
  int writeResult;  // vaskOpenSession, run after it
  std::function<void(const vasktest::TempSupportDir&)> check;
};

// Makes kOther both owner and group. A mode of 0 means that the mode stays as it is, not that all
// permissions go.
void giveAway(const std::string& path, mode_t mode) {
  ASSERT_EQ(0, ::lchown(path.c_str(), kOther, kOther));
  if (mode != 0) {
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
  }
}

TEST_F(StoreFolderGuardTest, WhatIsInAndBesideTheFolderDecidesTheSuperUsersOpens) {
  VASK_REQUIRE_ROOT();
  // The two results differ for root's own 0777 folder alone: the read-only open may not repair it
  // and refuses, the writing one sets 0755 and goes on. A foreign folder is refused by both, as is
  // a foreign file, a link or a folder at one of SQLite's side names (-journal, -wal, -shm). A
  // foreign database file is accepted and ends as root's with mode 0644.
  const FolderCase cases[] = {
      {"another user's store folder",
       [](const vasktest::TempSupportDir& s) { giveAway(s.storeDir(), 0755); }, VASK_ERR_ACCESS,
       VASK_ERR_ACCESS,
       [](const vasktest::TempSupportDir& s) {
         EXPECT_EQ(kOther, infoOf(s.storeDir()).st_uid) << "the folder was adopted";
       }},
      {"root's folder others may write",
       [](const vasktest::TempSupportDir& s) { ASSERT_EQ(0, ::chmod(s.storeDir().c_str(), 0777)); },
       VASK_ERR_ACCESS, VASK_OK,
       [](const vasktest::TempSupportDir& s) {
         EXPECT_EQ(0755u, infoOf(s.storeDir()).st_mode & 07777);
       }},
      {"journal of another user",
       [](const vasktest::TempSupportDir& s) {
         std::fclose(std::fopen((s.dbPath() + "-journal").c_str(), "w"));
         giveAway(s.dbPath() + "-journal", 0);
       },
       VASK_ERR_ACCESS, VASK_ERR_ACCESS,
       [](const vasktest::TempSupportDir& s) {
         EXPECT_EQ(kOther, infoOf(s.dbPath() + "-journal").st_uid);
       }},
      {"link at the journal",
       [](const vasktest::TempSupportDir& s) {
         // The target does not exist, so an open that went through the link would create it, and
         // the check below looks for that.
         ASSERT_EQ(0, ::symlink((s.path() + "/elsewhere").c_str(), (s.dbPath() + "-wal").c_str()));
       },
       VASK_ERR_ACCESS, VASK_ERR_ACCESS,
       [](const vasktest::TempSupportDir& s) {
         EXPECT_NE(0, ::access((s.path() + "/elsewhere").c_str(), F_OK)) << "made through a link";
       }},
      {"folder at the journal",
       [](const vasktest::TempSupportDir& s) {
         ASSERT_EQ(0, ::mkdir((s.dbPath() + "-shm").c_str(), 0755));
       },
       VASK_ERR_ACCESS, VASK_ERR_ACCESS, [](const vasktest::TempSupportDir&) {}},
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
    // Taken after prepare and before the first open, so it is the state that refused opens must
    // leave byte for byte.
    const std::string before = vasktest::readFileBytes(support_.dbPath());

    vaskSession* session = nullptr;
    EXPECT_VASK(c.readResult, vaskOpenSessionReadOnly(&session));
    if (session != nullptr) vaskCloseSession(session);
    session = nullptr;
    const int written = vaskOpenSession(&session);
    EXPECT_VASK(c.writeResult, written);
    if (written == VASK_OK) {
      EXPECT_VASK_OK(vaskAddCollection(session, "after", "{after}"));
      EXPECT_VASK_OK(vaskCloseSession(session));
    } else {
      EXPECT_EQ(nullptr, session);
      EXPECT_VASK(c.writeResult, vaskOpenSessionNoCreate(&session));
      EXPECT_VASK(c.writeResult, vaskBackup());
      EXPECT_EQ(before, vasktest::readFileBytes(support_.dbPath())) << "a refused store changed";
    }
    c.check(support_);
  }
}

TEST_F(StoreFolderGuardTest, WithoutProcTheStoreIsOpenedByItsPathAndStillGuarded) {
  VASK_REQUIRE_ROOT();
  ASSERT_NO_FATAL_FAILURE(makeStore());
  // The child can report through its exit status alone, so each step that may fail has its own
  // number, counting up from 90.
  enum { kDone = 0, kNoNamespace = 90, kProcStillThere, kOpen, kWrite, kAdopted };
  const std::string folder = support_.storeDir();
  const int status = vasktest::runInChild([&folder] {
    // The order matters: a mount namespace of its own, then private propagation, then the unmount.
    // Without the first two, /proc could vanish for other processes too.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0) {
      return kNoNamespace;
    }
    if (::access("/proc/self/fd", F_OK) == 0) return kProcStillThere;
    vaskSession* session = nullptr;
    if (vaskOpenSession(&session) != VASK_OK) return kOpen;
    const bool written = vaskAddCollection(session, "after", "{after}") == VASK_OK &&
                         vaskCloseSession(session) == VASK_OK;
    if (!written) return kWrite;
    // Hands the folder away after a good open, to show that the owner is still checked when the
    // store is opened by its path.
    if (::chown(folder.c_str(), kOther, kOther) != 0) return kAdopted;
    if (vaskOpenSession(&session) != VASK_ERR_ACCESS) return kAdopted;
    return kDone;
  });
  ASSERT_NE(-1, status);
  if (status == kNoNamespace) GTEST_SKIP() << "cannot hide /proc here";
  EXPECT_EQ(kDone, status);
  EXPECT_EQ(kOther, infoOf(folder).st_uid);
}

TEST_F(StoreFolderGuardTest, OrdinaryUsersOpenAsBefore) {
  VASK_REQUIRE_ROOT();
  ASSERT_NO_FATAL_FAILURE(makeStore());
  // A store folder the super-user would refuse is no concern of theirs:
  // they open with their own rights only.
  ASSERT_EQ(0, ::chmod(support_.storeDir().c_str(), 0777));
  // The exit status names the step that failed: 1 the read-only open, 2 the listing, 3 the writing
  // open or its close.
  EXPECT_EQ(0, vasktest::runInChild(
                   [] {
                     vaskSession* session = nullptr;
                     if (vaskOpenSessionReadOnly(&session) != VASK_OK) return 1;
                     const char** list = nullptr;
                     const int listed = vaskGetCollections(session, &list);
                     vaskCloseSession(session);
                     if (listed != VASK_OK) return 2;
                     return vaskOpenSessionNoCreate(&session) == VASK_OK &&
                                    vaskCloseSession(session) == 0
                                ? 0
                                : 3;
                   },
                   vasktest::RunAs::kNobody));
  EXPECT_EQ(0777u, infoOf(support_.storeDir()).st_mode & 07777);
}

}  // namespace
