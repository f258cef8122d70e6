// The data store over one SQLite connection, with small schema sets of the
// tests' own so that its open, upgrade and statement rules show on their own.
#include "vask/data_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/busy_budget.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/schemas.h"
#include "vask/store_layout.h"

namespace {

// Statements of schema version 1, run in order and ended by nullptr. The two pcd_meta rows are
// what an open reads to judge a file; the value column is TEXT, so SQLite stores the inserted
// number 1 as the text '1'.
const char* kV1[] = {
    "CREATE TABLE pcd_meta ( key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key) );",
    "CREATE TABLE t ( k TEXT, v TEXT );",
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_version', 1);",
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_compatibility_version', 1);",
    nullptr,
};

// The store's newest version: the type kSchemaTypeVask makes it current.
constexpr int kNewest = kVaskiNewestSchemaVersion;
// Kept as text because the version rows are compared as text when they are read back through a raw
// connection.
const std::string kNewestText = std::to_string(kNewest);

// The tests' own set with as many versions as the store's: after kV1, each
// version v sets schema_version to v and adds the table t<v>.
const char*** testSchemas() {
  // Three layers that point into each other: texts owns the strings, lists holds pointers to their
  // characters, and set holds pointers to the lists. They are static because the returned pointer
  // is used long after the call ends.
  static std::vector<std::vector<std::string>> texts;
  static std::vector<std::vector<const char*>> lists;
  static std::vector<const char**> set;
  // A second call must not append to the layers again: that could move the arrays that earlier
  // callers still point into.
  if (!set.empty()) return set.data();
  for (int v = 2; v <= kNewest; ++v) {
    // For v = 2 this adds an UPDATE that sets schema_version to 2 and a CREATE TABLE t2. The
    // compatibility row is left alone, so it stays at 1 through all upgrades.
    texts.push_back(
        {"UPDATE pcd_meta SET value = " + std::to_string(v) + " WHERE key = 'schema_version';",
         "CREATE TABLE t" + std::to_string(v) + " ( x TEXT );"});
  }
  // The range covers the whole array, its closing nullptr included, so this list needs no
  // terminator of its own, unlike the ones built below.
  lists.emplace_back(kV1, kV1 + sizeof kV1 / sizeof kV1[0]);
  // Starts only when texts is complete, so no later growth of texts can disturb the character
  // pointers taken here.
  for (const std::vector<std::string>& version : texts) {
    lists.emplace_back();
    for (const std::string& text : version) lists.back().push_back(text.c_str());
    lists.back().push_back(nullptr);
  }
  // The addresses of the lists are taken last, since an emplace_back on lists may move its
  // elements. Version v ends up at index v - 1, and the nullptr pushed afterwards marks the end of
  // the set.
  for (std::vector<const char*>& list : lists) set.push_back(list.data());
  set.push_back(nullptr);
  return set.data();
}
// Built during static initialisation. This relies on kV1 holding only constant addresses, which
// makes it ready before any function runs.
const char*** const kTestSchemas = testSchemas();
// Used to make files that are old for the full set: they have table t and stand at version 1.
const char** kTestSchemasV1Only[] = {kV1, nullptr};

// Version 2 that fails halfway: nothing of it may stay.
const char* kV2Broken[] = {
    "UPDATE pcd_meta SET value = 2 WHERE key = 'schema_version';",
    "CREATE TABLE t2 ( x TEXT );",
    "CREATE TABLE t ( again TEXT );",
    nullptr,
};
// Version 2 here breaks on its third statement, because kV1 has already made table t. By then the
// version row is changed and t2 exists, so a rollback has something to undo.
const char** kBrokenSchemas[] = {kV1, kV2Broken, nullptr};

// Fixture that makes store files with the test schemas, edits their version rows behind the
// store's back and opens them again. The helpers assert inside themselves, and a failed assertion
// there ends only the helper, not the test that called it.
class DataStoreTest : public vasktest::StoreTest {
 protected:
  std::string dir() const { return support_.storeDir(); }
  std::string file() const { return support_.dbPath(); }

  // A store file at the given version made with the tests' own sets.
  void makeFile(const char*** schemas) {
    // A one-version set is current at version 1 with the media type.
    schemaType type = schemas == kTestSchemasV1Only ? kSchemaTypeMediaDb : kSchemaTypeVask;
    // The store is a local, so it is destroyed on return and the caller finds a file that no store
    // holds open.
    VaskiDataStore store(dir(), "vask.db", schemas, false, true, type);
    ASSERT_VASK_OK(store.status);
  }
  // Writes through a raw connection, since the store itself would judge the versions. Both values
  // are pasted between single quotes, so they must not contain a quote.
  void setMeta(const std::string& version, const std::string& compat) {
    vasktest::RawDb raw(file());
    ASSERT_EQ(SQLITE_OK, raw.exec("UPDATE pcd_meta SET value='" + version +
                                  "' WHERE key='schema_version'; UPDATE pcd_meta SET value='" +
                                  compat + "' WHERE key='schema_compatibility_version';"));
  }
  // Hands back the store whatever its status is, because many tests want to look at a refused
  // open; callers check status themselves.
  std::unique_ptr<VaskiDataStore> open(const char*** schemas = kTestSchemas) {
    return std::make_unique<VaskiDataStore>(dir(), "vask.db", schemas, false, true,
                                            kSchemaTypeVask);
  }
};

// SQLITE_ROW and SQLITE_DONE count as success because they are the normal answers of a step. Codes
// without an answer of their own, even unknown ones such as -1 and 999, fall back to VASK_ERR_DB.
TEST(ErrorMap, MapsEveryPrimaryCode) {
  struct Case {
    int sqlite;
    int vask;
  } cases[] = {
      {SQLITE_OK, VASK_OK},
      {SQLITE_ROW, VASK_OK},
      {SQLITE_DONE, VASK_OK},
      {SQLITE_PERM, VASK_ERR_ACCESS},
      {SQLITE_READONLY, VASK_ERR_ACCESS},
      {SQLITE_CANTOPEN, VASK_ERR_ACCESS},
      {SQLITE_AUTH, VASK_ERR_ACCESS},
      {SQLITE_BUSY, VASK_ERR_BUSY},
      {SQLITE_NOMEM, VASK_ERR_NO_MEMORY},
      {SQLITE_IOERR, VASK_ERR_IO},
      {SQLITE_CORRUPT, VASK_ERR_IO},
      {SQLITE_FULL, VASK_ERR_IO},
      {SQLITE_NOTADB, VASK_ERR_IO},
      {SQLITE_NOTFOUND, VASK_ERR_NOT_FOUND},
      {SQLITE_EMPTY, VASK_ERR_NOT_FOUND},
      {SQLITE_CONSTRAINT, VASK_ERR_CONSTRAINT},
      {SQLITE_ERROR, VASK_ERR_DB},
      {SQLITE_INTERNAL, VASK_ERR_DB},
      {SQLITE_ABORT, VASK_ERR_DB},
      {SQLITE_LOCKED, VASK_ERR_DB},
      {SQLITE_INTERRUPT, VASK_ERR_DB},
      {SQLITE_PROTOCOL, VASK_ERR_DB},
      {SQLITE_SCHEMA, VASK_ERR_DB},
      {SQLITE_TOOBIG, VASK_ERR_DB},
      {SQLITE_MISMATCH, VASK_ERR_DB},
      {SQLITE_MISUSE, VASK_ERR_DB},
      {SQLITE_NOLFS, VASK_ERR_DB},
      {SQLITE_FORMAT, VASK_ERR_DB},
      {SQLITE_RANGE, VASK_ERR_DB},
      {-1, VASK_ERR_DB},
      {999, VASK_ERR_DB},
  };
  for (const Case& c : cases) {
    EXPECT_VASK(c.vask, vaskiSQLiteErrorMap(c.sqlite)) << "sqlite code " << c.sqlite;
  }
}

// A request for 0 bytes must still give a block that is not null, and blocks are listed in the
// order they were handed out. The test frees neither of them, as they belong to the pool.
TEST(Pool, BlocksLiveUntilThePoolGoes) {
  VaskiPool pool;
  char* a = static_cast<char*>(pool.malloc(16));
  char* b = static_cast<char*>(pool.malloc(0));
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  std::strcpy(a, "kept");
  EXPECT_EQ(2u, pool.blocks.size());
  EXPECT_EQ(a, pool.blocks[0]);
  EXPECT_STREQ("kept", a);
}

// A store made without a path has status 1 and no connection. Reads then answer not found, with
// the empty text as value, and writes answer failed, while commit, rollback and close succeed
// because there is nothing for them to do.
TEST(DataStoreDefault, IsClosedAndAnswersAsClosed) {
  VaskiDataStore store;
  EXPECT_EQ(1, store.status);
  EXPECT_EQ(nullptr, store.db);
  EXPECT_FALSE(store.checkSchema);
  EXPECT_EQ(nullptr, store.schemas);
  const char* value = nullptr;
  EXPECT_VASK(VASK_ERR_NOT_FOUND, store.querySingle(&value, "SELECT 1"));
  EXPECT_STREQ("", value);
  EXPECT_VASK(VASK_ERR_FAILED, store.queryNR("UPDATE t SET k = 1"));
  EXPECT_VASK_OK(store.commit());
  EXPECT_VASK_OK(store.rollback());
  EXPECT_VASK_OK(store.dbClose());
  EXPECT_VASK(VASK_ERR_FAILED, store.loadSchema(1));
}

// A new file gets version 1 and then each later one in turn: the version row shows that the last
// one ran, and t2 that an intermediate one did more than count. Compatibility stays 1 because no
// later version touches it.
TEST_F(DataStoreTest, CreatesMissingFoldersAndLoadsEveryVersion) {
  VASK_REQUIRE_ROOT("makes the store's folders");
  auto store = open();
  ASSERT_VASK_OK(store->status);
  EXPECT_TRUE(store->checkSchema);
  struct stat info {};
  ASSERT_EQ(0, stat(support_.root().c_str(), &info));
  // The mask drops the file type and keeps the permission bits together with the sticky bit, which
  // is the leading 1 in 01775.
  EXPECT_EQ(01775u, info.st_mode & 07777);
  vasktest::RawDb raw(file());
  EXPECT_EQ(kNewestText, raw.scalar("SELECT value FROM pcd_meta WHERE key='schema_version'"));
  EXPECT_EQ("1", raw.scalar("SELECT value FROM pcd_meta WHERE key='schema_compatibility_version'"));
  EXPECT_EQ("1", raw.scalar("SELECT count(*) FROM sqlite_master WHERE name='t2'"));
}

// The first open brings a version 1 file up to the newest version. The second finds nothing to do
// and must leave the file the same byte for byte, so an open may not write to a current file.
TEST_F(DataStoreTest, UpgradesOldFilesAndLeavesCurrentOnesUnchanged) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  makeFile(kTestSchemasV1Only);
  {
    auto store = open();
    ASSERT_VASK_OK(store->status);
  }
  vasktest::RawDb raw(file());
  EXPECT_EQ(kNewestText, raw.scalar("SELECT value FROM pcd_meta WHERE key='schema_version'"));
  const std::string before = vasktest::readFileBytes(file());
  {
    auto store = open();
    ASSERT_VASK_OK(store->status);
  }
  EXPECT_EQ(before, vasktest::readFileBytes(file()));
}

// The compatibility row decides, not the version row. If the newest version were 5, a file at
// version 8 with compatibility 5 would open, while one at 6 with compatibility 6 would be refused.
// A missing compatibility row is an error of its own, and digits are read past a leading blank or
// plus sign and up to the first letter.
TEST_F(DataStoreTest, VersionRowsDecideWhetherTheFileOpens) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  const std::string above = std::to_string(kNewest + 1);
  struct Case {
    const char* name;
    std::string version;
    const char* compat;  // nullptr: no compatibility row
    int expected;
  } cases[] = {
      {"compatibility above current", above, above.c_str(), VASK_ERR_INCOMPATIBLE},
      {"newer version, compatible", std::to_string(kNewest + 3), kNewestText.c_str(), VASK_OK},
      {"current without compatibility row", kNewestText, nullptr, VASK_ERR_NOT_FOUND},
      {"numbers read like atoi", " " + kNewestText + "xyz", "+1", VASK_OK},
      // No version count may overflow past the largest int.
      {"version at the largest int", "2147483647", kNewestText.c_str(), VASK_OK},
      {"version past the largest int", "2147483648", kNewestText.c_str(), VASK_OK},
      {"version of twenty digits", "99999999999999999999", kNewestText.c_str(), VASK_OK},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty root, since the rows edited for the case before would
    // otherwise decide this one.
    vasktest::removeTree(support_.root());
    ASSERT_TRUE(support_.prepareStoreFolder());
    makeFile(kTestSchemas);
    // Where the case wants no compatibility row, the "1" is only a filler and the row is deleted
    // just below.
    setMeta(c.version, c.compat ? c.compat : "1");
    if (!c.compat) {
      vasktest::RawDb raw(file());
      raw.exec("DELETE FROM pcd_meta WHERE key='schema_compatibility_version'");
    }
    // Taken after the rows are edited, so the comparison at the end covers only what the open
    // itself did.
    const std::string before = vasktest::readFileBytes(file());
    auto store = open();
    EXPECT_VASK(c.expected, store->status) << c.name;
    if (c.expected != VASK_OK) {
      EXPECT_EQ(nullptr, store->db) << c.name;
      // A refused store remembers why: a later write answers with the same code as the open did.
      EXPECT_VASK(c.expected, store->queryNR("DELETE FROM t")) << c.name;
    }
    // The store is closed before the bytes are compared, so anything written while closing would
    // show too.
    store.reset();
    EXPECT_EQ(before, vasktest::readFileBytes(file())) << c.name;
  }
}

// Upgrading a version 1 file with the broken set fails at version 2, yet the open succeeds. The
// version row is back at 1 and t2 is gone, although both statements had run before the failing
// one.
TEST_F(DataStoreTest, AFailingVersionIsRolledBackWhole) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  makeFile(kTestSchemasV1Only);
  auto store = open(kBrokenSchemas);
  // The first version tried may fail: the file keeps the schema it has.
  ASSERT_VASK_OK(store->status);
  vasktest::RawDb raw(file());
  EXPECT_EQ("1", raw.scalar("SELECT value FROM pcd_meta WHERE key='schema_version'"));
  EXPECT_EQ("0", raw.scalar("SELECT count(*) FROM sqlite_master WHERE name='t2'"));
  // Versions count from 1. Version 2 fails again in the same way, 3 lies past the end of the
  // two-version set and is reported missing, and 0 is not a valid version at all.
  EXPECT_VASK(VASK_ERR_FAILED, store->loadSchema(2));
  EXPECT_VASK(VASK_ERR_MISSING, store->loadSchema(3));
  EXPECT_VASK(VASK_ERR_INVALID_ARG, store->loadSchema(0));
}

// The same broken set as in the test above, but version 1 has just been loaded in this open, so
// version 2 is no longer the first one tried. Its failure now closes the store instead of being
// tolerated.
TEST_F(DataStoreTest, ALaterVersionFailingClosesTheStore) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  auto store = open(kBrokenSchemas);  // new file: version 1 loads, 2 fails
  EXPECT_VASK(VASK_ERR_FAILED, store->status);
  EXPECT_EQ(nullptr, store->db);
}

// The second statement makes table a again, so version 1 fails. A new file has no earlier schema
// to fall back on, and the open therefore fails, unlike that of an old file whose first upgrade
// fails.
TEST_F(DataStoreTest, ANewFileWhoseFirstVersionFailsIsNoStore) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  const char* broken[] = {"CREATE TABLE a ( x TEXT );", "CREATE TABLE a ( y TEXT );", nullptr};
  const char** schemas[] = {broken, nullptr};
  VaskiDataStore store(dir(), "vask.db", schemas, false, true, kSchemaTypeMediaDb);
  EXPECT_VASK(VASK_ERR_FAILED, store.status);
  EXPECT_EQ(nullptr, store.db);
}

// A user who may read but not write gets the old file as it is: the upgrade cannot be made, reads
// work, and a write answers VASK_ERR_ACCESS.
TEST_F(DataStoreTest, ReadOnlyOldFileOpensAtItsOwnVersion) {
  VASK_REQUIRE_ROOT("drops to an ordinary user");
  makeFile(kTestSchemasV1Only);
  {
    vasktest::RawDb raw(file());
    raw.exec("INSERT INTO t VALUES ('a', 'b')");
  }
  // These modes let the ordinary user enter the folder and read the file, but write to neither.
  chmod(dir().c_str(), 0755);
  chmod(file().c_str(), 0644);
  const std::string before = vasktest::readFileBytes(file());
  std::string folder = dir();
  int rc = vasktest::runInChild(
      [&]() {
        VaskiDataStore store(folder, "vask.db", kTestSchemas, false, true, kSchemaTypeVask);
        // The child can report only through its exit code, so a failed open gives 10 plus its
        // status, apart from the 2, 3 and 4 used by the steps below.
        if (store.status != VASK_OK) return 10 + store.status;
        const char* value = nullptr;
        if (store.querySingle(&value, "SELECT v FROM t WHERE k = '%q'", "a") != VASK_OK) return 2;
        if (std::strcmp(value, "b") != 0) return 3;
        if (store.queryNR("INSERT INTO t VALUES ('c', 'd')") != VASK_ERR_ACCESS) return 4;
        return 0;
      },
      vasktest::RunAs::kNobody);
  EXPECT_EQ(0, rc);
  EXPECT_EQ(before, vasktest::readFileBytes(file()));
}

// Three spellings of one folder, each used to insert and commit a row. A final count of 3 shows
// that all of them reached the same file.
TEST_F(DataStoreTest, AFolderNamedThroughDotOrDotDotIsUsedAsGiven) {
  VASK_REQUIRE_ROOT("makes the store's folders");
  makeFile(kTestSchemas);
  // The folder sub has to exist, since a path through sub/.. resolves only if sub is there.
  ASSERT_EQ(0, mkdir((dir() + "/sub").c_str(), 0755));
  for (const std::string& folder : {dir() + "/.", dir() + "/sub/..", dir() + "/sub/../"}) {
    VaskiDataStore store(folder, "vask.db", kTestSchemas, false, true, kSchemaTypeVask);
    ASSERT_VASK_OK(store.status) << folder;
    EXPECT_VASK_OK(store.queryNR("INSERT INTO t VALUES ('%q', '1')", folder.c_str())) << folder;
    // Needed before the store goes out of scope, because destroying a store drops changes that
    // were not committed.
    EXPECT_VASK_OK(store.commit()) << folder;
  }
  vasktest::RawDb raw(file());
  EXPECT_EQ("3", raw.scalar("SELECT count(*) FROM t")) << "all in the one file";
}

// An open must tell a broken place from an empty one. A folder where the file should be answers
// failed, unreadable content answers an I/O error, and an empty file opens, since SQLite takes
// zero bytes for a new database.
TEST_F(DataStoreTest, WhatIsInTheFilesPlaceDecidesTheOpen) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& dir, const std::string& file);
    int expected;
  } cases[] = {
      {"folder at the file's path",
       [](const std::string&, const std::string& f) { mkdir(f.c_str(), 0755); }, VASK_ERR_FAILED},
      {"file at the folder's path",
       [](const std::string& d, const std::string&) { ASSERT_TRUE(vasktest::writeFile(d, "x")); },
       VASK_ERR_IO},
      {"garbage file",
       [](const std::string&, const std::string& f) {
         // Long enough to hold a database header, but the bytes do not start with SQLite's
         // signature.
         ASSERT_TRUE(vasktest::writeFile(f, std::string(4096, 'g')));
       },
       VASK_ERR_IO},
      {"truncated database",
       [](const std::string&, const std::string& f) {
         // 15 characters, a zero byte and 84 filler bytes make 100, the length of SQLite's file
         // header. The signature is right, but the header fields are nonsense and no page follows.
         ASSERT_TRUE(vasktest::writeFile(
             f, std::string("SQLite format 3") + '\0' + std::string(84, '\x01')));
       },
       VASK_ERR_IO},
      {"empty file",
       [](const std::string&, const std::string& f) { ASSERT_TRUE(vasktest::writeFile(f, "")); },
       VASK_OK},
  };
  for (const Case& c : cases) {
    vasktest::removeTree(support_.root());
    mkdir(support_.root().c_str(), 0775);
    // In the excepted case prepare writes a plain file at this very path, which a folder would
    // block.
    if (std::string(c.name) != "file at the folder's path") mkdir(dir().c_str(), 0755);
    c.prepare(dir(), file());
    auto store = open();
    EXPECT_VASK(c.expected, store->status) << c.name;
  }
}

// The link stands once for the folder and once for the file. The outside file is named vask.db, so
// an open that followed the folder link would find it in the store's usual place.
TEST_F(DataStoreTest, SymbolicLinksInTheFoldersOrFilesPlaceAreRefused) {
  const std::string outside = support_.path() + "/outside";
  mkdir(outside.c_str(), 0700);
  mkdir(support_.root().c_str(), 0775);
  struct Case {
    const char* name;
    std::string link;
    std::string target;
  } cases[] = {
      {"folder", dir(), outside},
      {"file", file(), outside + "/vask.db"},
  };
  for (const Case& c : cases) {
    vasktest::removeTree(dir());
    // Only the file case needs a real folder to hold its link; in the folder case the link itself
    // takes the folder's place.
    if (c.link == file()) mkdir(dir().c_str(), 0755);
    ASSERT_TRUE(vasktest::writeFile(outside + "/vask.db", "outside", 0600));
    ASSERT_EQ(0, symlink(c.target.c_str(), c.link.c_str())) << c.name;
    auto store = open();
    EXPECT_VASK(VASK_ERR_ACCESS, store->status) << c.name;
    EXPECT_EQ("outside", vasktest::readFileBytes(outside + "/vask.db")) << c.name;
    // Content alone would not show a change of permissions made through the link, so the mode is
    // checked as well.
    struct stat info {};
    ASSERT_EQ(0, stat((outside + "/vask.db").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777) << c.name;
    // Removes the link and not what it points at, which clears the place for the next case.
    unlink(c.link.c_str());
  }
}

// Folder, slash and file name come to 1020 + 1 + 7 = 1028 characters. The answer is an invalid
// argument, not an access or I/O error.
TEST_F(DataStoreTest, PathTooLongIsRefused) {
  VaskiDataStore store(std::string(1020, 'a'), "vask.db", kTestSchemas, false, true,
                       kSchemaTypeVask);
  EXPECT_VASK(VASK_ERR_INVALID_ARG, store.status);
}

// Fixture for tests that start from an open, current store. A failed assertion in SetUp makes
// googletest skip the test body, so the tests can use store_ without checking it.
class OpenStoreTest : public DataStoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(support_.prepareStoreFolder());
    store_ = open();
    ASSERT_VASK_OK(store_->status);
  }
  // Counts through a connection of its own, so it sees committed rows only; rows in the store's
  // open transaction do not show.
  std::string count() {
    vasktest::RawDb raw(file());
    return raw.scalar("SELECT count(*) FROM t");
  }
  std::unique_ptr<VaskiDataStore> store_;
};

TEST_F(OpenStoreTest, SingleValuesAndTheirAbsence) {
  // Starts as a pointer that is neither null nor usable, so the checks below prove that the call
  // has overwritten it.
  const char* value = reinterpret_cast<const char*>(1);
  EXPECT_VASK(VASK_ERR_INVALID_ARG, store_->querySingle(nullptr, "SELECT 1"));
  EXPECT_VASK(VASK_ERR_NOT_FOUND, store_->querySingle(&value, "SELECT k FROM t"));
  EXPECT_EQ(nullptr, value);
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t VALUES ('%q', NULL)", "it's"));
  EXPECT_VASK_OK(store_->querySingle(&value, "SELECT k FROM t"));
  EXPECT_STREQ("it's", value);
  EXPECT_VASK_OK(store_->querySingle(&value, "SELECT v FROM t"));
  // Null here comes with success, because the row exists and its cell is NULL. With no row the
  // value is null too, so only the return code tells the two apart.
  EXPECT_EQ(nullptr, value);
  EXPECT_VASK(VASK_ERR_DB, store_->querySingle(&value, "SELECT nothing FROM nowhere"));
  EXPECT_STREQ("", value);  // prepare failed: the shared empty text
}

// Cells follow each other row by row: with two columns, row 1 column 1 is at 1 * 2 + 1 = 3, the
// NULL of 'b'. A null cell looks like the closing null, so a reader must know the column and row
// counts and cannot stop at the first null.
TEST_F(OpenStoreTest, ListsAreFlatRowMajorWithNullCells) {
  const char** list = nullptr;
  EXPECT_VASK(VASK_ERR_INVALID_ARG, store_->queryList(nullptr, "SELECT 1"));
  EXPECT_VASK(VASK_ERR_NOT_FOUND, store_->queryList(&list, "SELECT k, v FROM t"));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(nullptr, list[0]);
  const char** again = nullptr;
  // Even a store that was never opened hands out this list, so callers must not write to it or
  // free it.
  VaskiDataStore other;
  EXPECT_VASK(VASK_ERR_NOT_FOUND, other.queryList(&again, "SELECT 1"));
  EXPECT_EQ(list, again) << "the empty list is one shared object";

  store_->queryNR("INSERT INTO t VALUES ('a', '1')");
  store_->queryNR("INSERT INTO t VALUES ('b', NULL)");
  store_->queryNR("INSERT INTO t VALUES ('c', '3')");
  ASSERT_VASK_OK(store_->queryList(&list, "SELECT k, v FROM t ORDER BY k"));
  const char* expected[] = {"a", "1", "b", nullptr, "c", "3"};
  for (int i = 0; i < 6; ++i) {
    if (expected[i]) {
      EXPECT_STREQ(expected[i], list[i]) << i;
    } else {
      EXPECT_EQ(nullptr, list[i]) << i;
    }
  }
  EXPECT_EQ(nullptr, list[6]);
}

// Results belong to the store object and not to a statement or the connection. Fifty later writes,
// a commit and a close leave both pointers valid; the object itself is still alive here.
TEST_F(OpenStoreTest, ResultsOutliveLaterQueriesAndTheClose) {
  store_->queryNR("INSERT INTO t VALUES ('first', 'x')");
  const char* value = nullptr;
  const char** list = nullptr;
  ASSERT_VASK_OK(store_->querySingle(&value, "SELECT k FROM t"));
  ASSERT_VASK_OK(store_->queryList(&list, "SELECT k FROM t"));
  for (int i = 0; i < 50; ++i) store_->queryNR("INSERT INTO t VALUES ('%d', 'y')", i);
  ASSERT_VASK_OK(store_->commit());
  ASSERT_VASK_OK(store_->dbClose());
  EXPECT_STREQ("first", value);
  EXPECT_STREQ("first", list[0]);
}

TEST_F(OpenStoreTest, ChangesShareOneTransactionUntilCommitOrRollback) {
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t VALUES ('a', '1')"));
  // SQLite reports 0 while a transaction is open: the first write began one, and the second joins
  // it, so one rollback undoes both.
  EXPECT_EQ(0, sqlite3_get_autocommit(store_->db));
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t VALUES ('b', '2')"));
  ASSERT_VASK_OK(store_->rollback());
  EXPECT_EQ("0", count());

  ASSERT_VASK_OK(store_->queryNR("INSERT OR REPLACE INTO t VALUES ('a', '1')"));
  EXPECT_EQ(0, sqlite3_get_autocommit(store_->db));
  ASSERT_VASK_OK(store_->queryNR("UPDATE t SET v = '%d'", 7));
  ASSERT_VASK_OK(store_->commit());
  EXPECT_EQ("1", count());
  EXPECT_VASK_OK(store_->commit());    // nothing open
  EXPECT_VASK_OK(store_->rollback());  // nothing open

  // A SELECT opens nothing; lower-case writes are not recognised.
  const char* value = nullptr;
  store_->querySingle(&value, "SELECT count(*) FROM t");
  // Non-zero means no transaction is open, so a read leaves no commit for the caller to make.
  EXPECT_NE(0, sqlite3_get_autocommit(store_->db));

  ASSERT_VASK_OK(store_->queryNR("DELETE FROM t"));
  store_.reset();  // destroyed without a commit: the change is lost
  EXPECT_EQ("1", count());
}

// The text after the first semicolon is dropped without an error: the call succeeds, yet the count
// is 1.
TEST_F(OpenStoreTest, OnlyTheFirstOfTwoStatementsRuns) {
  ASSERT_VASK_OK(
      store_->queryNR("INSERT INTO t VALUES ('a', '1'); INSERT INTO t VALUES ('b', '2')"));
  store_->commit();
  EXPECT_EQ("1", count());
}

// SQLite compiles blank or comment-only text without an error but gives no statement. The store
// reports that as VASK_ERR_DB and sets the value to null, whereas SQL that fails to compile leaves
// the empty text.
TEST_F(OpenStoreTest, TextWithNothingToCompileStepsNoStatement) {
  for (const char* blank : {"   ", "", "-- only a comment"}) {
    EXPECT_VASK(VASK_ERR_DB, store_->queryNR(blank)) << '"' << blank << '"';
    const char* value = "unset";
    EXPECT_VASK(VASK_ERR_DB, store_->querySingle(&value, blank)) << '"' << blank << '"';
    EXPECT_EQ(nullptr, value);
    const char** list = nullptr;
    EXPECT_VASK(VASK_ERR_DB, store_->queryList(&list, blank)) << '"' << blank << '"';
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(nullptr, list[0]) << "the empty list";
  }
}

TEST_F(OpenStoreTest, QuotedTextStaysData) {
  // The quote and bracket would end the literal and the VALUES list if they were pasted in as they
  // stand. Finding the row again by the same text shows that it was stored whole and that the
  // table is still there; "100%" shows that a percent sign in an argument is not read as a
  // conversion.
  const char* tricky = "x'); DROP TABLE t; --";
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t VALUES ('%q', '%q')", tricky, "100%"));
  store_->commit();
  const char* value = nullptr;
  ASSERT_VASK_OK(store_->querySingle(&value, "SELECT v FROM t WHERE k = '%q'", tricky));
  EXPECT_STREQ("100%", value);
}

// Closing sets status back to 1, so the store answers as one that was never opened, and closing it
// again succeeds.
TEST_F(OpenStoreTest, AfterCloseWritesAnswerOneAndReadsNotFound) {
  ASSERT_VASK_OK(store_->dbClose());
  EXPECT_EQ(1, store_->status);
  EXPECT_VASK(1, store_->queryNR("UPDATE t SET v = 1"));
  const char** list = nullptr;
  EXPECT_VASK(VASK_ERR_NOT_FOUND, store_->queryList(&list, "SELECT k FROM t"));
  EXPECT_VASK_OK(store_->dbClose());
}

TEST_F(OpenStoreTest, AWriterWaitsOutTheBusyTimeoutThenGivesUp) {
  // Left uncommitted on purpose: the open transaction holds SQLite's write lock, which the second
  // store runs into. Opening that store still works, as a current file only needs to be read.
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t VALUES ('a', '1')"));
  auto second = open();
  ASSERT_VASK_OK(second->status);
  // Twice: the second wait has its whole budget again.
  for (int wait = 1; wait <= 2; ++wait) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_VASK(VASK_ERR_BUSY, second->queryNR("INSERT INTO t VALUES ('b', '2')"));
    const long long waited = vasktest::millisSince(start);
    EXPECT_GE(waited, vasktest::kBusyAtLeastMs) << "wait " << wait;
    EXPECT_LE(waited, vasktest::kBusyAtMostMs) << "wait " << wait;
  }
  // Ends whatever the failed writes left open in the second store, so that nothing of it stands in
  // the way of the first store's commit.
  second->rollback();
  ASSERT_VASK_OK(store_->commit());
  EXPECT_VASK_OK(second->queryNR("INSERT INTO t VALUES ('b', '2')"));
  EXPECT_VASK_OK(second->commit());
  EXPECT_EQ("2", count());
}

// A reader does not stop the insert, only the commit, which needs the file to itself. The commit
// that gives up keeps its transaction, so once the reader ends, a second commit saves the same row
// without a new insert.
TEST_F(OpenStoreTest, ACommitWaitsOutAReaderThenGivesUp) {
  vasktest::RawDb reader(file());
  ASSERT_EQ(SQLITE_OK, reader.exec("BEGIN; SELECT count(*) FROM t"));  // keeps its read lock
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t VALUES ('a', '1')"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_VASK(VASK_ERR_BUSY, store_->commit());
  const long long waited = vasktest::millisSince(start);
  EXPECT_GE(waited, vasktest::kBusyAtLeastMs);
  EXPECT_LE(waited, vasktest::kBusyAtMostMs);
  ASSERT_EQ(SQLITE_OK, reader.exec("COMMIT"));
  EXPECT_VASK_OK(store_->commit());
  EXPECT_EQ("1", count());
}

}  // namespace
