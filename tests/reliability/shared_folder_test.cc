// The store root is group-writable: another user who may make entries in it
// plants a super-journal, a pipe or a link, or swaps the store folder in a
// loop, while the super-user opens, writes and backs up. Nothing outside
// the store changes, no root process hangs, nothing of theirs is adopted
// and nothing root-only reaches the backup.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reliability/reliability.h"
#include "support/as_user.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/marker_store.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/vask.h"

namespace {

constexpr unsigned kOther = vasktest::kNobodyId;
const char kSecret[] = "do not copy";
const std::string kVask = VASK_BINARY_DIR "/tools/vask";

// Names, owners, modes and bytes of a folder's entries, and its own.
std::vector<std::string> stateOf(const std::string& folder) {
  std::vector<std::string> state;
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0) return {"(missing)"};
  state.push_back(". " + std::to_string(info.st_uid) + " " + std::to_string(info.st_mode));
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const struct dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "/" + name;
      if (::lstat(path.c_str(), &info) != 0) continue;
      state.push_back(name + " " + std::to_string(info.st_uid) + " " +
                      std::to_string(info.st_mode) + " " +
                      (S_ISREG(info.st_mode) ? vasktest::readFileBytes(path) : ""));
    }
    ::closedir(dir);
  }
  std::sort(state.begin(), state.end());
  return state;
}

void putBigEndian(std::string& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xff);
}

// A hot rollback journal whose super-journal record names target: replaying
// it deletes target when no journal named in target points back.
std::string superJournal(const std::string& target) {
  std::string bytes(28, '\x01');
  putBigEndian(bytes, 0x40000000u / 4096 + 1);  // the lock page, as SQLite writes it
  bytes += target;
  std::uint32_t sum = 0;
  for (unsigned char c : target) sum += c;
  putBigEndian(bytes, static_cast<std::uint32_t>(target.size()));
  putBigEndian(bytes, sum);
  bytes += std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
  return bytes;
}

// Runs body in a child that an alarm ends: -SIGALRM tells it blocked.
int bounded(const std::function<int()>& body) {
  vasktest::Child child([&body] {
    ::alarm(20);
    return body();
  });
  return child.result();
}

// 0 when every call a root installer or the tool makes is refused with
// VASK_ERR_ACCESS; the code of the first that is not, otherwise.
int everyRootCallRefused() {
  vaskSession* session = nullptr;
  int rc = vaskOpenSessionReadOnly(&session);
  if (rc != VASK_ERR_ACCESS) return 100 + rc;
  rc = vaskOpenSessionNoCreate(&session);
  if (rc != VASK_ERR_ACCESS) return 120 + rc;
  rc = vaskOpenSession(&session);
  if (rc != VASK_ERR_ACCESS) return 140 + rc;
  rc = vaskBackup();
  if (rc != VASK_ERR_ACCESS) return 160 + rc;
  return 0;
}

// Without the tools built, the checks of what the program tells are left out.
bool toolBuilt() { return ::access(kVask.c_str(), X_OK) == 0; }

// What the vask program said on both streams, then "status " and its exit
// status.
std::string toolOutput(const std::string& command) {
  const vasktest::ProgramRun run = vasktest::runProgram(kVask, {command});
  return run.out + run.err + "status " + std::to_string(run.status) + "\n";
}

class SharedFolderTest : public vasktest::StoreTest {
 protected:
  // A store made by the super-user, in a store root that the other user's
  // group may write, as the library's modes leave it.
  void makeStore() {
    vasktest::StoreSeeder().collection("before");
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(0, ::chown(support_.root().c_str(), 0, kOther));
  }

  // A root-only file outside the store.
  std::string makeSecret() {
    const std::string path = support_.path() + "/secret";
    EXPECT_TRUE(vasktest::writeFile(path, kSecret));
    EXPECT_EQ(0, ::chmod(path.c_str(), 0600));
    return path;
  }

  // The store folder moved aside and one of the other user's in its place,
  // holding a copy of the store and whatever plant adds: what a group
  // member could do before the store root carried the sticky bit.
  void swapInForeignFolder(const std::function<int(const std::string&)>& plant) {
    const std::string aside = support_.storeDir() + ".old";
    ASSERT_EQ(0, ::rename(support_.storeDir().c_str(), aside.c_str()));
    const std::string store = vasktest::readFileBytes(aside + "/vask.db");
    const std::string folder = support_.storeDir();
    ASSERT_EQ(0, vasktest::runInChild(
                     [&] {
                       if (::mkdir(folder.c_str(), 0755) != 0) return 1;
                       if (!vasktest::writeFile(folder + "/vask.db", store)) return 2;
                       return plant(folder);
                     },
                     vasktest::RunAs::kNobody));
  }
};

TEST_F(SharedFolderTest, TheStoreFolderCannotBeRenamedByTheStoreRootsGroup) {
  VASK_REQUIRE_ROOT("guards the super-user's store against another user");
  ASSERT_NO_FATAL_FAILURE(makeStore());
  const std::string folder = support_.storeDir();
  const std::string aside = folder + ".old";
  EXPECT_EQ(0, vasktest::runInChild(
                   [&] {
                     // The group may still add entries of its own.
                     const std::string own = support_.root() + "/own";
                     if (::mkdir(own.c_str(), 0755) != 0) return 1;
                     return ::rename(folder.c_str(), aside.c_str()) != 0 && errno == EPERM ? 0 : 2;
                   },
                   vasktest::RunAs::kNobody));
}

TEST_F(SharedFolderTest, PlantedSuperJournalDeletesNothingAndTheFolderIsNotAdopted) {
  VASK_REQUIRE_ROOT("plants another user's folder for the super-user");
  ASSERT_NO_FATAL_FAILURE(makeStore());
  const std::string secret = makeSecret();
  // A session opened before the swap keeps reading the folder it opened.
  vaskSession* earlier = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&earlier));
  ASSERT_NO_FATAL_FAILURE(swapInForeignFolder([&secret](const std::string& folder) {
    return vasktest::writeFile(folder + "/vask.db-journal", superJournal(secret)) ? 0 : 3;
  }));
  const std::vector<std::string> before = stateOf(support_.storeDir());

  const char** list = nullptr;
  EXPECT_VASK_OK(vaskGetCollections(earlier, &list));
  EXPECT_VASK_OK(vaskAddCollection(earlier, "later", "{later}"));
  EXPECT_VASK_OK(vaskCloseSession(earlier));
  {
    vasktest::RawDb moved(support_.storeDir() + ".old/vask.db", true);
    EXPECT_EQ("1", moved.scalar("SELECT count(*) FROM tolm_collection WHERE collectionID='later'"))
        << "the earlier session's write went elsewhere";
  }
  EXPECT_EQ(0, bounded(everyRootCallRefused));
  if (toolBuilt()) {
    const std::string told = toolOutput("collections");
    EXPECT_NE(std::string::npos, told.find("status 6")) << told;
    EXPECT_NE(std::string::npos, told.find(support_.storeDir() + " belongs to user 65534")) << told;
    EXPECT_EQ(0, bounded([] {
                return toolOutput("backup").find("status 6") != std::string::npos ? 0 : 1;
              }));
  }

  EXPECT_EQ(kSecret, vasktest::readFileBytes(secret)) << "the super-journal's target is gone";
  EXPECT_EQ(before, stateOf(support_.storeDir())) << "the other user's folder was changed";
  EXPECT_FALSE(vasktest::readFileBytes(support_.backupPath()).find(kSecret) != std::string::npos);
}

TEST_F(SharedFolderTest, AStoreRootOfAnotherOwnerIsRefused) {
  VASK_REQUIRE_ROOT("gives the store root to another user");
  ASSERT_NO_FATAL_FAILURE(makeStore());
  ASSERT_EQ(0, ::chown(support_.root().c_str(), kOther, kOther));
  const std::vector<std::string> before = stateOf(support_.storeDir());
  EXPECT_EQ(0, bounded(everyRootCallRefused));
  EXPECT_EQ(before, stateOf(support_.storeDir()));
  if (toolBuilt()) {
    const std::string told = toolOutput("payloads");
    EXPECT_NE(std::string::npos, told.find(support_.root() + " belongs to user 65534")) << told;
  }
}

struct PipeCase {
  const char* name;
  const char* companion;  // beside vask.db
  bool foreignFolder;     // in a folder of the other user's, else in root's
};

TEST_F(SharedFolderTest, PipesBesideTheDatabaseNeverBlockTheSuperUser) {
  VASK_REQUIRE_ROOT("opens as the super-user beside another user's pipes");
  const PipeCase cases[] = {
      {"journal in root's folder", "vask.db-journal", false},
      {"wal in root's folder", "vask.db-wal", false},
      {"shm in root's folder", "vask.db-shm", false},
      {"journal in another user's folder", "vask.db-journal", true},
  };
  for (const PipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    vasktest::removeTree(support_.root());
    ASSERT_NO_FATAL_FAILURE(makeStore());
    const auto plantPipe = [&c](const std::string& folder) {
      return ::mkfifo((folder + "/" + c.companion).c_str(), 0666) == 0 ? 0 : 4;
    };
    if (c.foreignFolder) {
      ASSERT_NO_FATAL_FAILURE(swapInForeignFolder(plantPipe));
    } else {
      // The store folder left writable to the group, as if its mode had
      // been changed since the last open.
      ASSERT_EQ(0, ::chown(support_.storeDir().c_str(), 0, kOther));
      ASSERT_EQ(0, ::chmod(support_.storeDir().c_str(), 0775));
      const std::string folder = support_.storeDir();
      ASSERT_EQ(0,
                vasktest::runInChild([&] { return plantPipe(folder); }, vasktest::RunAs::kNobody));
    }
    EXPECT_EQ(0, bounded(everyRootCallRefused)) << "-14 is a root call that blocked";
    struct stat info;
    ASSERT_EQ(0, ::lstat(support_.storeDir().c_str(), &info));
    // The write open made root's folder the super-user's alone before it
    // looked inside; another user's folder is left as it is.
    EXPECT_EQ(0755u, info.st_mode & 07777);
    EXPECT_EQ(c.foreignFolder ? kOther : 0u, info.st_uid);
  }
}

// A swapper exchanging the store folder with a link to a root-only folder
// in a loop, while the super-user opens, writes, commits and backs up.
struct SwapCase {
  const char* name;
  bool swapperIsRoot;  // stands for a swap the sticky bit could not stop
};

class SwapperTest : public SharedFolderTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapperTest, NothingOutsideTheStoreIsWrittenOrCopied) {
  VASK_REQUIRE_ROOT("races another user's swapper against the super-user");
  ASSERT_NO_FATAL_FAILURE(makeStore());
  // The root-only folder the link leads to, with a database of its own.
  const std::string hidden = support_.path() + "/private";
  ASSERT_EQ(0, ::mkdir(hidden.c_str(), 0700));
  {
    vasktest::RawDb db(hidden + "/vask.db");
    ASSERT_TRUE(db.ok());
    ASSERT_EQ(SQLITE_OK, db.exec(std::string("CREATE TABLE secrets (value TEXT);"
                                             "INSERT INTO secrets VALUES ('") +
                                 kSecret + "');"));
  }
  ASSERT_EQ(0, ::chmod((hidden + "/vask.db").c_str(), 0600));
  const std::string decoy = support_.root() + "/decoy";
  const std::vector<std::string> before = stateOf(hidden);

  const std::string folder = support_.storeDir();
  vaskrel::Pipe counts;
  ASSERT_TRUE(counts.ok());
  const auto swap = [&] {
    if (::symlink(hidden.c_str(), decoy.c_str()) != 0) return 1;
    long swaps = 0;
    const struct timespec start = vaskrel::monotonicNow();
    while (vaskrel::secondsSince(start) < 2.0) {
      if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE) == 0) {
        ++swaps;
      }
    }
    struct stat info;
    if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
    }
    return vaskrel::writeAll(counts.writeEnd(), &swaps, sizeof swaps) ? 0 : 2;
  };
  vasktest::Child swapper([&] {
    counts.closeRead();
    if (GetParam().swapperIsRoot) return swap();
    gid_t group = kOther;
    if (::setgroups(1, &group) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0) return 125;
    return swap();
  });
  ASSERT_TRUE(swapper.started());
  counts.closeWrite();

  int opened = 0;
  int backedUp = 0;
  std::vector<std::string> problems;
  const struct timespec start = vaskrel::monotonicNow();
  for (int round = 0; vaskrel::secondsSince(start) < 2.0; ++round) {
    vaskSession* session = nullptr;
    const int rc = vaskOpenSession(&session);
    if (rc == VASK_OK) {
      ++opened;
      const std::string id = "c" + std::to_string(round);
      if (vaskAddCollection(session, id.c_str(), id.c_str()) != VASK_OK) problems.push_back(id);
      if (vaskSessionCommit(session) != VASK_OK) problems.push_back("commit " + id);
      vaskCloseSession(session);
    } else if (rc != VASK_ERR_ACCESS) {
      problems.push_back("open: " + vasktest::resultName(rc));
    }
    const int backup = vaskBackup();
    if (backup == VASK_OK) {
      ++backedUp;
      if (vasktest::readFileBytes(support_.backupPath()).find(kSecret) != std::string::npos) {
        problems.push_back("the backup holds the root-only database");
      }
    } else if (backup != VASK_ERR_ACCESS && backup != VASK_ERR_NOT_FOUND) {
      problems.push_back("backup: " + vasktest::resultName(backup));
    }
  }
  long swaps = -1;
  EXPECT_TRUE(vaskrel::readAll(counts.readEnd(), &swaps, sizeof swaps));
  EXPECT_EQ(0, swapper.result());
  std::printf("[ swapper  ] %ld swaps, %d opens and %d backups went through\n", swaps, opened,
              backedUp);

  EXPECT_EQ(std::vector<std::string>{}, problems);
  EXPECT_EQ(before, stateOf(hidden)) << "the root-only folder was written";
  if (!GetParam().swapperIsRoot) {
    EXPECT_EQ(0, swaps) << "the sticky bit let the swap through";
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(backedUp, 0);
}

INSTANTIATE_TEST_SUITE_P(Swappers, SwapperTest,
                         ::testing::Values(SwapCase{"group member", false},
                                           SwapCase{"unstoppable", true}),
                         [](const ::testing::TestParamInfo<SwapCase>& param) {
                           return std::string(param.param.swapperIsRoot ? "Unstoppable"
                                                                        : "GroupMember");
                         });

}  // namespace
