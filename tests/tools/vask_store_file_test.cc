// What the vask program says, and leaves behind, when the store's place
// holds something that is not a vask store: an empty file, a file that is
// not a database, a database of something else, a store without its
// compatibility row, a symbolic link.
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
};

const NotAStore kNotAStores[] = {
    {"zero-length file", [](const std::string& db) { ASSERT_EQ(0, truncate(db.c_str(), 0)); },
     "is empty (0 bytes): it is not a vask store"},
    {"not a database",
     [](const std::string& db) {
       ASSERT_TRUE(vasktest::writeFile(db, std::string(4096, 'x') + "not SQLite\n"));
     },
     "is not an SQLite database: it is not a vask store"},
    {"a database of something else",
     [](const std::string& db) {
       ASSERT_EQ(0, unlink(db.c_str()));
       vasktest::RawDb other(db);
       ASSERT_EQ(SQLITE_OK, other.exec("CREATE TABLE notes (text TEXT)"));
     },
     "is an SQLite database without the store's pcd_meta table: it is not a vask store"},
    {"no compatibility row",
     [](const std::string& db) {
       vasktest::RawDb store(db);
       ASSERT_EQ(SQLITE_OK,
                 store.exec("DELETE FROM pcd_meta WHERE key = 'schema_compatibility_version'"));
     },
     "has no schema_compatibility_version row in its pcd_meta table: it is not a vask store"},
};

// Runs every command on the file, and returns how many answers were wrong;
// details go to standard error. Runs in a child as an ordinary user too, so
// it reports rather than asserts.
int wrongAnswers(const NotAStore& c, const std::string& dbPath) {
  int wrong = 0;
  const std::string before = vasktest::readFileBytes(dbPath);
  const std::string message = "the store's database file " + dbPath + " " + c.words;
  for (std::vector<std::string> args : kReadCommands) {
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

TEST_F(VaskStoreFileTest, BackupOfAMissingStoreStillSaysThereIsNone) {
  ASSERT_EQ(0, unlink(support_.dbPath().c_str()));
  Outcome run = runVask({"backup"});
  EXPECT_EQ(3, run.status) << describe({"backup"}, run);
  EXPECT_NE(std::string::npos,
            run.err.find("there is no store: " + support_.dbPath() + " does not exist"))
      << run.err;
}

}  // namespace
