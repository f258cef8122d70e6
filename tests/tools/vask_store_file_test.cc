// What the vask program says, and leaves behind, when the store's place
// holds something that is not a vask store: an empty file, a file that is
// not a database, a database of something else, a store without its
// compatibility row, a damaged store, a symbolic link; and when a folder
// on the way hides the store or the backup folder is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "tools/vask_process.h"
#include "vask/vask.h"

namespace {

using vasktest::describe;
using vasktest::Outcome;
using vasktest::runVask;

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class VaskStoreFileTest : public vasktest::PreparedStoreTest {
 protected:
  void SetUp() override {
    if (access(vasktest::kVask.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built";
    seedStore();
  }

  // A real store first: its folders and modes are the library's own.
  void seedStore() {
    vaskSession* s = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&s));
    ASSERT_VASK_OK(vaskAddCollection(s, "C1", "A"));
    ASSERT_VASK_OK(vaskAddPayload(s, "C1", "A", "fam", "Alpha", "1.0", "sig", nullptr, nullptr));
    ASSERT_VASK_OK(vaskCloseSession(s));
  }
};

const std::vector<std::vector<std::string>> kReadCommands = {{"collections"}, {"collection", "C1"},
                                                             {"payloads"},    {"payload", "A"},
                                                             {"upgrades"},    {"export"}};

// The commands that look at the file alone answer as before.
const std::vector<std::vector<std::string>> kFileCommands = {{"verify"}, {"mtime"}};

struct NotAStore {
  const char* name;
  std::function<void(const std::string& dbPath)> make;
  const char* words;  // what the message says the file is
  // Commands beyond the reads that tell the file alike: what check and
  // backup report of a database that is no vask store is theirs to say.
  std::vector<std::vector<std::string>> alike;
};

// Zeroes pages 3 to 5 of the file, as a bad disk or a stray write would.
void zeroPages(const std::string& db) {
  std::string bytes = vasktest::readFileBytes(db);
  ASSERT_GT(bytes.size(), 5u * 4096);
  bytes.replace(2 * 4096, 3 * 4096, std::string(3 * 4096, '\0'));
  ASSERT_TRUE(vasktest::writeFile(db, bytes));
}

const NotAStore kNotAStores[] = {
    {"zero-length file",
     [](const std::string& db) { ASSERT_EQ(0, truncate(db.c_str(), 0)); },
     "is empty (0 bytes): it is not a vask store",
     {{"check"}, {"backup"}}},
    {"not a database",
     [](const std::string& db) {
       ASSERT_TRUE(vasktest::writeFile(db, std::string(4096, 'x') + "not SQLite\n"));
     },
     "is not an SQLite database: it is not a vask store",
     {{"check"}, {"backup"}}},
    {"damaged pages",
     zeroPages,
     "is damaged: SQLite says \"database disk image is malformed\"; there is no backup to put "
     "back",
     {{"check"}}},
    {"a database of something else",
     [](const std::string& db) {
       ASSERT_EQ(0, unlink(db.c_str()));
       vasktest::RawDb other(db);
       ASSERT_EQ(SQLITE_OK, other.exec("CREATE TABLE notes (text TEXT)"));
     },
     "is an SQLite database without the store's pcd_meta table: it is not a vask store",
     {}},
    {"no compatibility row",
     [](const std::string& db) {
       vasktest::RawDb store(db);
       ASSERT_EQ(SQLITE_OK,
                 store.exec("DELETE FROM pcd_meta WHERE key = 'schema_compatibility_version'"));
     },
     "has no schema_compatibility_version row in its pcd_meta table: it is not a vask store",
     {}},
};

// Runs every command on the file, and returns how many answers were wrong;
// details go to standard error. Runs in a child as an ordinary user too, so
// it reports rather than asserts.
int wrongAnswers(const NotAStore& c, const std::string& dbPath) {
  int wrong = 0;
  const std::string before = vasktest::readFileBytes(dbPath);
  const std::string message = "the store's database file " + dbPath + " " + c.words;
  std::vector<std::vector<std::string>> commands = kReadCommands;
  commands.insert(commands.end(), c.alike.begin(), c.alike.end());
  for (std::vector<std::string> args : commands) {
    Outcome run = runVask(args);
    if (run.status != 12 || run.err.find(message) == std::string::npos ||
        run.err.find("general failure") != std::string::npos || !run.out.empty()) {
      ++wrong;
      std::cerr << c.name << ": " << describe(args, run);
    }
    args.push_back("--json");
    run = runVask(args);
    nlohmann::json doc = nlohmann::json::parse(run.out, nullptr, false);
    if (run.status != 12 || doc.is_discarded() || doc["error"]["exitStatus"] != 12) {
      ++wrong;
      std::cerr << c.name << ": " << describe(args, run);
    }
  }
  for (const std::vector<std::string>& args : kFileCommands) {
    Outcome run = runVask(args);
    if (run.status != 0) {
      ++wrong;
      std::cerr << c.name << ": " << describe(args, run);
    }
  }
  if (vasktest::readFileBytes(dbPath) != before) {
    ++wrong;
    std::cerr << c.name << ": the file changed\n";
  }
  if (exists(dbPath + "-journal")) {
    ++wrong;
    std::cerr << c.name << ": a journal was left\n";
  }
  return wrong;
}

TEST_F(VaskStoreFileTest, WhatIsNotAStoreIsStatusTwelveAndStaysAsItWas) {
  for (const NotAStore& c : kNotAStores) {
    SCOPED_TRACE(c.name);
    vasktest::TempSupportDir fresh;
    ASSERT_TRUE(fresh.prepareStoreFolder());
    seedStore();
    if (HasFatalFailure()) return;
    c.make(fresh.dbPath());
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, chmod(fresh.dbPath().c_str(), 0644));
    const std::string before = vasktest::readFileBytes(fresh.dbPath());

    EXPECT_EQ(0, wrongAnswers(c, fresh.dbPath())) << "as this user";
    const std::string db = fresh.dbPath();
    // The super-user also checks an ordinary user's answers.
    if (vasktest::runningAsRoot()) {
      EXPECT_EQ(0, vasktest::runInChild([&c, &db] { return wrongAnswers(c, db); },
                                        vasktest::RunAs::kNobody, {vasktest::kVask}))
          << "as an ordinary user";
    }
    EXPECT_EQ(before, vasktest::readFileBytes(fresh.dbPath()));
  }
}

TEST_F(VaskStoreFileTest, SymbolicLinksInTheStoresPlaceAreNamedAndNotFollowed) {
  // Something another user could have planted, and the link's target.
  const std::string target = support_.path() + "/elsewhere.db";
  {
    vasktest::RawDb other(target);
    ASSERT_EQ(SQLITE_OK, other.exec("CREATE TABLE secret (text TEXT); "
                                    "INSERT INTO secret VALUES ('keep out')"));
  }
  const std::string targetBytes = vasktest::readFileBytes(target);
  const std::string realFolder = support_.root() + "/vask.real";
  struct Case {
    const char* name;
    std::string link;  // replaced by a link
    std::string pointsAt;
    std::string message;
  } cases[] = {
      {"database file", support_.dbPath(), target,
       "the store's database file " + support_.dbPath() + " is a symbolic link"},
      {"store folder", support_.storeDir(), realFolder,
       "the store folder " + support_.storeDir() + " is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, rename(c.link.c_str(), (c.link + ".real").c_str()));
    ASSERT_EQ(0, symlink(c.pointsAt.c_str(), c.link.c_str()));

    Outcome run = runVask({"backup"});
    EXPECT_EQ(6, run.status) << describe({"backup"}, run);
    // The super-user's guard names it; for anyone else the tool does.
    EXPECT_NE(std::string::npos, run.err.find("cannot back the store up: ")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("does not exist")) << run.err;
    EXPECT_FALSE(exists(support_.backupPath()));

    for (const std::vector<std::string>& args : kReadCommands) {
      run = runVask(args);
      EXPECT_EQ(6, run.status) << describe(args, run);
      EXPECT_NE(std::string::npos, run.err.find("cannot open the store: " + c.message)) << run.err;
    }
    EXPECT_EQ(targetBytes, vasktest::readFileBytes(target));
    ASSERT_EQ(0, unlink(c.link.c_str()));
    ASSERT_EQ(0, rename((c.link + ".real").c_str(), c.link.c_str()));
  }
}

// A store below a folder this user may not enter is not absent: every
// command says which folder refuses it, and verify does not report success.
TEST_F(VaskStoreFileTest, AFolderTheUserMayNotEnterIsAnAccessRefusalNamingIt) {
  VASK_REQUIRE_ROOT("drops to an ordinary user");
  ASSERT_EQ(0, chmod(support_.root().c_str(), 0700));
  const std::string words = "access refused: user 65534";
  const std::string folder = "may not enter the folder " + support_.root() + ",";
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"payloads"}, {"check"}, {"verify"}, {"mtime"}, {"backup"}}) {
    Outcome run = runVask(args, vasktest::kVask, vasktest::RunAs::kNobody);
    EXPECT_EQ(6, run.status) << describe(args, run);
    EXPECT_NE(std::string::npos, run.err.find(words)) << describe(args, run);
    EXPECT_NE(std::string::npos, run.err.find(folder)) << describe(args, run);
    EXPECT_EQ(std::string::npos, run.err.find("does not exist")) << describe(args, run);
    args.push_back("--json");
    run = runVask(args, vasktest::kVask, vasktest::RunAs::kNobody);
    nlohmann::json doc = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_EQ(6, run.status) << describe(args, run);
    EXPECT_FALSE(doc.is_discarded() || doc.contains("storePresent")) << describe(args, run);
  }
  ASSERT_EQ(0, chmod(support_.root().c_str(), 0755));
}

// Without a backup folder, neither a backup by someone who may not make it
// nor a restore blames the store: both name the folder.
TEST_F(VaskStoreFileTest, AMissingBackupFolderIsNamed) {
  ASSERT_FALSE(exists(support_.backupDir()));
  const std::string missing = "the backup folder " + support_.backupDir() + " does not exist";
  // The super-user makes the folder; another user with a store root it may
  // write in, as a member of its group may, is told that only root does.
  vasktest::RunAs other = vasktest::RunAs::kCaller;
  if (vasktest::runningAsRoot()) {
    ASSERT_EQ(0, chmod(support_.root().c_str(), 01777));
    other = vasktest::RunAs::kNobody;
  }
  Outcome run = runVask({"backup"}, vasktest::kVask, other);
  EXPECT_EQ(6, run.status) << describe({"backup"}, run);
  EXPECT_NE(std::string::npos, run.err.find(missing + ", and only the super-user makes it"))
      << describe({"backup"}, run);
  EXPECT_EQ(std::string::npos, run.err.find(support_.dbPath())) << describe({"backup"}, run);
  EXPECT_FALSE(exists(support_.backupDir()));
  if (vasktest::runningAsRoot()) {
    ASSERT_EQ(0, chmod(support_.root().c_str(), 01775));
    run = runVask({"restore", "--force"});
    EXPECT_EQ(10, run.status) << describe({"restore"}, run);
    EXPECT_NE(std::string::npos, run.err.find("there is no backup file: " + missing))
        << describe({"restore"}, run);
  }
}

// With a backup, damage points at the restore that puts it back.
TEST_F(VaskStoreFileTest, DamageNamesTheBackupThatRestorePutsBack) {
  // A copy of the sound store in the backup's place (only root's backup
  // makes the folder).
  ASSERT_EQ(0, mkdir(support_.backupDir().c_str(), 0755));
  ASSERT_TRUE(
      vasktest::writeFile(support_.backupPath(), vasktest::readFileBytes(support_.dbPath())));
  zeroPages(support_.dbPath());
  Outcome run = runVask({"payloads"});
  EXPECT_EQ(12, run.status) << describe({"payloads"}, run);
  EXPECT_NE(std::string::npos,
            run.err.find("is damaged: SQLite says \"database disk image is malformed\"; `vask "
                         "restore`, run as root, puts back the backup " +
                         support_.backupPath() + " (VASK_ERR_IO)"))
      << describe({"payloads"}, run);
}

TEST_F(VaskStoreFileTest, BackupOfAMissingStoreStillSaysThereIsNone) {
  ASSERT_EQ(0, unlink(support_.dbPath().c_str()));
  Outcome run = runVask({"backup"});
  EXPECT_EQ(3, run.status) << describe({"backup"}, run);
  EXPECT_NE(std::string::npos,
            run.err.find("there is no store: " + support_.dbPath() + " does not exist"))
      << run.err;
}

}  // namespace
