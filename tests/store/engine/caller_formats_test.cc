// Formats a caller hands to queryNR, querySingle and queryList mean what
// sqlite3_vmprintf makes of them, whatever they hold: numbers written into
// the SQL text, texts quoted, the statement compiled for that one run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/data_store.h"

namespace {

// The array carries no length, so the closing null marks where the statements end, and kSchemas
// below ends the same way. The two rows put into pcd_meta set both schema versions to 1, and table
// t is the one the tests work on.
const char* kTables[] = {
    "CREATE TABLE pcd_meta ( key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key) );",
    "CREATE TABLE t ( k TEXT PRIMARY KEY, n INT, v TEXT );",
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_version', 1);",
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_compatibility_version', 1);",
    nullptr,
};
const char** kSchemas[] = {kTables, nullptr};

// Each test gets a store of its own, built in SetUp on cache.db below the fixture's folder, so
// rows from one test are not there in the next.
class CallerFormatsTest : public vasktest::StoreTest {
 protected:
  void SetUp() override {
    folder_ = support_.path() + "/db";
    std::filesystem::create_directories(folder_);
    store_ = std::make_unique<VaskiDataStore>(folder_, "cache.db", kSchemas, false, true,
                                              kSchemaTypeMediaDb);
    // A constructor has no return code, so the outcome is read from status. A fatal failure here
    // keeps the test body from running on a store that did not open.
    ASSERT_VASK_OK(store_->status);
  }
  // Folds the three outcomes into one string, so a single comparison covers them: a failure
  // becomes "rc " and its code, a null value becomes "NULL", anything else is the value itself.
  // The format must take exactly one text, since text is the only argument passed on.
  std::string single(const char* format, const char* text) {
    const char* value = nullptr;
    const int rc = store_->querySingle(&value, format, text);
    if (rc != VASK_OK) return "rc " + std::to_string(rc);
    return value == nullptr ? "NULL" : value;
  }
  // Walks the connection's own list of statements that are prepared and not yet finalized,
  // starting from null. It counts every such statement, whoever prepared it, and needs the
  // connection to be open.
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

TEST_F(CallerFormatsTest, EachUseRunsWithItsOwnValues) {
  for (int i = 0; i < 5; ++i) {
    // The quote in the key makes escaping matter: k'3 has to stand in the SQL as 'k''3' and still
    // read back as k'3.
    const std::string key = "k'" + std::to_string(i);
    ASSERT_VASK_OK(store_->queryNR("INSERT INTO t (k, n, v) VALUES ('%q', %d, '%q')", key.c_str(),
                                   i, ("v" + std::to_string(i)).c_str()));
  }
  for (int i = 4; i >= 0; --i) {
    const std::string key = "k'" + std::to_string(i);
    EXPECT_EQ("v" + std::to_string(i), single("SELECT v FROM t WHERE k = '%q'", key.c_str()));
    const char* value = nullptr;
    ASSERT_VASK_OK(store_->querySingle(&value, "SELECT k FROM t WHERE n = %d", i));
    EXPECT_EQ(key, value);
    // %ld takes a long from the variable arguments, so the int is cast; passing it as it is would
    // be undefined.
    ASSERT_VASK_OK(
        store_->querySingle(&value, "SELECT k FROM t WHERE n = %ld", static_cast<long>(i)));
    EXPECT_EQ(key, value);
  }
  EXPECT_EQ("rc 8", single("SELECT v FROM t WHERE k = '%q'", "absent"));
  const char** list = nullptr;
  // Of the numbers 0 to 4 the condition leaves 3 and 4, so the list holds two keys and then the
  // null that ends it. The check for a first entry comes before list[1] is read, as an empty list
  // would end at list[0].
  ASSERT_VASK_OK(store_->queryList(&list, "SELECT k FROM t WHERE n >= %d ORDER BY n", 3));
  ASSERT_NE(nullptr, list[0]);
  EXPECT_STREQ("k'3", list[0]);
  EXPECT_STREQ("k'4", list[1]);
  EXPECT_EQ(nullptr, list[2]);
}

TEST_F(CallerFormatsTest, EveryConversionOfTheDialectWorks) {
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t (k, n, v) VALUES ('a', 1, 'x''y')"));
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t (k, n, v) VALUES ('%s', 2, 'z')", "b"));
  struct Case {
    const char* format;
    const char* text;
    const char* expected;
  };
  // The stored values are x'y for key a and z for key b. In the LIKE case %% gives one percent
  // sign and %q gives y, so the pattern is '%y' and finds x'y only. In the last case the doubled
  // quote keeps the whole text inside the literal, so it matches no key and the count is 0.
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
    // The second round shows that running a format once does not alter what it answers next time.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(c.expected, single(c.format, c.text)) << c.format << " round " << round;
    }
  }
  const char* value = nullptr;
  // The condition compares two equal literals and names no column, so it holds for both rows and
  // the count is 2.
  ASSERT_VASK_OK(
      store_->querySingle(&value, "SELECT count(*) FROM t WHERE '%q' = '%q'", "same", "same"));
  EXPECT_STREQ("2", value) << "two bound texts compared";
}

TEST_F(CallerFormatsTest, AStatementsSecondHalfIsIgnoredWithItsValues) {
  // The format uses up three values, but only the INSERT runs. Had the DELETE run too, the row
  // read below would be gone.
  ASSERT_VASK_OK(store_->queryNR(
      "INSERT INTO t (k, n) VALUES ('%q', %d); DELETE FROM t WHERE k = '%q'", "a", 1, "a"));
  EXPECT_EQ("1", single("SELECT n FROM t WHERE k = '%q'", "a"));
}

TEST_F(CallerFormatsTest, AFailedStepIsReportedAndTheFormatStaysUsable) {
  const char* insert = "INSERT INTO t (k, n) VALUES ('%q', %d)";
  ASSERT_VASK_OK(store_->queryNR(insert, "a", 1));
  // k is the primary key, so a second 'a' breaks the constraint. The same format must then work
  // with 'b', which shows that the failed step left nothing behind that blocks the next run.
  EXPECT_VASK(VASK_ERR_CONSTRAINT, store_->queryNR(insert, "a", 2));
  EXPECT_VASK_OK(store_->queryNR(insert, "b", 2));
  EXPECT_EQ("2", single("SELECT n FROM t WHERE k = '%q'", "b"));
}

TEST_F(CallerFormatsTest, ARunHoldsNoLockAfterIt) {
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t (k, n) VALUES ('a', 1)"));
  // A change leaves its transaction open until commit, and that alone would hold off the second
  // connection. Committing first means that only the two reads below could still hold a lock.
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
  // The store must see the 2 written through the other connection, not the 1 it read earlier.
  EXPECT_EQ("2", single("SELECT n FROM t WHERE k = '%q'", "a"));
}

TEST_F(CallerFormatsTest, NoStatementOutlivesItsRun) {
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t (k, n) VALUES ('%q', %d)", "a", 1));
  EXPECT_EQ("1", single("SELECT n FROM t WHERE k = '%q'", "a"));
  const char** list = nullptr;
  ASSERT_VASK_OK(store_->queryList(&list, "SELECT k FROM t WHERE n = %d", 1));
  // Counted before dbClose, because kept needs the open connection. Three formats have run by now,
  // one through each kind of call.
  EXPECT_EQ(0, kept());
  ASSERT_VASK_OK(store_->commit());
  EXPECT_VASK_OK(store_->dbClose());
  EXPECT_EQ(nullptr, store_->db);
  // With the connection gone the calls still return codes: 8 from the read and 1 from the change.
  EXPECT_EQ("rc 8", single("SELECT n FROM t WHERE k = '%q'", "a"));
  EXPECT_VASK(1, store_->queryNR("DELETE FROM t WHERE k = '%q'", "a"));
}

// Numbers a binding could not stand for (a column number, a setting, a
// default in a table's text) and texts inside other SQL (a blob literal, a
// name) are written into the statement, as the dialect says.
TEST_F(CallerFormatsTest, NumbersAndTextsStandWhereTheFormatPutsThem) {
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t (k, n, v) VALUES ('a', 2, 'x')"));
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t (k, n, v) VALUES ('b', 1, 'y')"));
  ASSERT_VASK_OK(store_->queryNR("INSERT INTO t (k, n, v) VALUES ('c', 1, 'z')"));
  // Committed so that the rollback after each case goes back to these three rows and no further.
  ASSERT_VASK_OK(store_->commit());
  struct Case {
    const char* name;
    // Runs any preparing statements first and the query last, and returns the first code that is
    // not VASK_OK, so a failed preparation shows up as the case's result.
    std::function<int(VaskiDataStore&, const char***)> run;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"ORDER BY a column number",
       [](VaskiDataStore& s, const char*** l) {
         // Becomes ORDER BY 2, 1, which sorts by n and then k: b and c with 1, then a with 2. A
         // bound 2 would be a constant rather than a column number, and the order would fall to k
         // alone. Lists come back flat, row by row.
         return s.queryList(l, "SELECT k, n FROM t ORDER BY %d, 1", 2);
       },
       {"b", "1", "c", "1", "a", "2"}},
      {"GROUP BY a column number",
       [](VaskiDataStore& s, const char*** l) {
         return s.queryList(l, "SELECT n, count(*) FROM t GROUP BY %d ORDER BY 1", 1);
       },
       {"1", "2", "2", "1"}},
      {"a blob literal",
       [](VaskiDataStore& s, const char*** l) {
         return s.queryList(l, "SELECT hex(X'%q')", "00ff");
       },
       {"00FF"}},
      {"a column name",
       [](VaskiDataStore& s, const char*** l) {
         // LIMIT 0 returns no row, so this case tests only that the statement compiles with the
         // text as a column name.
         return s.queryList(l,
                            "SELECT name FROM (SELECT k AS '%q' FROM t) AS q, "
                            "pragma_table_info('q') LIMIT 0",
                            "it's");
       },
       {}},
      {"a setting",
       [](VaskiDataStore& s, const char*** l) {
         const int rc = s.queryNR("PRAGMA user_version = %d", 7);
         return rc != VASK_OK ? rc : s.queryList(l, "PRAGMA user_version");
       },
       {"7"}},
      {"a view with a number",
       [](VaskiDataStore& s, const char*** l) {
         const int rc = s.queryNR("CREATE VIEW v1 AS SELECT k FROM t WHERE n = %d", 2);
         return rc != VASK_OK ? rc : s.queryList(l, "SELECT k FROM v1");
       },
       {"a"}},
      {"a table named by a text, with a default and a check",
       [](VaskiDataStore& s, const char*** l) {
         int rc = s.queryNR(
             "CREATE TABLE '%q' (x INT DEFAULT %d CHECK (x < %d), y TEXT "
             "DEFAULT '%q')",
             "it's", 5, 10, "d'y");
         // Only rowid is given, so x and y take their defaults, 5 and d'y, and 5 passes the check
         // x < 10.
         if (rc == VASK_OK) rc = s.queryNR("INSERT INTO \"it's\" (rowid) VALUES (1)");
         return rc != VASK_OK ? rc : s.queryList(l, "SELECT x, y FROM \"it's\"");
       },
       {"5", "d'y"}},
      {"a trigger condition",
       [](VaskiDataStore& s, const char*** l) {
         int rc = s.queryNR(
             "CREATE TRIGGER g AFTER INSERT ON t WHEN NEW.n = %d BEGIN "
             "UPDATE t SET v = '%q' WHERE k = NEW.k; END",
             9, "set");
         // The new row has n = 9, which meets the trigger's condition, so the trigger sets its v
         // to the text written into the trigger's body.
         if (rc == VASK_OK) rc = s.queryNR("INSERT INTO t (k, n) VALUES ('d', 9)");
         return rc != VASK_OK ? rc : s.queryList(l, "SELECT v FROM t WHERE k = 'd'");
       },
       {"set"}},
  };
  for (const Case& c : cases) {
    // Starts as null so that the loop below reads nothing if the case fails before a list is set.
    const char** list = nullptr;
    const int rc = c.run(*store_, &list);
    // A query without rows is expected to answer VASK_ERR_NOT_FOUND, not VASK_OK with an empty
    // list.
    EXPECT_VASK(c.expected.empty() ? VASK_ERR_NOT_FOUND : VASK_OK, rc) << c.name;
    std::vector<std::string> got;
    for (const char** entry = list; entry != nullptr && *entry != nullptr; ++entry) {
      got.emplace_back(*entry);
    }
    EXPECT_EQ(c.expected, got) << c.name;
    store_->rollback();
  }
}

TEST_F(CallerFormatsTest, AutomaticTransactionStillOpensBeforeTheFirstChange) {
  const char* insert = "INSERT INTO t (k, n) VALUES ('%q', %d)";
  ASSERT_VASK_OK(store_->queryNR(insert, "a", 1));
  // sqlite3_get_autocommit answers 0 while a transaction is open, so this shows that the insert
  // started one without being asked.
  EXPECT_EQ(0, sqlite3_get_autocommit(store_->db));
  ASSERT_VASK_OK(store_->rollback());
  // The same key goes in again without a constraint error only because the rollback took the first
  // row away.
  ASSERT_VASK_OK(store_->queryNR(insert, "a", 1));
  EXPECT_EQ(0, sqlite3_get_autocommit(store_->db)) << "again";
  ASSERT_VASK_OK(store_->rollback());
  EXPECT_EQ("rc 8", single("SELECT n FROM t WHERE k = '%q'", "a"));
}

}  // namespace
