// Statements kept compiled by the data store: the same answers as formatted
// statements, new values on every use, no lock held between uses, and a
// connection that closes cleanly.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/data_store.h"

namespace {

// Checks printf-style statements that the data store keeps compiled between calls, using a real
// SQLite file in a temporary folder. The fixture opens a store on this small schema; tests write
// through queryNR, read through querySingle and queryList, and turn to the raw connection to count
// statements or see whether a transaction is open. Formats are repeated on purpose, since a kept
// statement can be met from the second use on.
const char* kTables[] = {
    "CREATE TABLE pcd_meta ( key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key) );",
    "CREATE TABLE t ( k TEXT PRIMARY KEY, n INT, v TEXT );",
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_version', 1);",
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_compatibility_version', 1);",
    nullptr,
};
const char** kSchemas[] = {kTables, nullptr};

class StatementCacheTest : public vasktest::StoreTest {
 protected:
  void SetUp() override {
    folder_ = support_.path() + "/db";
    std::filesystem::create_directories(folder_);
    store_ = std::make_unique<VaskiDataStore>(folder_, "cache.db", kSchemas, false, true,
                                              kSchemaTypeMediaDb);
    ASSERT_VASK_OK(store_->status);
  }
  // Folds the outcomes into one string for a single comparison: a failure gives "rc " and its
  // code, a null value gives "NULL", otherwise the text is copied, so the result does not depend
  // on how long the store keeps value valid.
  std::string single(const char* format, const char* text) {
    const char* value = nullptr;
    const int rc = store_->querySingle(&value, format, text);
    if (rc != VASK_OK) return "rc " + std::to_string(rc);
    return value == nullptr ? "NULL" : value;
  }
  // Walks SQLite's own list of prepared statements, where a null second argument starts the walk.
  // It counts whatever is prepared on the connection, so tests compare with bounds, and it needs
  // the connection open.
  int kept() const {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(store_->db, nullptr); s != nullptr;
         s = sqlite3_next_stmt(store_->db, s)) {
      ++n;
    }
    return n;
  }

  std::string folder_;
  std::unique_ptr<VaskiDataStore> store_;
};

TEST_F(StatementCacheTest, EachUseRunsWithItsOwnValues) {
  for (int i = 0; i < 5; ++i) {
    // The quote in the key has to survive both storing and lookup; pasted in without escaping it
    // would end the SQL literal.
    const std::string key = "k'" + std::to_string(i);
    ASSERT_VASK_OK(store_->queryNR("INSERT INTO t (k, n, v) VALUES ('%q', %d, '%q')", key.c_str(),
                                   i, ("v" + std::to_string(i)).c_str()));
  }
  // Each round asks for another row: a statement run with the values of the round before would
  // give v4 where v3 is expected.
  for (int i = 4; i >= 0; --i) {
    const std::string key = "k'" + std::to_string(i);
    EXPECT_EQ("v" + std::to_string(i), single("SELECT v FROM t WHERE k = '%q'", key.c_str()));
    const char* value = nullptr;
    ASSERT_VASK_OK(store_->querySingle(&value, "SELECT k FROM t WHERE n = %d", i));
    EXPECT_EQ(key, value);
    ASSERT_VASK_OK(
        store_->querySingle(&value, "SELECT k FROM t WHERE n = %ld", static_cast<long>(i)));
    EXPECT_EQ(key, value);
  }
  EXPECT_EQ("rc 8", single("SELECT v FROM t WHERE k = '%q'", "absent"));
  const char** list = nullptr;
  ASSERT_VASK_OK(store_->queryList(&list, "SELECT k FROM t WHERE n >= %d ORDER BY n", 3));
  ASSERT_NE(nullptr, list[0]);
  EXPECT_STREQ("k'3", list[0]);
  EXPECT_STREQ("k'4", list[1]);
  EXPECT_EQ(nullptr, list[2]);
  EXPECT_GT(kept(), 0) << "the statements stay compiled";
}

// The formatted path and the bound one give the same answers, for formats
// of either kind.
TEST_F(StatementCacheTest, BoundAndFormattedFormatsAnswerAlike) {
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t (k, n, v) VALUES ('a', 1, 'x''y')"));
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t (k, n, v) VALUES ('%s', 2, 'z')", "b"));
  struct Case {
    const char* format;
    const char* text;
    const char* expected;
  };
  // A value may stand in its own quotes, bring them as %Q, or share a literal: '%%%q' with y has
  // to act as the pattern %y. The last text would end its literal if pasted in as it is; as a
  // value it matches no key, so the count is 0.
  const Case cases[] = {
      {"SELECT v FROM t WHERE k = '%q'", "a", "x'y"},
      {"SELECT v FROM t WHERE k = %Q", "a", "x'y"},
      {"SELECT v FROM t WHERE k = '%s'", "b", "z"},
      {"SELECT v FROM t WHERE k = 'a' OR k = '%q' ORDER BY n DESC", "b", "z"},
      {"SELECT '%q' || v FROM t WHERE k = 'a'", "it's ", "it's x'y"},
      {"SELECT v FROM t WHERE v LIKE '%%%q'", "y", "x'y"},
      {"SELECT count(*) FROM t WHERE k = '%q'", "x'); DROP TABLE t; --", "0"},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(c.expected, single(c.format, c.text)) << c.format << " round " << round;
    }
  }
  const char* value = nullptr;
  ASSERT_VASK_OK(
      store_->querySingle(&value, "SELECT count(*) FROM t WHERE '%q' = '%q'", "same", "same"));
  EXPECT_STREQ("2", value) << "two bound texts compared";
}

TEST_F(StatementCacheTest, AStatementsSecondHalfIsIgnoredWithItsValues) {
  // The format takes three values, but its first statement uses two. The DELETE and its value are
  // dropped without an error, so row a is still there.
  ASSERT_VASK_OK(store_->queryNR(
      "INSERT INTO t (k, n) VALUES ('%q', %d); DELETE FROM t WHERE k = '%q'", "a", 1, "a"));
  EXPECT_EQ("1", single("SELECT n FROM t WHERE k = '%q'", "a"));
}

TEST_F(StatementCacheTest, AFailedStepIsReportedAndTheFormatStaysUsable) {
  const char* insert = "INSERT INTO t (k, n) VALUES ('%q', %d)";
  ASSERT_VASK_OK(store_->queryNR(insert, "a", 1));
  // Key a is taken. The kept statement must be reset after the failed step, or the next call could
  // not bind b and 2 to it.
  EXPECT_VASK(VASK_ERR_CONSTRAINT, store_->queryNR(insert, "a", 2));
  EXPECT_VASK_OK(store_->queryNR(insert, "b", 2));
  EXPECT_EQ("2", single("SELECT n FROM t WHERE k = '%q'", "b"));
}

TEST_F(StatementCacheTest, AKeptStatementHoldsNoLockBetweenUses) {
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t (k, n) VALUES ('a', 1)"));
  // Ends the transaction the insert opened, whose own lock would keep the second connection out.
  ASSERT_VASK_OK(store_->commit());
  EXPECT_EQ("1", single("SELECT n FROM t WHERE k = '%q'", "a"));
  const char** list = nullptr;
  ASSERT_VASK_OK(store_->queryList(&list, "SELECT k FROM t WHERE k = '%q'", "a"));

  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((folder_ + "/cache.db").c_str(), &other,
                                       SQLITE_OPEN_READWRITE, nullptr));
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE; UPDATE t SET n = 2; COMMIT", nullptr,
                                    nullptr, nullptr))
      << "a reader left mid-statement would keep this writer out";
  sqlite3_close(other);
  EXPECT_EQ("2", single("SELECT n FROM t WHERE k = '%q'", "a"));
}

TEST_F(StatementCacheTest, KeptStatementsAreFinalizedAtClose) {
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t (k, n) VALUES ('%q', %d)", "a", 1));
  EXPECT_EQ("1", single("SELECT n FROM t WHERE k = '%q'", "a"));
  ASSERT_GT(kept(), 0);
  ASSERT_VASK_OK(store_->commit());
  EXPECT_VASK_OK(store_->dbClose()) << "a statement left behind would make the close busy";
  EXPECT_EQ(nullptr, store_->db);
  // After the close, reads answer as if no row matched, while a change gives 1.
  EXPECT_EQ("rc 8", single("SELECT n FROM t WHERE k = '%q'", "a"));
  EXPECT_VASK(1, store_->queryNR("DELETE FROM t WHERE k = '%q'", "a"));
}

TEST_F(StatementCacheTest, FormatsBuiltByACallerKeepNoStatementEach) {
  for (int i = 0; i < 2000; ++i) {
    const std::string format = "SELECT " + std::to_string(i) + " WHERE '%q' = 'x'";
    const char* value = nullptr;
    ASSERT_VASK_OK(store_->querySingle(&value, format.c_str(), "x"));
    EXPECT_EQ(std::to_string(i), value);
  }
  // A statement kept for each format would make 2000 here; the bound leaves room for a limited
  // cache.
  EXPECT_LT(kept(), 300);
}

TEST_F(StatementCacheTest, AutomaticTransactionStillOpensBeforeTheFirstChange) {
  const char* insert = "INSERT INTO t (k, n) VALUES ('%q', %d)";
  ASSERT_VASK_OK(store_->queryNR(insert, "a", 1));
  // SQLite answers 0 while a transaction is open, so the insert did not commit by itself.
  EXPECT_EQ(0, sqlite3_get_autocommit(store_->db));
  ASSERT_VASK_OK(store_->rollback());
  // The rollback removed row a, so the same key can go in again.
  ASSERT_VASK_OK(store_->queryNR(insert, "a", 1));
  EXPECT_EQ(0, sqlite3_get_autocommit(store_->db)) << "again with the kept statement";
  ASSERT_VASK_OK(store_->rollback());
  EXPECT_EQ("rc 8", single("SELECT n FROM t WHERE k = '%q'", "a"));
}

}  // namespace
