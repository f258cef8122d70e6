// The lost-store check and the store's modification time.
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "support/file_bytes.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/vask.h"

namespace {

namespace fs = std::filesystem;

// Checks vaskVerifyIntegrity and vaskGetLastModTime against real files on disk. The helpers put a
// chosen kind of item, from nothing at all to a folder, in the place of the store or its backup,
// and the tests then compare the returned code with that layout. Each case gets a support folder
// of its own, so no item is left over from the case before. Where a call must only look, the whole
// tree is read before and after it.
void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(vasktest::writeFile(path, bytes)) << path;
}

// The table is needed: SQLite leaves a new database file empty until something is written, and the
// result would then be no different from kEmptyFile.
void makeDatabase(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  vasktest::RawDb db(path);
  ASSERT_TRUE(db.ok());
  ASSERT_EQ(SQLITE_OK, db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
}

enum class Item { kAbsent, kDatabase, kEmptyFile, kGarbage, kFolder };

// Expects nothing at the path yet. Parent folders are created on the way except for kAbsent, which
// leaves the disk as it is.
void place(Item item, const std::string& path) {
  switch (item) {
    case Item::kAbsent:
      break;
    case Item::kDatabase:
      makeDatabase(path);
      break;
    case Item::kEmptyFile:
      writeFile(path, "");
      break;
    case Item::kGarbage:
      // A run of one repeated byte cannot start with SQLite's header text, so the file is not
      // empty and yet no database.
      writeFile(path, std::string(5000, '\x5a'));
      break;
    case Item::kFolder:
      fs::create_directories(path);
      break;
  }
}

// Everything below the support folder, with sizes, to see that nothing changed.
std::string snapshot(const std::string& root) {
  std::string out;
  std::error_code ec;
  // With an error code the iterator does not throw; a root that cannot be opened gives the end
  // iterator and so an empty text.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out += it->path().string();
    // The full bytes go in, so a change that keeps a file's size is seen too.
    if (it->is_regular_file()) out += " " + vasktest::readFileBytes(it->path().string());
    out += "\n";
  }
  return out;
}

using VerifyIntegrityTest = vasktest::StoreTest;

// The answer depends on what kind of item is there, not on its contents. An empty or garbage store
// still counts as present, while a folder in its place counts as absent; a folder in the backup's
// place is no backup, so nothing is reported as lost.
TEST_F(VerifyIntegrityTest, ReportsOnlyALostStoreWithABackup) {
  struct Case {
    const char* name;
    Item store;
    Item backup;
    int expected;
  };
  const Case cases[] = {
      {"both absent", Item::kAbsent, Item::kAbsent, VASK_OK},
      {"store absent, backup present", Item::kAbsent, Item::kDatabase, VASK_ERR_MISSING},
      {"folder in the store's place, backup present", Item::kFolder, Item::kDatabase,
       VASK_ERR_MISSING},
      {"store absent, folder in the backup's place", Item::kAbsent, Item::kFolder, VASK_OK},
      {"store present, no backup", Item::kDatabase, Item::kAbsent, VASK_OK},
      {"store present, backup present", Item::kDatabase, Item::kDatabase, VASK_OK},
      {"empty store, backup present", Item::kEmptyFile, Item::kDatabase, VASK_OK},
      {"garbage store, backup present", Item::kGarbage, Item::kDatabase, VASK_OK},
      {"garbage store, no backup", Item::kGarbage, Item::kAbsent, VASK_OK},
  };
  for (const Case& c : cases) {
    vasktest::TempSupportDir dir;
    place(c.store, dir.dbPath());
    place(c.backup, dir.backupPath());
    const std::string before = snapshot(dir.path());
    EXPECT_VASK(c.expected, vaskVerifyIntegrity()) << c.name;
    EXPECT_EQ(before, snapshot(dir.path())) << c.name << ": something changed on disk";
  }
}

TEST_F(VerifyIntegrityTest, NewStoreInPlaceOfALostOneCountsAsSound) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  makeDatabase(support_.backupPath());
  ASSERT_VASK(VASK_ERR_MISSING, vaskVerifyIntegrity());
  vaskSession* session = nullptr;
  // Opening a session creates a new store at the empty place. The backup is still there, but the
  // check now finds a store and stops reporting a loss.
  ASSERT_VASK_OK(vaskOpenSession(&session));
  ASSERT_VASK_OK(vaskCloseSession(session));
  EXPECT_VASK_OK(vaskVerifyIntegrity());
}

using LastModTimeTest = vasktest::StoreTest;

TEST_F(LastModTimeTest, NullArgumentIsRefused) {
  // A store is present, so the refusal can only be due to the null argument and not to a missing
  // file.
  makeDatabase(support_.dbPath());
  EXPECT_VASK(VASK_ERR_INVALID_ARG, vaskGetLastModTime(nullptr));
}

TEST_F(LastModTimeTest, WithoutAStoreTheVariableIsLeftAlone) {
  struct Case {
    const char* name;
    Item store;
  };
  const Case cases[] = {{"no store", Item::kAbsent},
                        {"folder in the store's place", Item::kFolder}};
  for (const Case& c : cases) {
    vasktest::TempSupportDir dir;
    place(c.store, dir.dbPath());
    // An arbitrary value that a getter writing 0 on failure would destroy.
    time_t value = 12345;
    EXPECT_VASK(VASK_ERR_NOT_FOUND, vaskGetLastModTime(&value)) << c.name;
    EXPECT_EQ(12345, value) << c.name;
  }
}

TEST_F(LastModTimeTest, IsTheFilesTimeAndMovesWithACommit) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  vaskSession* session = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&session));
  ASSERT_VASK_OK(vaskCloseSession(session));
  // Put the file's time far back, so that the commit's write shows.
  const struct timeval old[2] = {{86400, 0}, {86400, 0}};
  // Done after the session is closed, so that nothing the session writes can move the time again.
  // The second element of the array is the modification time, 86400 being one day after the epoch.
  ASSERT_EQ(0, ::utimes(support_.dbPath().c_str(), old));

  time_t before = 0;
  ASSERT_VASK_OK(vaskGetLastModTime(&before));
  EXPECT_EQ(86400, before);

  ASSERT_VASK_OK(vaskOpenSession(&session));
  ASSERT_VASK_OK(vaskAddCollection(session, "collection", "payload"));
  // The added collection is only pending until here; the commit is what writes the file and moves
  // its time.
  ASSERT_VASK_OK(vaskSessionCommit(session));
  ASSERT_VASK_OK(vaskCloseSession(session));

  time_t after = 0;
  ASSERT_VASK_OK(vaskGetLastModTime(&after));
  struct stat info;
  ASSERT_EQ(0, ::stat(support_.dbPath().c_str(), &info));
  EXPECT_EQ(info.st_mtime, after);
  EXPECT_GT(after, before);
}

}  // namespace
