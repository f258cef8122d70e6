// The lookup indexes: made with a new store or a schema upgrade, outside
// the schema versions; a file already at its version, or one that cannot be
// written, is used as it is.
#include "store/engine/lookup_indexes.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "store/interface/session.h"
#include "support/as_user.h"
#include "support/child_process.h"
#include "support/raw_db.h"
#include "support/record_session.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/schemas.h"
#include "vask/store_layout.h"
#include "vask/vask.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The rows stand in name order because kIndexQuery sorts by name and the two are compared as whole
// lists. A new index must be put in at its sorted place.
const Rows kIndexes = {
    {"vask_lookup_collection_payload_by_payload", "tolm_collection_payload"},
    {"vask_lookup_payload_constraint_by_payloadb", "tolm_payload_constraint"},
    {"vask_lookup_upgraded_payloads_by_upgraded", "upgraded_payloads"},
};
// In GLOB the underscore stands for itself, while LIKE would let it match any character. The
// pattern also leaves out the indexes SQLite makes for keys, whose names begin with sqlite_.
const char* kIndexQuery =
    "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND name GLOB 'vask_*' "
    "ORDER BY name";
// There is no IF EXISTS, so running this on a store that lacks one of the indexes is an error.
// That makes dropIndexes a check that they were there.
const char* kDropAll =
    "DROP INDEX vask_lookup_collection_payload_by_payload; "
    "DROP INDEX vask_lookup_payload_constraint_by_payloadb; "
    "DROP INDEX vask_lookup_upgraded_payloads_by_upgraded;";

TEST(LookupIndexList, StandsApartFromEveryVersionedName) {
  size_t count = 0;
  for (const char* const* index = gVaskLookupIndexes; *index != nullptr; ++index, ++count) {
    // The compared prefix is exactly 39 characters long, up to and including "vask_lookup_", so
    // the number must change with the text. IF NOT EXISTS lets a statement run on a store that
    // already has its index.
    EXPECT_EQ(0, std::strncmp(*index, "CREATE INDEX IF NOT EXISTS vask_lookup_", 39)) << *index;
  }
  EXPECT_EQ(kIndexes.size(), count);
  // Three levels, each ended by nullptr: a set holds versions, and a version holds statements. No
  // versioned statement may make an index, or the lookup indexes would no longer be separate from
  // the version number.
  for (const char*** set : {gVaskSchemas, gMdbSchemas, gPdbSchemas}) {
    for (const char*** version = set; *version != nullptr; ++version) {
      for (const char** text = *version; *text != nullptr; ++text) {
        EXPECT_EQ(nullptr, std::strstr(*text, "vask_lookup_")) << *text;
        EXPECT_EQ(nullptr, std::strstr(*text, "CREATE INDEX")) << *text;
      }
    }
  }
}

class LookupIndexesTest : public vasktest::PreparedStoreTest {
 protected:
  // Opening and closing one session leaves a complete new store on disk, with its indexes. Each
  // test starts from that file and drops or replaces what it needs.
  void SetUp() override {
    vaskSession* session = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&session));
    ASSERT_VASK_OK(vaskCloseSession(session));
  }
  Rows indexes() {
    vasktest::RawDb raw(support_.dbPath(), true);
    return raw.rows(kIndexQuery);
  }
  void dropIndexes() {
    vasktest::RawDb raw(support_.dbPath());
    ASSERT_EQ(SQLITE_OK, raw.exec(kDropAll));
  }
  Rows meta() {
    vasktest::RawDb raw(support_.dbPath(), true);
    return raw.rows("SELECT key, value FROM pcd_meta ORDER BY key");
  }
};

TEST_F(LookupIndexesTest, ANewStoreHasThemAndKeepsItsVersion) {
  EXPECT_EQ(kIndexes, indexes());
  EXPECT_EQ((Rows{{"schema_compatibility_version", "1"}, {"schema_version", "2"}}), meta());
}

// What vask/store_layout.h tells programs is what a new store holds: its
// tables, and each look-up index on its table and columns in their order,
// with the statement SQLite keeps for it.
TEST_F(LookupIndexesTest, TheLayoutHeaderNamesWhatANewStoreHolds) {
  vasktest::RawDb raw(support_.dbPath(), true);
  std::set<std::string> tables;
  for (const auto& row : raw.rows("SELECT name FROM sqlite_master WHERE type = 'table'")) {
    tables.insert(row[0]);
  }
  // Both sides are sets, so order does not matter, but a table missing from either the header or
  // the store makes them differ.
  EXPECT_EQ(std::set<std::string>(std::begin(kVaskiStoreTables), std::end(kVaskiStoreTables)),
            tables);
  for (const VaskiLookupIndex& index : kVaskiLookupIndexes) {
    const std::string name = index.name;
    EXPECT_EQ(index.table,
              raw.scalar("SELECT tbl_name FROM sqlite_master WHERE name = '" + name + "'"));
    std::vector<std::string> columns;
    // seqno is the column's place within the index. The order counts, because SQLite can search an
    // index only from its leading columns.
    for (const auto& row :
         raw.rows("SELECT name FROM pragma_index_info('" + name + "') ORDER BY seqno")) {
      columns.push_back(row[0]);
    }
    std::vector<std::string> expected;
    for (const char* column : index.columns) {
      // Unused places in the column array are null and are left out before comparing.
      if (column != nullptr) expected.push_back(column);
    }
    EXPECT_EQ(expected, columns) << name;
    // SQLite stores the statement without IF NOT EXISTS and without the closing semicolon, so both
    // are cut from the header's text. The phrase must be present: if find fails, erase throws.
    std::string kept = index.statement;
    kept.erase(kept.find(" IF NOT EXISTS"), std::strlen(" IF NOT EXISTS"));
    kept.pop_back();  // the ';'
    EXPECT_EQ(kept, raw.scalar("SELECT sql FROM sqlite_master WHERE name = '" + name + "'"));
  }
}

// The look-ups by payload go through them, not through whole tables, and
// need no sort for the order they give.
TEST_F(LookupIndexesTest, TheLookUpsByPayloadUseThem) {
  struct Plan {
    const char* query;
    const char* uses;
  };
  const Plan plans[] = {
      {"SELECT payloadID FROM tolm_payload_constraint WHERE payloadIDb = 'p' AND "
       "constraintType=0 ORDER BY rowid",
       "INDEX vask_lookup_payload_constraint_by_payloadb (payloadIDb=? AND constraintType=?)"},
      {"SELECT collectionID FROM tolm_collection_payload WHERE payloadID = 'p' ORDER BY "
       "tsInstalled",
       "INDEX vask_lookup_collection_payload_by_payload"},
      {"SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = 'p' ORDER BY "
       "rowid",
       "INDEX vask_lookup_upgraded_payloads_by_upgraded"},
  };
  vasktest::RawDb raw(support_.dbPath(), true);
  for (const Plan& plan : plans) {
    std::string steps;
    for (const auto& row : raw.rows(std::string("EXPLAIN QUERY PLAN ") + plan.query)) {
      // The last column of an EXPLAIN QUERY PLAN row is the readable step, such as a search using
      // a named index.
      steps += row.back() + "\n";
    }
    EXPECT_NE(std::string::npos, steps.find(plan.uses)) << plan.query << "\n" << steps;
    // A sort appears as a TEMP B-TREE step. SQLite keeps entries with equal index keys in rowid
    // order, so the two queries ordered by rowid need none. The one ordered by tsInstalled is
    // expected to sort.
    const bool sortsByTime = std::string(plan.query).find("tsInstalled") != std::string::npos;
    EXPECT_EQ(sortsByTime, steps.find("TEMP B-TREE") != std::string::npos) << steps;
  }
}

// The modification time is kept beside the bytes because a rewrite with equal contents would not
// show in the bytes alone.
struct FileState {
  std::string bytes;
  timespec modified;
};

FileState stateOf(const std::string& path) {
  struct stat info {};
  // A function that returns a value cannot use the ASSERT forms, so a failed stat is recorded and
  // the zeroed time is returned.
  EXPECT_EQ(0, stat(path.c_str(), &info)) << path;
  return {vasktest::readFileBytes(path), info.st_mtim};
}

void expectSameFile(const FileState& before, const FileState& after, const char* what) {
  // Compared as a plain truth value so that a mismatch does not print two whole database files.
  EXPECT_TRUE(before.bytes == after.bytes) << what;
  EXPECT_EQ(before.modified.tv_sec, after.modified.tv_sec) << what;
  EXPECT_EQ(before.modified.tv_nsec, after.modified.tv_nsec) << what;
}

// A file already at the current version, or at a newer compatible one, is
// opened, written to through another session and closed without a byte of
// it changed by the open.
TEST_F(LookupIndexesTest, AFileAtItsVersionOrNewerOpensUnchanged) {
  struct Case {
    const char* name;
    const char* version;
    const char* compat;
  } cases[] = {{"current version", "2", "1"}, {"newer compatible version", "5", "2"}};
  for (const Case& c : cases) {
    {
      vasktest::RawDb raw(support_.dbPath());
      // IF EXISTS is needed because the second round finds the indexes already gone. The version
      // rows are set in the same call, before the file's state is recorded.
      ASSERT_EQ(SQLITE_OK, raw.exec(std::string("DROP INDEX IF EXISTS "
                                                "vask_lookup_collection_payload_by_payload; "
                                                "DROP INDEX IF EXISTS "
                                                "vask_lookup_payload_constraint_by_payloadb; "
                                                "DROP INDEX IF EXISTS "
                                                "vask_lookup_upgraded_payloads_by_upgraded; "
                                                "UPDATE pcd_meta SET value = '") +
                                    c.version + "' WHERE key = 'schema_version'; " +
                                    "UPDATE pcd_meta SET value = '" + c.compat +
                                    "' WHERE key = 'schema_compatibility_version';"));
    }
    const FileState before = stateOf(support_.dbPath());
    vaskSession* session = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&session)) << c.name;
    const char** list = nullptr;
    EXPECT_VASK(VASK_ERR_NOT_FOUND, vaskGetPayloads(session, VASK_STATE_ANY, &list)) << c.name;
    EXPECT_VASK_OK(vaskCloseSession(session)) << c.name;
    expectSameFile(before, stateOf(support_.dbPath()), c.name);
    // Missing indexes alone are no reason to write: they come with a new file or an upgrade, and
    // neither happens here.
    EXPECT_TRUE(indexes().empty()) << c.name;
  }
}

TEST_F(LookupIndexesTest, AVersionOneFileGetsThemWithItsUpgrade) {
  // The finished file from SetUp is replaced by one that holds version 1 only. The session opened
  // next has a real upgrade to do, and the indexes must come with it.
  vasktest::removeTree(support_.dbPath());
  {
    vasktest::RawDb raw(support_.dbPath());
    for (const char** text = gVaskSchema_v1; *text != nullptr; ++text) {
      ASSERT_EQ(SQLITE_OK, raw.exec(*text)) << *text;
    }
  }
  vaskSession* session = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&session));
  EXPECT_VASK_OK(vaskCloseSession(session));
  EXPECT_EQ(kIndexes, indexes());
  EXPECT_EQ((Rows{{"schema_compatibility_version", "1"}, {"schema_version", "2"}}), meta());
}

TEST_F(LookupIndexesTest, AReaderUsesTheFileWithoutThem) {
  dropIndexes();
  vaskSession* session = nullptr;
  ASSERT_VASK_OK(vaskOpenSessionReadOnly(&session));
  const char** list = nullptr;
  // VASK_ERR_NOT_FOUND is the normal answer for a payload in no collection, so the query ran
  // without its index.
  EXPECT_VASK(VASK_ERR_NOT_FOUND, vaskGetPayloadCollections(session, VASK_STATE_ANY, "p", &list));
  EXPECT_VASK_OK(vaskCloseSession(session));
  EXPECT_TRUE(indexes().empty());
}

TEST_F(LookupIndexesTest, AFileThatCannotBeWrittenIsUsedWithoutThem) {
  VASK_REQUIRE_ROOT("reads the store as another user");
  {
    vaskSession* session = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&session));
    ASSERT_VASK_OK(vaskAddCollection(session, "c", "cp"));
    ASSERT_VASK_OK(vaskAddPayload(session, "c", "p", "f", "n", "1", "s", nullptr, nullptr));
    // Nothing commits by name here, yet the child later reads this row, so closing the session has
    // to commit it. A data store destroyed with changes pending loses them instead.
    ASSERT_VASK_OK(vaskCloseSession(session));
  }
  dropIndexes();
  const std::string folder = support_.storeDir();
  ASSERT_EQ(0, chmod(folder.c_str(), 0755));
  ASSERT_EQ(0, chmod(support_.dbPath().c_str(), 0644));
  const int rc = vasktest::runInChild(
      [&]() {
        VaskiDataStore store(folder, "vask.db", gVaskSchemas, false, true, kSchemaTypeVask);
        // The exit code names the step: 10 plus the status for the open, 2 for the query, 3 for a
        // wrong row, 0 for success.
        if (store.status != VASK_OK) return 10 + store.status;
        const char** list = nullptr;
        if (store.queryList(
                &list, "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = '%q'",
                "p") != VASK_OK) {
          return 2;
        }
        return list[0] != nullptr && std::strcmp(list[0], "c") == 0 ? 0 : 3;
      },
      vasktest::RunAs::kNobody);
  EXPECT_EQ(0, rc);
  EXPECT_TRUE(indexes().empty());
}

TEST_F(LookupIndexesTest, AFileWithoutThemOpensBesideAWriter) {
  dropIndexes();
  vaskSession* writer = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&writer));
  ASSERT_VASK_OK(vaskAddCollection(writer, "c", "cp"));  // holds the write lock

  vaskSession* session = nullptr;
  // Making the missing indexes would need the write lock that the first session holds. The open
  // therefore has to leave them out, or it would run into the busy writer.
  ASSERT_VASK_OK(vaskOpenSession(&session));
  const char** list = nullptr;
  EXPECT_VASK(VASK_ERR_NOT_FOUND, vaskGetPayloadCollections(session, VASK_STATE_ANY, "p", &list));
  EXPECT_VASK_OK(vaskCloseSession(session));
  EXPECT_VASK_OK(vaskSessionRollback(writer));
  EXPECT_VASK_OK(vaskCloseSession(writer));
  EXPECT_TRUE(indexes().empty());
}

// The remove paths give the same store with the indexes and without them.
TEST_F(LookupIndexesTest, RemovalsLeaveTheSameStoreWithOrWithoutThem) {
  // Runs one fixed series of adds and removals in a single session and returns what is left as
  // rows. The rollback at the end keeps those records out of the next run.
  auto scenario = [&](bool withIndexes) {
    vaskSession* s = nullptr;
    EXPECT_VASK_OK(vaskOpenSession(&s));
    if (!withIndexes) {
      sqlite3_exec(s->store->db, kDropAll, nullptr, nullptr, nullptr);
    }
    for (const char* c : {"gone", "kept"}) EXPECT_VASK_OK(vaskAddCollection(s, c, "cp"));
    const char* upgrades[] = {"old", nullptr};
    // "shared" goes into both collections and "solo" into one, so removing "gone" meets a payload
    // that is still used elsewhere and one that is not. "old" is the payload that "upgrader"
    // replaces.
    for (const char* p : {"solo", "shared", "old", "X", "Y"}) {
      EXPECT_VASK_OK(vaskAddPayload(s, "gone", p, "f", "n", "1", "s", nullptr, nullptr));
    }
    EXPECT_VASK_OK(vaskAddPayload(s, "kept", "shared", "f", "n", "1", "s", nullptr, nullptr));
    EXPECT_VASK_OK(vaskAddPayload(s, "kept", "upgrader", "f", "n", "1", "s", nullptr, upgrades));
    EXPECT_VASK_OK(vaskSetInstallState(s, "gone", "old", VASK_STATE_INSTALLED));
    EXPECT_VASK_OK(vaskSetInstallState(s, "kept", "upgrader", VASK_STATE_INSTALLED));
    EXPECT_VASK_OK(vaskSetInstallState(s, "gone", "old", VASK_STATE_UNINSTALLED));
    EXPECT_VASK_OK(vaskAddPayloadConstraint(s, "X", VASK_CONSTRAINT_CONFLICTS, "Y"));
    EXPECT_VASK_OK(vaskRemovePayload(s, "X"));
    EXPECT_VASK_OK(vaskRemoveCollection(s, "gone"));
    // An installed payload cannot be removed. The same call succeeds two lines on, once the state
    // is uninstalled.
    EXPECT_VASK(VASK_ERR_CONSTRAINT, vaskRemovePayload(s, "upgrader"));
    EXPECT_VASK_OK(vaskSetInstallState(s, "kept", "upgrader", VASK_STATE_UNINSTALLED));
    EXPECT_VASK_OK(vaskRemovePayload(s, "upgrader"));
    Rows all;
    for (const char* sql :
         {"SELECT collectionID, collectionPayloadID FROM tolm_collection ORDER BY collectionID",
          "SELECT * FROM tolm_payload ORDER BY payloadID",
          "SELECT collectionID, payloadID, installState FROM tolm_collection_payload "
          "ORDER BY collectionID, payloadID",
          "SELECT * FROM tolm_payload_constraint ORDER BY payloadID, payloadIDb",
          "SELECT * FROM upgraded_payloads ORDER BY payloadIDOriginal"}) {
      // The query text goes in as a heading row, so rows from different tables cannot be mistaken
      // for one another when the lists are compared.
      all.push_back({sql});
      // Read over the session's own connection, because its changes are not committed and another
      // connection would not see them.
      for (auto& row : vasktest::rowsOn(s->store->db, sql)) all.push_back(row);
    }
    EXPECT_VASK_OK(vaskSessionRollback(s));
    EXPECT_VASK_OK(vaskCloseSession(s));
    return all;
  };
  // The run that needs the indexes goes first, since the other one drops them.
  const Rows with = scenario(true);
  const Rows without = scenario(false);
  EXPECT_EQ(with, without);
  // Two runs that both removed nothing would also be equal. The first heading and the single row
  // for "kept" show that "gone" really went.
  EXPECT_EQ((Rows{{"SELECT collectionID, collectionPayloadID FROM tolm_collection ORDER BY "
                   "collectionID"},
                  {"kept", "cp"}}),
            Rows(with.begin(), with.begin() + 2));
}

}  // namespace
