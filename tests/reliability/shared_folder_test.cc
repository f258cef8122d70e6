// The store root is group-writable: another user who may make entries in it
// plants a super-journal, a pipe or a link, or swaps the store folder in a
// loop, while the super-user opens, writes and backs up. Nothing outside
// the store changes, no root process hangs, nothing of theirs is adopted
// and nothing root-only reaches the backup.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "reliability/reliability.h"
#include "support/as_user.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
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

struct stat infoOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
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

// The calls a root installer or the tool makes, in this order, each to be
// refused with VASK_ERR_ACCESS for the refusal given for it (one for all,
// or one each). 0 when every one is; otherwise 100, 120, 140 or 160 for the
// first call that answers otherwise, plus its code, or 180 plus the call's
// number when the refusal differs (told on standard error).
int everyRootCallRefused(const std::vector<vasktest::Refused>& expected) {
  const char* const names[] = {"read-only open", "open without creating", "open", "backup"};
  for (int call = 0; call < 4; ++call) {
    vaskSession* session = nullptr;
    const int rc = call == 0   ? vaskOpenSessionReadOnly(&session)
                   : call == 1 ? vaskOpenSessionNoCreate(&session)
                   : call == 2 ? vaskOpenSession(&session)
                               : vaskBackup();
    if (rc != VASK_ERR_ACCESS) return 100 + 20 * call + rc;
    const vasktest::Refused& wanted = expected.at(expected.size() == 1 ? 0 : call);
    const vasktest::Refused found = vasktest::lastRefused();
    if (found != wanted) {
      std::cerr << names[call] << ": refused for " << found << ", not " << wanted << "\n";
      return 180 + call;
    }
  }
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
  const std::string folder = support_.storeDir();
  EXPECT_EQ(0, bounded([&folder] { return everyRootCallRefused({{VASK_REFUSED_OWNER, folder}}); }));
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
  const std::string root = support_.root();
  EXPECT_EQ(0, bounded([&root] { return everyRootCallRefused({{VASK_REFUSED_OWNER, root}}); }));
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
    // Another user's folder is refused as theirs. In root's folder a read
    // refuses the folder others may write; a write open makes it root's
    // alone, and then the pipe is refused.
    const std::string folder = support_.storeDir();
    const std::vector<vasktest::Refused> expected =
        c.foreignFolder ? std::vector<vasktest::Refused>{{VASK_REFUSED_OWNER, folder}}
                        : std::vector<vasktest::Refused>{
                              {VASK_REFUSED_WRITABLE, folder},
                              {VASK_REFUSED_NOT_REGULAR, folder + "/" + c.companion},
                              {VASK_REFUSED_NOT_REGULAR, folder + "/" + c.companion},
                              {VASK_REFUSED_NOT_REGULAR, folder + "/" + c.companion}};
    EXPECT_EQ(0, bounded([&expected] { return everyRootCallRefused(expected); }))
        << "-14 is a root call that blocked";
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
  vasktest::Pipe counts;
  ASSERT_TRUE(counts.ok());
  const auto swap = [&] {
    if (::symlink(hidden.c_str(), decoy.c_str()) != 0) return 1;
    long swaps = 0;
    const struct timespec start = vasktest::monotonicNow();
    while (vasktest::secondsSince(start) < 2.0) {
      if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE) == 0) {
        ++swaps;
      }
    }
    struct stat info;
    if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
    }
    return vasktest::writeAll(counts.writeEnd(), &swaps, sizeof swaps) ? 0 : 2;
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
  const struct timespec start = vasktest::monotonicNow();
  for (int round = 0; vasktest::secondsSince(start) < 2.0; ++round) {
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
  EXPECT_TRUE(vasktest::readAll(counts.readEnd(), &swaps, sizeof swaps));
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

// ---- A member of the store root's group --------------------------------
// The other user as it ran against the library: uid 65534 in group 80, the
// group that owns Quillon and backup.

constexpr gid_t kStoreGroup = 80;

// Makes this (child) process that member; false when it cannot.
bool becomeMember() {
  const gid_t groups[] = {kStoreGroup};
  return ::setgroups(1, groups) == 0 && ::setgid(kOther) == 0 && ::setuid(kOther) == 0;
}

// Runs body as that member; its result is the exit status.
int asMember(const std::function<int()>& body) {
  return vasktest::runInChild([&body] {
    if (!becomeMember()) return 125;
    return body();
  });
}

// The refusal behind the calling thread's latest VASK_ERR_ACCESS, as
// "item: reason".
std::string lastRefusal() {
  VaskRefusal refusal{};
  if (vaskLastRefusal(&refusal) != VASK_OK) return "(none)";
  return std::string(refusal.item) + ": " + refusal.reason;
}

// The copy's header asks for a WAL: bytes 18 and 19 of the file are 2.
std::string inWalMode(std::string bytes) {
  if (bytes.size() > 19) bytes[18] = bytes[19] = 2;
  return bytes;
}

// A database of the member's own at path: a copy of the store holding a
// collection of theirs and, when `sql` is given, whatever else it makes.
int plantDatabase(const std::string& store, const std::string& path, const std::string& sql) {
  if (!vasktest::writeFile(path, store, 0644)) return 1;
  vasktest::RawDb db(path);
  if (!db.ok()) return 2;
  const std::string theirs =
      "INSERT INTO tolm_collection (collectionID, collectionPayloadID, tsInstalled, tsModified) "
      "VALUES ('theirs', 'theirs', 0, 0);";
  return db.exec(theirs + sql) == SQLITE_OK ? 0 : 3;
}

class GroupMemberTest : public SharedFolderTest {
 protected:
  // The store as root makes it, its root and backup folders in group 80.
  void makeGroupStore() {
    vasktest::StoreSeeder().collection("before");
    ASSERT_FALSE(HasFailure());
    ASSERT_VASK_OK(vaskBackup());
    ASSERT_EQ(0, ::chown(support_.root().c_str(), 0, kStoreGroup));
    ASSERT_EQ(0, ::chown(support_.backupDir().c_str(), 0, kStoreGroup));
  }

  // The store folder left 0775 in group 80, as an older build could leave
  // it: the member may make and remove entries in it.
  void openStoreFolderToGroup() {
    ASSERT_EQ(0, ::chown(support_.storeDir().c_str(), 0, kStoreGroup));
    ASSERT_EQ(0, ::chmod(support_.storeDir().c_str(), 0775));
  }

  // That folder, and the member's hot journal beside the store, its
  // super-journal naming secret.
  void plantMemberJournal(const std::string& journal, const std::string& secret) {
    ASSERT_NO_FATAL_FAILURE(openStoreFolderToGroup());
    ASSERT_EQ(0,
              asMember([&] { return vasktest::writeFile(journal, superJournal(secret)) ? 0 : 1; }));
  }
};

// Quillon without its sticky bit (a careless chmod 0775, or a store an
// older build made): the member swaps the store folder, in a loop, with a
// folder of its own holding its records and a hot journal whose
// super-journal names a root-only file. Root's reads and backups refuse the
// store root, with and without /proc; root's write open gives it the bit
// back, after which the member can swap no more.
TEST_F(GroupMemberTest, SwapsThroughAStoreRootWithoutTheStickyBitReachNothing) {
  VASK_REQUIRE_ROOT("races a group member against the super-user");
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "without /proc" : "with /proc");
    vasktest::removeTree(support_.root());
    ASSERT_NO_FATAL_FAILURE(makeGroupStore());
    ::unlink(support_.backupPath().c_str());
    const std::string secret = makeSecret();
    ASSERT_EQ(0, ::chmod(support_.root().c_str(), 0775));
    const std::string store = vasktest::readFileBytes(support_.dbPath());
    const std::string folder = support_.storeDir();
    const std::string theirs = folder + ".x";
    ASSERT_EQ(0, asMember([&] {
                if (::mkdir(theirs.c_str(), 0755) != 0) return 1;
                if (plantDatabase(store, theirs + "/vask.db", "") != 0) return 2;
                return vasktest::writeFile(theirs + "/vask.db-journal", superJournal(secret)) ? 0
                                                                                              : 3;
              }));

    vasktest::Pipe counts;
    ASSERT_TRUE(counts.ok());
    vasktest::Child swapper([&] {
      counts.closeRead();
      if (!becomeMember()) return 125;
      long swaps[2] = {0, 0};  // before and after root's write open
      const struct timespec start = vasktest::monotonicNow();
      while (vasktest::secondsSince(start) < 2.0) {
        const bool late = vasktest::secondsSince(start) > 1.5;
        if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE) == 0) {
          ++swaps[late ? 1 : 0];
        }
      }
      return vasktest::writeAll(counts.writeEnd(), swaps, sizeof swaps) ? 0 : 2;
    });
    ASSERT_TRUE(swapper.started());
    counts.closeWrite();

    // Root's calls, in a child of their own that may not see /proc.
    const int root = vasktest::runInChild([&] {
      if (hidden && !vasktest::hideProc()) return vasktest::kCannotHideProc;
      int problems = 0;
      const struct timespec start = vasktest::monotonicNow();
      while (vasktest::secondsSince(start) < 1.2) {
        vaskSession* session = nullptr;
        const int read = vaskOpenSessionReadOnly(&session);
        if (read == VASK_OK) vaskCloseSession(session);
        if (read != VASK_ERR_ACCESS) problems |= 1;
        if (lastRefusal().find(support_.root() + ": can be changed") != 0 ||
            vasktest::lastRefused().kind != VASK_REFUSED_WRITABLE) {
          problems |= 2;
        }
        if (vaskBackup() != VASK_ERR_ACCESS) problems |= 4;
      }
      vaskSession* session = nullptr;
      const int written = vaskOpenSession(&session);
      if (written == VASK_OK) {
        if (vaskAddCollection(session, "root-after", "{after}") != VASK_OK) problems |= 8;
        vaskCloseSession(session);
      } else if (written != VASK_ERR_ACCESS) {
        problems |= 16;
      }
      return problems;
    });
    long swaps[2] = {-1, -1};
    EXPECT_TRUE(vasktest::readAll(counts.readEnd(), swaps, sizeof swaps));
    EXPECT_EQ(0, swapper.result());
    if (root == vasktest::kCannotHideProc) GTEST_SKIP() << "cannot hide /proc here";
    EXPECT_EQ(0, root) << "1, 2: a read went through; 4: a backup did; 8, 16: the write failed";
    EXPECT_GT(swaps[0], 0) << "the member could not swap at all: the test proves nothing";
    EXPECT_EQ(0, swaps[1]) << "the member still swapped after root's write open";

    EXPECT_EQ(kSecret, vasktest::readFileBytes(secret)) << "the super-journal's target is gone";
    EXPECT_NE(0u, infoOf(support_.root()).st_mode & S_ISVTX);
    // Root's store, wherever the swaps left it, is whole; no backup was made.
    const std::string own = infoOf(folder).st_uid == 0 ? folder : theirs;
    EXPECT_LT(4096u, vasktest::readFileBytes(own + "/vask.db").size());
    vasktest::RawDb db(own + "/vask.db", true);
    EXPECT_EQ("1", db.scalar("SELECT count(*) FROM tolm_collection WHERE collectionID = 'before'"));
    EXPECT_EQ("0", db.scalar("SELECT count(*) FROM tolm_collection WHERE collectionID = 'theirs'"));
    EXPECT_FALSE(vasktest::readFileBytes(support_.backupPath()).find("theirs") !=
                 std::string::npos);
    if (HasFailure()) return;
  }
}

// A journal the member planted in a store folder its group may write is
// never replayed by root, however a program spells the folder or the file.
TEST_F(GroupMemberTest, EverySpellingOfTheStoreIsGuarded) {
  VASK_REQUIRE_ROOT("opens the store as the super-user beside a group member's journal");
  struct Spelling {
    const char* name;
    std::function<std::string(const vasktest::TempSupportDir&)> folder;
    const char* file;
  };
  const Spelling spellings[] = {
      {"trailing slash", [](const vasktest::TempSupportDir& s) { return s.storeDir() + "/"; },
       "vask.db"},
      {"dot file", [](const vasktest::TempSupportDir& s) { return s.storeDir(); }, "./vask.db"},
      {"dot-dot", [](const vasktest::TempSupportDir& s) { return s.storeDir() + "/../vask"; },
       "vask.db"},
      {"file below the root", [](const vasktest::TempSupportDir& s) { return s.root(); },
       "vask/vask.db"},
      {"doubled slashes", [](const vasktest::TempSupportDir& s) { return s.root() + "//vask//"; },
       "vask.db"},
  };
  for (const Spelling& spelling : spellings) {
    SCOPED_TRACE(spelling.name);
    vasktest::removeTree(support_.root());
    ASSERT_NO_FATAL_FAILURE(makeGroupStore());
    const std::string secret = makeSecret();
    const std::string journal = support_.dbPath() + "-journal";
    ASSERT_NO_FATAL_FAILURE(plantMemberJournal(journal, secret));

    for (const bool keepAccess : {false, true}) {
      VaskiDataStore store(spelling.folder(support_), spelling.file, gVaskSchemas, false,
                           keepAccess, kSchemaTypeVask);
      EXPECT_VASK(VASK_ERR_ACCESS, store.status) << (keepAccess ? "keeping access" : "");
      EXPECT_EQ(journal + ": belongs to user 65534, not to the super-user", lastRefusal());
      EXPECT_EQ((vasktest::Refused{VASK_REFUSED_OWNER, journal}), vasktest::lastRefused());
    }
    EXPECT_EQ(kSecret, vasktest::readFileBytes(secret)) << "the planted journal was replayed";
    EXPECT_EQ(kOther, infoOf(journal).st_uid);
    EXPECT_EQ(0755u, infoOf(support_.storeDir()).st_mode & 07777)
        << "a write open leaves the folder it made root's alone as it found it";
    if (HasFailure()) return;
  }
}

// A database of the member's in the store's place: linked in, or its only
// name. Root never runs what the member made, and gives the member nothing.
TEST_F(GroupMemberTest, AMembersDatabaseIsAdoptedOnlyWhenItHoldsTheSchemaAlone) {
  VASK_REQUIRE_ROOT("opens a group member's database as the super-user");
  struct Plant {
    const char* name;
    bool hardLink;    // a second name in the member's own folder
    const char* sql;  // run on the member's copy
    int opened;       // what root's write open answers
    const char* refused;
    int kind;  // of the refusal of the database file
  };
  const Plant plants[] = {
      {"hard link, schema only", true, "", VASK_ERR_ACCESS, "has more than one hard link",
       VASK_REFUSED_HARD_LINKS},
      {"hard link with a trigger", true,
       "CREATE TRIGGER gone AFTER INSERT ON tolm_payload BEGIN DELETE FROM tolm_payload; END;",
       VASK_ERR_ACCESS, "has more than one hard link", VASK_REFUSED_HARD_LINKS},
      {"own file with a trigger", false,
       "CREATE TRIGGER gone AFTER INSERT ON tolm_payload BEGIN DELETE FROM tolm_payload; END;",
       VASK_ERR_ACCESS, "holds tables, triggers, views or indexes", VASK_REFUSED_SCHEMA},
      {"own file with a view", false, "CREATE VIEW seen AS SELECT 1;", VASK_ERR_ACCESS,
       "holds tables, triggers, views or indexes", VASK_REFUSED_SCHEMA},
      {"own file with a table", false, "CREATE TABLE extra (x);", VASK_ERR_ACCESS,
       "holds tables, triggers, views or indexes", VASK_REFUSED_SCHEMA},
      // Any text under the look-up indexes' prefix: every add of an SEC-
      // payload would fail.
      {"own file with an index named like a look-up index", false,
       "CREATE INDEX vask_lookup_block_sec ON tolm_payload(CASE WHEN payloadID LIKE 'SEC-%' "
       "THEN json('no') END);",
       VASK_ERR_ACCESS, "holds tables, triggers, views or indexes", VASK_REFUSED_SCHEMA},
      {"own file with a look-up index defined otherwise", false,
       "DROP INDEX vask_lookup_collection_payload_by_payload; CREATE INDEX "
       "vask_lookup_collection_payload_by_payload ON tolm_collection_payload(CASE WHEN payloadID "
       "LIKE 'SEC-%' THEN json('no') END);",
       VASK_ERR_ACCESS, "holds tables, triggers, views or indexes", VASK_REFUSED_SCHEMA},
      {"own file with the constraint index an earlier build made", false,
       "DROP INDEX vask_lookup_payload_constraint_by_payloadb; CREATE INDEX "
       "vask_lookup_payload_constraint_by_payloadb ON tolm_payload_constraint (payloadIDb, "
       "constraintType, payloadID);",
       VASK_OK, "", 0},
      {"own file, schema and look-up indexes only", false, "", VASK_OK, "", 0},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    vasktest::removeTree(support_.root());
    ASSERT_NO_FATAL_FAILURE(makeGroupStore());
    const std::string store = vasktest::readFileBytes(support_.dbPath());
    const std::string own = support_.root() + "/member";
    ASSERT_NO_FATAL_FAILURE(openStoreFolderToGroup());
    ASSERT_EQ(0, asMember([&] {
                if (::unlink(support_.dbPath().c_str()) != 0) return 1;
                if (!plant.hardLink) return plantDatabase(store, support_.dbPath(), plant.sql);
                if (::mkdir(own.c_str(), 0755) != 0) return 2;
                if (plantDatabase(store, own + "/vask.db", plant.sql) != 0) return 3;
                return ::link((own + "/vask.db").c_str(), support_.dbPath().c_str()) == 0 ? 0 : 4;
              }));
    const std::string planted = vasktest::readFileBytes(support_.dbPath());
    const ino_t theirs = infoOf(support_.dbPath()).st_ino;

    // A read refuses the folder its group may write; the write open makes
    // it root's alone before it looks inside.
    vaskSession* session = nullptr;
    EXPECT_VASK(VASK_ERR_ACCESS, vaskOpenSessionReadOnly(&session));
    EXPECT_EQ(support_.storeDir() + ": can be changed by other users than the super-user",
              lastRefusal());
    EXPECT_EQ((vasktest::Refused{VASK_REFUSED_WRITABLE, support_.storeDir()}),
              vasktest::lastRefused());
    const int opened = vaskOpenSession(&session);
    EXPECT_VASK(plant.opened, opened);
    if (opened == VASK_OK) {
      EXPECT_VASK_OK(vaskAddPayload(session, "before", "p", "f", "n", "1", "s", nullptr, nullptr));
      EXPECT_VASK_OK(vaskCloseSession(session));
      const struct stat info = infoOf(support_.dbPath());
      EXPECT_EQ(0u, info.st_uid) << "not adopted";
      EXPECT_EQ(0644u, info.st_mode & 07777);
      EXPECT_NE(theirs, info.st_ino) << "their file itself was taken over, not copied";
      continue;
    }
    EXPECT_NE(std::string::npos, lastRefusal().find(plant.refused)) << lastRefusal();
    EXPECT_EQ((vasktest::Refused{plant.kind, support_.dbPath()}), vasktest::lastRefused());
    EXPECT_VASK(VASK_ERR_ACCESS, vaskBackup());
    EXPECT_EQ((vasktest::Refused{plant.kind, support_.dbPath()}), vasktest::lastRefused());
    EXPECT_EQ(planted, vasktest::readFileBytes(support_.dbPath())) << "root changed their file";
    EXPECT_EQ(kOther, infoOf(support_.dbPath()).st_uid) << "root took their file over";
    if (plant.hardLink) {
      EXPECT_EQ(kOther, infoOf(own + "/vask.db").st_uid) << "their other name changed owner";
      EXPECT_EQ(0644u, infoOf(own + "/vask.db").st_mode & 07777);
    }
    if (toolBuilt()) {
      const std::string told = toolOutput("collections");
      EXPECT_NE(std::string::npos, told.find("status 6")) << told;
      EXPECT_NE(std::string::npos, told.find(support_.dbPath())) << told;
    }
    if (HasFailure()) return;
  }
}

// The member's copy of the store says in its header that it keeps a WAL.
// Reading its schema would make SQLite create the WAL and its index beside
// it, owned by the member, who could then rewrite a commit in them that
// root's close checkpoints into the store. Nothing is made beside it, and
// nothing of it is adopted, written or backed up.
TEST_F(GroupMemberTest, AMembersFileInWalModeMakesNothingBesideItAndIsNotAdopted) {
  VASK_REQUIRE_ROOT("opens a group member's database as the super-user");
  ASSERT_NO_FATAL_FAILURE(makeGroupStore());
  const std::string store = vasktest::readFileBytes(support_.dbPath());
  ASSERT_NO_FATAL_FAILURE(openStoreFolderToGroup());
  ASSERT_EQ(0, asMember([&] {
              if (::unlink(support_.dbPath().c_str()) != 0) return 1;
              if (plantDatabase(store, support_.dbPath(), "") != 0) return 2;
              const std::string wal = inWalMode(vasktest::readFileBytes(support_.dbPath()));
              return vasktest::writeFile(support_.dbPath(), wal) ? 0 : 3;
            }));
  const std::string planted = vasktest::readFileBytes(support_.dbPath());
  ASSERT_EQ(2, planted[18]);

  // The write open first, which closes the folder to the member; then
  // every other call root makes, on the folder now closed.
  const struct Call {
    const char* name;
    std::function<int()> call;
  } calls[] = {
      {"write open",
       [] {
         vaskSession* session = nullptr;
         const int rc = vaskOpenSession(&session);
         if (rc == VASK_OK) vaskCloseSession(session);
         return rc;
       }},
      {"read open",
       [] {
         vaskSession* session = nullptr;
         const int rc = vaskOpenSessionReadOnly(&session);
         if (rc == VASK_OK) vaskCloseSession(session);
         return rc;
       }},
      {"backup", [] { return vaskBackup(); }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    EXPECT_VASK(VASK_ERR_ACCESS, call.call());
    EXPECT_EQ((vasktest::Refused{VASK_REFUSED_JOURNAL_MODE, support_.dbPath()}),
              vasktest::lastRefused());
    EXPECT_EQ(support_.dbPath() +
                  ": is a database in WAL mode, which the super-user does not "
                  "adopt or read",
              lastRefusal());
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
      EXPECT_NE(0, ::access((support_.dbPath() + companion).c_str(), F_OK))
          << companion << " was made beside their file";
    }
    EXPECT_EQ(planted, vasktest::readFileBytes(support_.dbPath())) << "root changed their file";
    EXPECT_EQ(kOther, infoOf(support_.dbPath()).st_uid) << "root took their file over";
  }
  EXPECT_EQ(std::string::npos, vasktest::readFileBytes(support_.backupPath()).find("theirs"));
}

// The member keeps a descriptor of its file open while root adopts it, then
// writes over it an image that holds a trigger dropping every payload
// added. What root adopted is a copy: the descriptor reaches a file root
// no longer uses, and root's records stay.
TEST_F(GroupMemberTest, ADescriptorTheMemberKeptReachesNothingRootWrites) {
  VASK_REQUIRE_ROOT("adopts a group member's database as the super-user");
  ASSERT_NO_FATAL_FAILURE(makeGroupStore());
  const std::string store = vasktest::readFileBytes(support_.dbPath());
  // The image the member writes later: the store and its trigger.
  const std::string image = support_.path() + "/image.db";
  ASSERT_EQ(0, plantDatabase(store, image,
                             "CREATE TRIGGER gone AFTER INSERT ON tolm_payload BEGIN DELETE FROM "
                             "tolm_payload; END;"));
  const std::string trap = vasktest::readFileBytes(image);
  ASSERT_NO_FATAL_FAILURE(openStoreFolderToGroup());

  vasktest::Pipe ready;
  vasktest::Pipe go;
  vasktest::Pipe done;
  ASSERT_TRUE(ready.ok() && go.ok() && done.ok());
  const std::string path = support_.dbPath();
  vasktest::Child member([&] {
    if (!becomeMember()) return 125;
    if (::unlink(path.c_str()) != 0 || plantDatabase(store, path, "") != 0) return 1;
    const int kept = ::open(path.c_str(), O_RDWR);
    char byte = 'r';
    if (kept < 0 || !vasktest::writeAll(ready.writeEnd(), &byte, 1)) return 2;
    if (!vasktest::readAll(go.readEnd(), &byte, 1)) return 3;
    if (::pwrite(kept, trap.data(), trap.size(), 0) != static_cast<ssize_t>(trap.size())) return 4;
    struct stat written;
    if (::fstat(kept, &written) != 0) return 5;
    return vasktest::writeAll(done.writeEnd(), &written.st_ino, sizeof written.st_ino) ? 0 : 6;
  });
  ASSERT_TRUE(member.started());
  ready.closeWrite();
  done.closeWrite();
  char byte = 0;
  ASSERT_TRUE(vasktest::readAll(ready.readEnd(), &byte, 1));

  vaskSession* session = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&session));
  ASSERT_VASK_OK(vaskCloseSession(session));
  ASSERT_TRUE(vasktest::writeAll(go.writeEnd(), &byte, 1));
  ino_t written = 0;
  ASSERT_TRUE(vasktest::readAll(done.readEnd(), &written, sizeof written));
  EXPECT_EQ(0, member.result());
  EXPECT_NE(written, infoOf(support_.dbPath()).st_ino) << "the member wrote into root's store";

  ASSERT_VASK_OK(vaskOpenSession(&session));
  EXPECT_VASK_OK(vaskAddPayload(session, "before", "p", "f", "n", "1", "s", nullptr, nullptr));
  EXPECT_VASK_OK(vaskCloseSession(session));
  vasktest::RawDb db(support_.dbPath(), true);
  EXPECT_EQ("1", db.scalar("SELECT count(*) FROM tolm_payload WHERE payloadID = 'p'"))
      << "the member's trigger dropped root's payload";
  EXPECT_EQ("0", db.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'gone'"));
}

// What the member plants at the backup's place, before root's first backup
// or after it: root's backups set it aside and go on, and a restore trusts
// none of it.
TEST_F(GroupMemberTest, BackupsCannotBeDeniedAndRestoresTrustOnlyRootsBackup) {
  VASK_REQUIRE_ROOT("backs up and restores as the super-user beside a group member");
  struct Plant {
    const char* name;
    bool noBackupFolder;  // before root's first backup
    std::function<int(const vasktest::TempSupportDir&, const std::string& store)> plant;
    bool asideInRoot;  // what stood there is kept in Quillon, not in the backup folder
    bool kept;         // something of theirs is kept under a set-aside name
  };
  const std::string trigger =
      "CREATE TRIGGER gone AFTER INSERT ON tolm_payload BEGIN DELETE FROM tolm_payload; END;";
  const Plant plants[] = {
      {"their backup folder, before the first backup", true,
       [&](const vasktest::TempSupportDir& s, const std::string& store) {
         if (::mkdir(s.backupDir().c_str(), 0755) != 0) return 1;
         return plantDatabase(store, s.backupPath(), trigger);
       },
       true, true},
      {"a link at Quillon/backup", true,
       [](const vasktest::TempSupportDir& s, const std::string&) {
         return ::symlink("/tmp", s.backupDir().c_str()) == 0 ? 0 : 1;
       },
       true, true},
      {"their file in root's backup folder", false,
       [&](const vasktest::TempSupportDir& s, const std::string& store) {
         return plantDatabase(store, s.backupPath(), trigger);
       },
       false, true},
      {"a folder at backup/vask.db", false,
       [](const vasktest::TempSupportDir& s, const std::string&) {
         return ::mkdir(s.backupPath().c_str(), 0755) == 0 ? 0 : 1;
       },
       false, true},
      {"their lock file", false,
       [](const vasktest::TempSupportDir& s, const std::string&) {
         const int fd = ::open((s.backupDir() + "/backup.lock").c_str(), O_RDWR | O_CREAT, 0666);
         return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
       },
       false, false},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    vasktest::removeTree(support_.root());
    ASSERT_NO_FATAL_FAILURE(makeGroupStore());
    const std::string store = vasktest::readFileBytes(support_.dbPath());
    if (plant.noBackupFolder)
      vasktest::removeTree(support_.backupDir());
    else
      ::unlink(support_.backupPath().c_str());
    ASSERT_EQ(0, asMember([&] { return plant.plant(support_, store); }));
    const std::string planted = vasktest::readFileBytes(support_.backupPath());

    if (toolBuilt()) {
      // The restore refuses what the member put there, naming it.
      const vasktest::ProgramRun run = vasktest::runProgram(kVask, {"restore", "--force"});
      EXPECT_EQ(10, run.status) << run.out << run.err;
      EXPECT_EQ(store, vasktest::readFileBytes(support_.dbPath())) << "the store was replaced";
    }
    EXPECT_VASK_OK(vaskBackup());
    EXPECT_EQ(store, vasktest::readFileBytes(support_.backupPath()));
    EXPECT_EQ(0u, infoOf(support_.backupPath()).st_uid);
    EXPECT_EQ(0u, infoOf(support_.backupDir()).st_uid);
    // What stood there is kept under another name, untouched.
    const std::string aside = plant.asideInRoot ? support_.root() : support_.backupDir();
    bool kept = false;
    for (const std::string& entry : stateOf(aside)) {
      if (entry.find(".set-aside-") == std::string::npos) continue;
      kept = true;
      EXPECT_NE(std::string::npos, entry.find(" 65534 ")) << entry;
      const std::string name = entry.substr(0, entry.find(' '));
      const std::string keptFile =
          plant.asideInRoot ? aside + "/" + name + "/vask.db" : aside + "/" + name;
      if (!planted.empty()) {
        EXPECT_EQ(planted, vasktest::readFileBytes(keptFile)) << "changed";
      }
    }
    EXPECT_EQ(plant.kept, kept);
    if (toolBuilt()) {
      const vasktest::ProgramRun run = vasktest::runProgram(kVask, {"restore", "--force"});
      EXPECT_EQ(0, run.status) << "root's own backup is refused: " << run.err;
    }
    if (HasFailure()) return;
  }
}

// The member plants every name an older build would have set the backup's
// lock or the backup aside under for the next seconds, a file of theirs at
// both places, and re-creates them in a loop while root backs up. The lock
// is in the store folder, out of the member's reach, and what is set aside
// gets a name nobody can plant ahead: every backup succeeds, and only the
// newest few of what was set aside are kept.
TEST_F(GroupMemberTest, NoNameTheMemberPlantsDeniesABackup) {
  VASK_REQUIRE_ROOT("backs up as the super-user while a group member plants names");
  ASSERT_NO_FATAL_FAILURE(makeGroupStore());
  const std::string folder = support_.backupDir();
  const auto plantFile = [](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    return fd >= 0 && ::close(fd) == 0;
  };
  ASSERT_EQ(0, asMember([&] {
              const std::time_t now = std::time(nullptr);
              for (std::time_t second = now; second < now + 5; ++second) {
                std::tm parts{};
                char stamp[32];
                if (gmtime_r(&second, &parts) == nullptr ||
                    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts) == 0) {
                  return 1;
                }
                for (const char* name : {"/backup.lock", "/vask.db"}) {
                  const std::string base = folder + name + ".set-aside-" + stamp;
                  for (int n = 1; n <= 100; ++n) {
                    if (!plantFile(n == 1 ? base : base + "-" + std::to_string(n))) return 2;
                  }
                }
              }
              return plantFile(folder + "/backup.lock") ? 0 : 3;
            }));
  ::unlink(support_.backupPath().c_str());
  ASSERT_EQ(0, asMember([&] { return plantFile(support_.backupPath()) ? 0 : 1; }));

  vasktest::Child planter([&] {
    if (!becomeMember()) return 125;
    for (;;) {
      for (const std::string name : {"/backup.lock", "/vask.db", "/vask.db-journal"}) {
        const int fd = ::open((folder + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) ::close(fd);
      }
    }
  });
  ASSERT_TRUE(planter.started());
  int failed = 0;
  for (int backup = 0; backup < 20; ++backup) {
    const int rc = vaskBackup();
    if (rc != VASK_OK) {
      ++failed;
      ADD_FAILURE() << "backup " << backup << ": " << vasktest::resultName(rc) << " "
                    << lastRefusal();
    }
  }
  planter.kill();
  EXPECT_EQ(0, failed);
  // What root set aside: the random names, no more than the newest eight
  // of each.
  for (const char* name : {"vask.db.set-aside-", "vask.db-journal.set-aside-"}) {
    int made = 0;
    for (const std::string& entry : stateOf(folder)) {
      const std::string entryName = entry.substr(0, entry.find(' '));
      if (entryName.rfind(name, 0) == 0 && entryName.size() == std::strlen(name) + 12) {
        ++made;
      }
    }
    EXPECT_LE(made, 8) << name;
  }
  EXPECT_EQ(0u, infoOf(support_.backupPath()).st_uid);
}

// An empty file of the member's at each journal's place beside the backup,
// or a hot journal whose super-journal names a root-only file: a backup is
// read as an image, so a restore neither needs nor replays them; vask
// check names them, and root's next backup sets them aside.
TEST_F(GroupMemberTest, AMembersJournalsBesideTheBackupDenyNoRestore) {
  VASK_REQUIRE_ROOT("restores as the super-user beside a group member's journals");
  if (!toolBuilt()) GTEST_SKIP() << "the vask tool is not built";
  const std::string secret = makeSecret();
  for (const char* suffix : {"-journal", "-wal", "-shm", "-journal (hot)"}) {
    SCOPED_TRACE(suffix);
    vasktest::removeTree(support_.root());
    ASSERT_NO_FATAL_FAILURE(makeGroupStore());
    const bool hot = std::strchr(suffix, ' ') != nullptr;
    const std::string companion =
        support_.backupPath() + std::string(suffix).substr(0, std::strcspn(suffix, " "));
    ASSERT_EQ(0, asMember([&] {
                return vasktest::writeFile(companion, hot ? superJournal(secret) : "") ? 0 : 1;
              }));
    const vasktest::ProgramRun check = vasktest::runProgram(kVask, {"check"});
    EXPECT_EQ(9, check.status) << check.out << check.err;
    EXPECT_NE(std::string::npos, check.out.find("backup-companion: " + companion)) << check.out;
    vaskSession* session = nullptr;
    ASSERT_VASK_OK(vaskOpenBackupReadOnly(&session));
    EXPECT_VASK_OK(vaskCloseSession(session));
    const vasktest::ProgramRun run = vasktest::runProgram(kVask, {"restore", "--force"});
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_EQ(kSecret, vasktest::readFileBytes(secret)) << "the planted journal was replayed";
    EXPECT_VASK_OK(vaskBackup());
    EXPECT_NE(0, ::access(companion.c_str(), F_OK)) << "not set aside";
    if (HasFailure()) return;
  }
}

// The member planted a hot journal in a store folder its group could write,
// and the administrator, against the refusal's advice, gave folder and
// journal to root. The advice root now gets replays nothing the member
// planted, and root's check reports the journal instead of refusing.
TEST_F(GroupMemberTest, TheHotJournalAdviceReplaysNothingTheMemberPlanted) {
  VASK_REQUIRE_ROOT("reads as the super-user beside a journal a group member planted");
  if (!toolBuilt()) GTEST_SKIP() << "the vask tool is not built";
  ASSERT_NO_FATAL_FAILURE(makeGroupStore());
  const std::string secret = makeSecret();
  const std::string journal = support_.dbPath() + "-journal";
  ASSERT_NO_FATAL_FAILURE(plantMemberJournal(journal, secret));
  ASSERT_EQ(0, ::chown(journal.c_str(), 0, kStoreGroup));
  ASSERT_EQ(0, ::chmod(support_.storeDir().c_str(), 0755));
  const std::string store = vasktest::readFileBytes(support_.dbPath());

  const vasktest::ProgramRun read = vasktest::runProgram(kVask, {"collections"});
  EXPECT_EQ(6, read.status) << read.err;
  EXPECT_NE(std::string::npos, read.err.find("hot journal " + journal)) << read.err;
  EXPECT_NE(std::string::npos, read.err.find("Move it aside")) << read.err;
  EXPECT_EQ(std::string::npos, read.err.find("rolls it back")) << read.err;
  const vasktest::ProgramRun check = vasktest::runProgram(kVask, {"check"});
  EXPECT_EQ(9, check.status) << check.out << check.err;
  EXPECT_NE(std::string::npos, check.out.find("hot-journal: " + journal)) << check.out;
  EXPECT_EQ(kSecret, vasktest::readFileBytes(secret)) << "the planted journal was replayed";
  EXPECT_EQ(store, vasktest::readFileBytes(support_.dbPath()));
  EXPECT_TRUE(::access(journal.c_str(), F_OK) == 0);
}

// A restore into a store without its folder, while the member puts a link
// named vask in the folder's place and takes it away again, over and over:
// root follows no link while it makes the folder, so the link's target
// keeps its mode, and no restore reports success without root's own
// folder in the place.
TEST_F(GroupMemberTest, ALinkPlantedWhileARestoreMakesTheStoreFolderIsNeverFollowed) {
  VASK_REQUIRE_ROOT("restores as the super-user while a group member plants links");
  if (!toolBuilt()) GTEST_SKIP() << "the vask tool is not built";
  ASSERT_NO_FATAL_FAILURE(makeGroupStore());
  const std::string secret = makeSecret();
  const std::string folder = support_.storeDir();
  vasktest::removeTree(folder);
  vasktest::Child planter([&] {
    if (!becomeMember()) return 125;
    for (;;) {
      if (::symlink(secret.c_str(), folder.c_str()) == 0) ::unlink(folder.c_str());
    }
  });
  ASSERT_TRUE(planter.started());

  int restores = 0;
  int refused = 0;
  const struct timespec start = vasktest::monotonicNow();
  while (vasktest::secondsSince(start) < 3.0 && (infoOf(secret).st_mode & 07777) == 0600) {
    const vasktest::ProgramRun run = vasktest::runProgram(kVask, {"restore"});
    ++restores;
    const struct stat info = infoOf(folder);
    if (run.status == 0) {
      EXPECT_TRUE(S_ISDIR(info.st_mode) && info.st_uid == 0)
          << "a restore succeeded without root's folder in place: " << run.out;
    } else {
      ++refused;
    }
    // Root's folder, once made, is the member's to remove no more.
    if (S_ISDIR(info.st_mode)) vasktest::removeTree(folder);
    if (HasFailure()) break;
  }
  planter.kill();
  EXPECT_EQ(0600u, infoOf(secret).st_mode & 07777)
      << "root changed the mode of the link's target, after " << restores << " restores";
  EXPECT_EQ(kSecret, vasktest::readFileBytes(secret));
  EXPECT_GT(refused, 0) << "the member's link never stood in the way in " << restores
                        << " restores: the test proves nothing";
}

// Anything the member can open in the backup folder, locked for as long as
// it likes, keeps no backup of root's waiting.
TEST_F(GroupMemberTest, AMembersLocksDoNotHoldBackupsUp) {
  VASK_REQUIRE_ROOT("backs up as the super-user while a group member holds locks");
  ASSERT_NO_FATAL_FAILURE(makeGroupStore());
  vasktest::Pipe ready;
  ASSERT_TRUE(ready.ok());
  const std::string folder = support_.backupDir();
  vasktest::Child holder([&] {
    ready.closeRead();
    if (!becomeMember()) return 125;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    const int file = ::open((folder + "/vask.db").c_str(), O_RDONLY);
    if (dir < 0 || file < 0 || ::flock(dir, LOCK_EX) != 0 || ::flock(file, LOCK_SH) != 0) return 1;
    const char go = 'g';
    if (!vasktest::writeAll(ready.writeEnd(), &go, 1)) return 2;
    ::pause();
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ready.closeWrite();
  char go = 0;
  ASSERT_TRUE(vasktest::readAll(ready.readEnd(), &go, 1));
  const struct timespec start = vasktest::monotonicNow();
  EXPECT_VASK_OK(vaskBackup());
  EXPECT_LT(vasktest::secondsSince(start), 5.0) << "the backup waited for the member's lock";
  holder.kill();
}

// What a refusal tells the administrator to do takes nothing over from
// the other user.
TEST_F(GroupMemberTest, TheToolsAdviceNeverGivesAForeignFolderToRoot) {
  VASK_REQUIRE_ROOT("refuses another user's store folder as the super-user");
  if (!toolBuilt()) GTEST_SKIP() << "the vask tool is not built";
  ASSERT_NO_FATAL_FAILURE(makeStore());
  ASSERT_NO_FATAL_FAILURE(swapInForeignFolder([](const std::string&) { return 0; }));
  for (const char* command : {"collections", "backup"}) {
    SCOPED_TRACE(command);
    const std::string told = toolOutput(command);
    EXPECT_NE(std::string::npos, told.find("status 6")) << told;
    EXPECT_NE(std::string::npos, told.find(support_.storeDir() + " belongs to user 65534")) << told;
    EXPECT_NE(std::string::npos, told.find("move it aside")) << told;
    EXPECT_EQ(std::string::npos, told.find("chown")) << told;
    EXPECT_EQ(std::string::npos, told.find("chmod")) << told;
  }
}

// Running out of descriptors on the way is a failure of the system, not a
// refusal: the administrator is sent after nothing.
TEST_F(GroupMemberTest, RunningOutOfDescriptorsIsNoRefusal) {
  VASK_REQUIRE_ROOT("opens as the super-user");
  ASSERT_NO_FATAL_FAILURE(makeGroupStore());
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "without /proc" : "with /proc");
    const int status = vasktest::runInChild([hidden] {
      if (hidden && !vasktest::hideProc()) return vasktest::kCannotHideProc;
      // Every descriptor but the ones already open is taken.
      const int spare = ::dup(0);
      if (spare < 0) return 1;
      struct rlimit limit = {static_cast<rlim_t>(spare), static_cast<rlim_t>(spare)};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
      vaskSession* session = nullptr;
      const int opened = vaskOpenSession(&session);
      if (opened == VASK_OK || opened == VASK_ERR_ACCESS) return 10 + opened;
      const int read = vaskOpenSessionReadOnly(&session);
      if (read == VASK_OK || read == VASK_ERR_ACCESS) return 30 + read;
      VaskRefusal refusal{};
      return vaskLastRefusal(&refusal) == VASK_ERR_NOT_FOUND ? 0 : 50;
    });
    if (status == vasktest::kCannotHideProc) GTEST_SKIP() << "cannot hide /proc here";
    EXPECT_EQ(0, status);
  }
}

}  // namespace
