// Collections, payloads, links and constraints: what each write leaves in
// the tables, what the removals take with them and what they keep.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "store/interface/session.h"
#include "support/record_session.h"
#include "support/result_codes.h"
#include "vask/vask.h"

namespace {

using vasktest::entriesOf;
using Rows = std::vector<std::vector<std::string>>;
using Strings = std::vector<std::string>;

// Holds just the terminating null, so a writer gets a list that is present but empty. Passing null
// in place of a list is a separate case, covered where payloads are added with both lists null.
const char* kNone[] = {nullptr};

// Pairs a call with the label printed on failure. The lambdas in the tables capture nothing, which
// is what lets them convert to this plain function pointer; a capturing one would not compile
// here.
struct WriterCase {
  const char* name;
  int (*call)(vaskSession*);
};

// Each record function with well-formed arguments.
const WriterCase kWriters[] = {
    {"AddCollection", [](vaskSession* s) { return vaskAddCollection(s, "c", "cp"); }},
    {"RemoveCollection", [](vaskSession* s) { return vaskRemoveCollection(s, "c"); }},
    {"AddPayload",
     [](vaskSession* s) { return vaskAddPayload(s, "c", "p", "f", "n", "v", "s", kNone, kNone); }},
    {"RemovePayload", [](vaskSession* s) { return vaskRemovePayload(s, "p"); }},
    {"AddPayloadConstraint",
     [](vaskSession* s) { return vaskAddPayloadConstraint(s, "p", 0, "q"); }},
    {"RemovePayloadConstraint",
     [](vaskSession* s) { return vaskRemovePayloadConstraint(s, "p", 0, nullptr); }},
};

// Each entry nulls exactly one argument and keeps the rest well formed, so a refusal can be pinned
// on that argument. The other identifier of vaskRemovePayloadConstraint has no entry because null
// is legal there and means every row of the type; the two lists of vaskAddPayload may be null as
// well.
const WriterCase kMissingArguments[] = {
    {"AddCollection id", [](vaskSession* s) { return vaskAddCollection(s, nullptr, "cp"); }},
    {"AddCollection payload id", [](vaskSession* s) { return vaskAddCollection(s, "c", nullptr); }},
    {"RemoveCollection id", [](vaskSession* s) { return vaskRemoveCollection(s, nullptr); }},
    {"AddPayload collection",
     [](vaskSession* s) {
       return vaskAddPayload(s, nullptr, "p", "f", "n", "v", "s", kNone, kNone);
     }},
    {"AddPayload payload",
     [](vaskSession* s) {
       return vaskAddPayload(s, "c", nullptr, "f", "n", "v", "s", kNone, kNone);
     }},
    {"AddPayload family",
     [](vaskSession* s) {
       return vaskAddPayload(s, "c", "p", nullptr, "n", "v", "s", kNone, kNone);
     }},
    {"AddPayload name",
     [](vaskSession* s) {
       return vaskAddPayload(s, "c", "p", "f", nullptr, "v", "s", kNone, kNone);
     }},
    {"AddPayload version",
     [](vaskSession* s) {
       return vaskAddPayload(s, "c", "p", "f", "n", nullptr, "s", kNone, kNone);
     }},
    {"AddPayload signature",
     [](vaskSession* s) {
       return vaskAddPayload(s, "c", "p", "f", "n", "v", nullptr, kNone, kNone);
     }},
    {"RemovePayload id", [](vaskSession* s) { return vaskRemovePayload(s, nullptr); }},
    {"AddPayloadConstraint id",
     [](vaskSession* s) { return vaskAddPayloadConstraint(s, nullptr, 0, "q"); }},
    {"AddPayloadConstraint other",
     [](vaskSession* s) { return vaskAddPayloadConstraint(s, "p", 0, nullptr); }},
    {"RemovePayloadConstraint id",
     [](vaskSession* s) { return vaskRemovePayloadConstraint(s, nullptr, 0, "q"); }},
};

// Tests act through the vask calls and then read the tables with plain SQL, so a fault in the
// getters cannot hide one in the writers. The queries are ordered, which lets whole results be
// compared with literal rows.
class RecordsTest : public vasktest::OpenSessionTest {
 protected:
  // Inserts a data row through bound parameters, whatever the texts hold.
  void insertData(const char* table, const char* ownerColumn, const std::string& owner,
                  const std::string& key, const std::string& value) {
    // SQLite can bind values but not table or column names, so those two are pasted into the text
    // and must come from literals in the tests. The domain is fixed at '1', which is why the data
    // getters further down are asked for domain 1.
    const std::string sql = std::string("INSERT INTO ") + table + " (" + ownerColumn +
                            ", domain, key, value) VALUES (?, '1', ?, ?)";
    sqlite3_stmt* statement = nullptr;
    // A fatal assertion leaves only this helper, not the test that called it, so after a failed
    // prepare the test carries on without its data row.
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db(), sql.c_str(), -1, &statement, nullptr));
    // The length is passed explicitly, so the text is not measured up to a null byte, and
    // SQLITE_TRANSIENT makes SQLite take its own copy.
    sqlite3_bind_text(statement, 1, owner.data(), static_cast<int>(owner.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    // This is a non-fatal check so that a failed insert still reaches the finalize below; a fatal
    // one would return early and leak the statement.
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(statement));
    sqlite3_finalize(statement);
  }

  // Numbers come back as text, so a fresh link shows its install state as "0" and an installed one
  // as "2".
  Rows links() {
    return rows(
        "SELECT collectionID, payloadID, installState FROM tolm_collection_payload "
        "ORDER BY collectionID, payloadID");
  }
  Rows payloadIDs() { return rows("SELECT payloadID FROM tolm_payload ORDER BY payloadID"); }
  // The third column is the constraint type as text: "0" for conflicts, "1" for upgrades and "2"
  // for requires in the rows the tests expect.
  Rows constraints() {
    return rows(
        "SELECT payloadID, payloadIDb, constraintType FROM tolm_payload_constraint "
        "ORDER BY payloadID, payloadIDb, constraintType");
  }
  Rows upgrades() {
    return rows(
        "SELECT payloadIDOriginal, payloadIDUpgraded FROM upgraded_payloads "
        "ORDER BY payloadIDOriginal");
  }
  // Everything the record functions write, for before/after comparisons.
  Rows snapshot() {
    // Selecting every column means that a changed timestamp or install state shows up too, not
    // just a missing row. A table that a record function starts writing to must be added here, or
    // the comparisons will not notice it.
    return snapshotOf(
        {"SELECT * FROM tolm_collection ORDER BY collectionID",
         "SELECT * FROM tolm_payload ORDER BY payloadID",
         "SELECT * FROM tolm_collection_payload ORDER BY collectionID, payloadID",
         "SELECT * FROM tolm_payload_constraint ORDER BY payloadID, payloadIDb, constraintType",
         "SELECT * FROM collection_data ORDER BY collectionID, key",
         "SELECT * FROM payload_data ORDER BY payloadID, key",
         "SELECT * FROM upgraded_payloads ORDER BY payloadIDOriginal"});
  }
};

TEST_F(RecordsTest, MissingArgumentsRunNothing) {
  // The counter has to exist before the first call, since the zero expected below must cover all
  // the refused calls: arguments are checked before any SQL runs.
  vasktest::StatementCounter statements(db());
  for (const auto& c : kMissingArguments) {
    EXPECT_VASK(VASK_ERR_INVALID_ARG, c.call(session_)) << c.name;
  }
  for (const auto& c : kWriters) {
    EXPECT_VASK(VASK_ERR_INVALID_ARG, c.call(nullptr)) << c.name << " null session";
  }
  EXPECT_EQ(0, statements.count());
  EXPECT_VASK_OK(kWriters[0].call(session_));
  EXPECT_GT(statements.count(), 0) << "the counter sees the statements that do run";
}

TEST_F(RecordsTest, SessionWithoutStoreIsNotOpen) {
  // The session object exists but holds no store. That must give a different result from a null
  // session pointer, which is an invalid argument.
  vaskSession bare{nullptr};
  for (const auto& c : kWriters) EXPECT_VASK(VASK_ERR_NOT_OPEN, c.call(&bare)) << c.name;
}

TEST_F(RecordsTest, ReaddingACollectionKeepsItsFirstAddTime) {
  // Read before the add, so the stored time can be equal or later but not earlier, even when both
  // fall in the same second.
  const long before = static_cast<long>(time(nullptr));
  ASSERT_VASK_OK(vaskAddCollection(session_, "c", "first"));
  Rows added = rows("SELECT collectionPayloadID, tsInstalled, tsModified FROM tolm_collection");
  ASSERT_EQ(1u, added.size());
  EXPECT_EQ("first", added[0][0]);
  EXPECT_GE(std::stol(added[0][1]), before);
  EXPECT_EQ(added[0][1], added[0][2]) << "one clock reading for both times";

  // Moving both times far back makes the second add visible without waiting for the clock.
  // Otherwise both adds could land in one second, and a kept time would look the same as a
  // rewritten one.
  exec("UPDATE tolm_collection SET tsInstalled = 1000, tsModified = 1000");
  ASSERT_VASK_OK(vaskAddCollection(session_, "c", "second"));
  Rows readded = rows("SELECT collectionPayloadID, tsInstalled, tsModified FROM tolm_collection");
  ASSERT_EQ(1u, readded.size());
  EXPECT_EQ("second", readded[0][0]);
  // The first add time survives at 1000, while the modified time jumps back to the present and the
  // payload id is replaced.
  EXPECT_EQ("1000", readded[0][1]);
  EXPECT_GE(std::stol(readded[0][2]), before);
}

TEST_F(RecordsTest, AddPayloadWritesRowLinkAndConstraints) {
  ASSERT_VASK_OK(vaskAddCollection(session_, "c", "cp"));
  const char* conflicts[] = {"Q", "R", nullptr};
  const char* upgrades[] = {"S", nullptr};
  ASSERT_VASK_OK(vaskAddPayload(session_, "c", "P", "f", "n", "v", "s", conflicts, upgrades));
  // Null lists are accepted and add no constraints, so the rows expected below all belong to P.
  ASSERT_VASK_OK(vaskAddPayload(session_, "c", "bare", "f", "n", "v", "s", nullptr, nullptr));

  EXPECT_EQ((Rows{{"P", "f", "n", "v", "s"}}),
            rows("SELECT payloadID, productFamily, productName, version, signature FROM "
                 "tolm_payload WHERE payloadID = 'P'"));
  // "P" sorts before "bare" because text is compared by bytes, and upper-case letters come before
  // lower-case ones.
  EXPECT_EQ((Rows{{"c", "P", "0"}, {"c", "bare", "0"}}), links());
  EXPECT_EQ((Rows{{"P", "Q", "0"}, {"P", "R", "0"}, {"P", "S", "1"}}), constraints());
}

TEST_F(RecordsTest, ReaddingALinkedPayloadReplacesAttributesAndKeepsTheLink) {
  ASSERT_VASK_OK(vaskAddCollection(session_, "c", "cp"));
  const char* first[] = {"Q", nullptr};
  ASSERT_VASK_OK(vaskAddPayload(session_, "c", "P", "f", "n", "1", "s", first, nullptr));
  // Values that a fresh link would not have: a new one starts in state 0 with no such time. If the
  // second add rebuilt the link, both marks would be lost.
  exec("UPDATE tolm_collection_payload SET installState = 2, tsInstalled = 1234");
  insertData("payload_data", "payloadID", "P", "k", "v");

  // The second add names only an upgrade and passes no conflicts. The earlier conflict with Q
  // still has to be there afterwards, because adding a payload again adds to its constraints and
  // does not replace them.
  const char* second[] = {"T", nullptr};
  ASSERT_VASK_OK(vaskAddPayload(session_, "c", "P", "f2", "n2", "2", "s2", nullptr, second));
  EXPECT_EQ(
      (Rows{{"P", "f2", "n2", "2", "s2"}}),
      rows("SELECT payloadID, productFamily, productName, version, signature FROM tolm_payload"));
  EXPECT_EQ((Rows{{"c", "P", "2", "1234"}}), rows("SELECT collectionID, payloadID, installState, "
                                                  "tsInstalled FROM tolm_collection_payload"));
  EXPECT_EQ((Rows{{"P", "Q", "0"}, {"P", "T", "1"}}), constraints());
  EXPECT_EQ(1, count("payload_data")) << "replacing the row runs no delete trigger";
}

TEST_F(RecordsTest, PayloadForAMissingCollectionIsWrittenWithoutALink) {
  const char* conflicts[] = {"Q", nullptr};
  // The missing collection is not an error: the call succeeds, and the payload and its constraints
  // are written, with only the link left out.
  ASSERT_VASK_OK(vaskAddPayload(session_, "nowhere", "P", "f", "n", "v", "s", conflicts, nullptr));
  EXPECT_EQ((Rows{{"P"}}), payloadIDs());
  EXPECT_EQ(0, count("tolm_collection_payload"));
  EXPECT_EQ((Rows{{"P", "Q", "0"}}), constraints());
}

TEST_F(RecordsTest, ConstraintsAreAddedOnceAndNeedTheirPayload) {
  addPayload("c", "P");
  ASSERT_VASK_OK(vaskAddPayloadConstraint(session_, "P", VASK_CONSTRAINT_REQUIRES, "Q"));
  // Repeating the same constraint succeeds and leaves a single row. The type is part of what makes
  // a row distinct, so the same pair with type 7 is stored next to it.
  ASSERT_VASK_OK(vaskAddPayloadConstraint(session_, "P", VASK_CONSTRAINT_REQUIRES, "Q"));
  ASSERT_VASK_OK(vaskAddPayloadConstraint(session_, "P", 7, "Q")) << "any type is stored";
  // The payload that owns the constraint must exist, but the other one need not: Q is not added
  // anywhere in this test and is still accepted.
  EXPECT_VASK(VASK_ERR_CONSTRAINT, vaskAddPayloadConstraint(session_, "ghost", 0, "Q"));
  EXPECT_EQ((Rows{{"P", "Q", "2"}, {"P", "Q", "7"}}), constraints());
}

TEST_F(RecordsTest, RemovePayloadConstraintTakesOneRowOrAllOfAType) {
  addPayload("c", "P", {"Q", "R"}, {"S"});
  // The mirror row, with P on the other side, is there to show that removal matches the owning
  // payload only.
  addPayload("c", "Q", {"P"});
  ASSERT_VASK_OK(vaskRemovePayloadConstraint(session_, "P", VASK_CONSTRAINT_UPGRADES, "S"));
  EXPECT_EQ((Rows{{"P", "Q", "0"}, {"P", "R", "0"}, {"Q", "P", "0"}}), constraints());
  // Null for the other identifier removes all of P's conflicts, here Q and R in one call.
  ASSERT_VASK_OK(vaskRemovePayloadConstraint(session_, "P", VASK_CONSTRAINT_CONFLICTS, nullptr));
  EXPECT_EQ((Rows{{"Q", "P", "0"}}), constraints()) << "rows naming P as the other stay";
  // P has no conflicts left by now, so this matches nothing, and that still counts as success.
  EXPECT_VASK_OK(vaskRemovePayloadConstraint(session_, "P", VASK_CONSTRAINT_CONFLICTS, "none"));
}

TEST_F(RecordsTest, RemovePayloadTakesThePayloadsItSuperseded) {
  ASSERT_VASK_OK(vaskAddCollection(session_, "c", "cp"));
  for (const char* p : {"A", "B", "E", "F", "P"}) addPayload("c", p);
  // A and B are recorded as superseded by P, so removing P takes all three along with their links
  // and records. The pair E and F has no tie to P and must come through untouched.
  exec(
      "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('A', 'P'), "
      "('B', 'P'), ('E', 'F')");
  ASSERT_VASK_OK(vaskRemovePayload(session_, "P"));
  EXPECT_EQ((Rows{{"E"}, {"F"}}), payloadIDs());
  EXPECT_EQ((Rows{{"E", "F"}}), upgrades());
  EXPECT_EQ((Rows{{"c", "E", "0"}, {"c", "F", "0"}}), links());
  // Removing an unknown payload is a success that changes nothing.
  EXPECT_VASK_OK(vaskRemovePayload(session_, "never-added"));
}

TEST_F(RecordsTest, InstalledLinkBlocksRemovalWithNothingLost) {
  struct Case {
    const char* name;
    const char* records;    // upgrade records naming P
    const char* installed;  // the payload whose link is in state 2
  };
  // In the first case P's own link is installed, and its record as an original must survive. In
  // the second P's link is free, but removing P would also take X, whose installed link makes the
  // whole call fail.
  const Case cases[] = {
      {"the payload itself", "('P', 'Z')", "P"},
      {"a payload it superseded", "('X', 'P')", "X"},
  };
  for (const auto& c : cases) {
    // Undoes the writes of the previous round, so the same identifiers can be set up again from a
    // clean state.
    ASSERT_VASK_OK(vaskSessionRollback(session_));
    ASSERT_VASK_OK(vaskAddCollection(session_, "c", "cp"));
    addPayload("c", "P", {"Q"}, {"X"});
    addPayload("c", "X");
    insertData("payload_data", "payloadID", "P", "k", "v");
    exec(std::string(
             "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ") +
         c.records);
    exec(std::string("UPDATE tolm_collection_payload SET installState = 2 WHERE payloadID = '") +
         c.installed + "'");
    const Rows before = snapshot();
    EXPECT_VASK(VASK_ERR_CONSTRAINT, vaskRemovePayload(session_, "P")) << c.name;
    EXPECT_EQ(before, snapshot()) << c.name;
    // The snapshots would also match if the data row had never been inserted, so its presence is
    // checked on its own.
    EXPECT_EQ(1, count("payload_data")) << c.name;
  }
}

TEST_F(RecordsTest, RemoveCollectionKeepsMembersHeldElsewhereOrUpgradedTo) {
  for (const char* c : {"gone", "kept"}) ASSERT_VASK_OK(vaskAddCollection(session_, c, "cp"));
  // The four payloads cover the outcomes. "solo" is only in the removed collection and goes;
  // "shared" is held by "kept" as well; "upgrader" is only in "gone" but is kept because the
  // record for "old" names it as the upgrade.
  addPayload("gone", "solo");
  addPayload("gone", "shared");
  addPayload("kept", "shared");
  addPayload("gone", "upgrader");
  addPayload("kept", "old");
  exec(
      "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('old', "
      "'upgrader')");
  insertData("collection_data", "collectionID", "gone", "k", "v");
  insertData("collection_data", "collectionID", "kept", "k", "v");

  ASSERT_VASK_OK(vaskRemoveCollection(session_, "gone"));
  EXPECT_EQ((Rows{{"kept"}}), rows("SELECT collectionID FROM tolm_collection"));
  EXPECT_EQ((Rows{{"old"}, {"shared"}, {"upgrader"}}), payloadIDs());
  // "upgrader" survives as a payload but now has no link, since its only collection is gone.
  EXPECT_EQ((Rows{{"kept", "old", "0"}, {"kept", "shared", "0"}}), links());
  EXPECT_EQ((Rows{{"old", "upgrader"}}), upgrades());
  EXPECT_EQ((Rows{{"kept"}}), rows("SELECT collectionID FROM collection_data"));

  // The kept upgrader goes later with its own removal, taking 'old' along.
  ASSERT_VASK_OK(vaskRemovePayload(session_, "upgrader"));
  EXPECT_EQ((Rows{{"shared"}}), payloadIDs());
}

TEST_F(RecordsTest, RemoveCollectionWithoutMembersOrRecord) {
  ASSERT_VASK_OK(vaskAddCollection(session_, "empty", "cp"));
  EXPECT_VASK_OK(vaskRemoveCollection(session_, "empty"));
  // Neither an empty collection nor an unknown one is an error.
  EXPECT_VASK_OK(vaskRemoveCollection(session_, "never-added"));
  EXPECT_EQ(0, count("tolm_collection"));
}

TEST_F(RecordsTest, InstalledMemberBlocksCollectionRemoval) {
  struct Case {
    const char* name;
    bool alsoElsewhere;  // kept as a member, then refused by the collection delete
  };
  // With P only in "gone", the removal would have to delete P itself. With P also in "kept", the
  // payload stays, yet its installed link in "gone" still refuses the removal. Both must fail with
  // the same code and leave every table in the snapshot as it was.
  for (const Case& c : {Case{"member only here", false}, Case{"member also elsewhere", true}}) {
    ASSERT_VASK_OK(vaskSessionRollback(session_));
    ASSERT_VASK_OK(vaskAddCollection(session_, "gone", "cp"));
    ASSERT_VASK_OK(vaskAddCollection(session_, "kept", "cp"));
    addPayload("gone", "P");
    if (c.alsoElsewhere) addPayload("kept", "P");
    ASSERT_VASK_OK(vaskSetInstallState(session_, "gone", "P", VASK_STATE_INSTALLED));
    const Rows before = snapshot();
    EXPECT_VASK(VASK_ERR_CONSTRAINT, vaskRemoveCollection(session_, "gone")) << c.name;
    EXPECT_EQ(before, snapshot()) << c.name;
  }
}

TEST_F(RecordsTest, IdentifiersAreStoredAndReadBackUnchanged) {
  std::string longText(100 * 1024, '\0');
  // Fills 102400 bytes with the alphabet over and over: index 25 gives 'z' and index 26 starts
  // again at 'a'. Every filler null must be overwritten, because the text is later passed as a C
  // string and would end at the first one left.
  for (size_t i = 0; i < longText.size(); ++i) longText[i] = static_cast<char>('a' + i % 26);
  // Quotes, format directives, backslashes, multi-byte UTF-8 and SQL text would each be altered by
  // careless quoting or formatting. "Case" and "case" must stay two separate records. One literal
  // is split before its "e" because a hex escape swallows every hex digit that follows it.
  const std::string cases[] = {
      "it's",
      "''",
      "100% %s %d %q %ld",
      "back\\slash\\",
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x9C\x93 \xF0\x9F\x93\xA6",
      "x'); DROP TABLE tolm_payload; --",
      "Case",
      "case",
      longText,
  };
  for (const auto& id : cases) {
    // Shortened so that a failure on the long text does not flood the output.
    const std::string name = id.substr(0, 40);
    const char* text = id.c_str();
    // The same list serves as conflicts and upgrades, so each payload gets two constraints naming
    // itself, one of type 0 and one of type 1.
    const char* list[] = {text, nullptr};
    ASSERT_VASK_OK(vaskAddCollection(session_, text, text)) << name;
    ASSERT_VASK_OK(vaskAddPayload(session_, text, text, text, text, text, text, list, list))
        << name;
    insertData("collection_data", "collectionID", id, id, id);
    insertData("payload_data", "payloadID", id, id, id);

    VaskCollectionInfo collection{};
    ASSERT_VASK_OK(vaskGetCollection(session_, text, &collection)) << name;
    EXPECT_EQ(id, collection.collectionID) << name;
    EXPECT_EQ(id, collection.collectionPayloadID) << name;
    VaskPayloadInfo payload{};
    ASSERT_VASK_OK(vaskGetPayload(session_, text, &payload)) << name;
    // Comparing with a std::string checks the characters; comparing two of these pointers directly
    // would only check addresses.
    for (const char* field : {payload.payloadID, payload.productFamily, payload.productName,
                              payload.version, payload.signature}) {
      EXPECT_EQ(id, field) << name;
    }
    // Every list getter below writes to this one pointer, so each result has to be checked before
    // the next call.
    const char** found = nullptr;
    ASSERT_VASK_OK(vaskGetCollectionPayloads(session_, VASK_STATE_ANY, text, &found)) << name;
    EXPECT_EQ(Strings{id}, entriesOf(found)) << name;
    ASSERT_VASK_OK(vaskGetPayloadCollections(session_, VASK_STATE_ANY, text, &found)) << name;
    EXPECT_EQ(Strings{id}, entriesOf(found)) << name;
    ASSERT_VASK_OK(vaskGetPayloadConstraint(session_, text, VASK_CONSTRAINT_UPGRADES, &found))
        << name;
    EXPECT_EQ(Strings{id}, entriesOf(found)) << name;
    ASSERT_VASK_OK(vaskGetPayloadDataKeysAndValues(session_, text, 1, &found)) << name;
    // A single data row gives two entries, its key and its value, which are the same text here.
    EXPECT_EQ((Strings{id, id}), entriesOf(found)) << name;
    const char* value = nullptr;
    ASSERT_VASK_OK(vaskGetCollectionData(session_, text, 1, text, &value)) << name;
    EXPECT_EQ(id, value) << name;
    ASSERT_VASK_OK(vaskGetPayloadData(session_, text, 1, text, &value)) << name;
    EXPECT_EQ(id, value) << name;
    ASSERT_VASK_OK(vaskSetInstallState(session_, text, text, VASK_STATE_INSTALLED)) << name;
    int state = -1;
    ASSERT_VASK_OK(vaskGetInstallState(session_, text, text, &state)) << name;
    EXPECT_EQ(VASK_STATE_INSTALLED, state) << name;
  }
  // One row per identifier, nine in all, shows that none were merged and that the SQL text was
  // stored as data and not run.
  EXPECT_EQ(static_cast<int>(std::size(cases)), count("tolm_payload"));
  EXPECT_EQ(static_cast<int>(std::size(cases)), count("tolm_collection"));

  // The removals quote the identifiers as well.
  for (const auto& id : cases) {
    const std::string name = id.substr(0, 40);
    // The first loop left every link installed, and an installed link blocks removal, so the state
    // has to be reset before the collection can go.
    ASSERT_VASK_OK(vaskSetInstallState(session_, id.c_str(), id.c_str(), VASK_STATE_UNINSTALLED))
        << name;
    // Removes only the type 0 row. The type 1 row is left for the payload's own removal, and the
    // empty constraint table at the end shows that it went too.
    ASSERT_VASK_OK(vaskRemovePayloadConstraint(session_, id.c_str(), 0, id.c_str())) << name;
    // Each payload belongs only to the collection of the same name, so removing that collection
    // takes the payload and its data row with it.
    ASSERT_VASK_OK(vaskRemoveCollection(session_, id.c_str())) << name;
  }
  EXPECT_EQ(0, count("tolm_payload"));
  EXPECT_EQ(0, count("tolm_collection"));
  EXPECT_EQ(0, count("payload_data"));
  EXPECT_EQ((Rows{}), constraints());
}

}  // namespace
