// Speed changes no answer: one sequence of calls runs against a store with
// the look-up indexes and one without them, and against a session that
// shares earlier answers' texts and keeps its statements compiled and one
// that does neither; after every step every list, value, record and table
// row of the two must be the same.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/interface/session.h"
#include "support/failing_new.h"
#include "support/record_session.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/schemas.h"
#include "vask/vask.h"

namespace {

// The library reads the clock through time(); this one stands still until
// a step moves it, so that many state changes fall within one second.
long gNow = 1700000000;

}  // namespace

// Stands in for the C library's function of the same name, so it keeps both of its ways to answer:
// through the pointer, which may be null, and as the return value.
extern "C" time_t time(time_t* out) noexcept {
  if (out != nullptr) *out = gNow;
  return gNow;
}

namespace {

using Lines = std::vector<std::string>;

// No step ever adds "none", so each question is also asked about an identifier the store doesn't
// know.
const char* const kCollections[] = {"C1", "C2", "C3", "C4", "none"};
const char* const kPayloads[] = {"P", "X1", "X2", "A", "B", "D", "Q", "R", "S", "none"};

// The return code leads the text, so two lists with equal entries but different codes still
// differ. A null list reads "null", while an empty one has nothing after the colon.
std::string listText(int rc, const char** list, int columns = 1) {
  std::string out = std::to_string(rc) + ":";
  // With two columns, only the first of each pair ends the walk: {"a", NULL, "z", "last", NULL}
  // gives " a <null> z last". Walked with one column, the same list would stop after "a".
  if (list == nullptr) return out + "null";
  // Two-column lists may hold a NULL value: walk them pair by pair.
  for (const char** entry = list; entry[0] != nullptr; entry += columns) {
    for (int column = 0; column < columns; ++column) {
      out += ' ';
      out += entry[column] != nullptr ? entry[column] : "<null>";
    }
  }
  return out;
}

// Everything the read side answers about the store, and every row of
// every table in rowid order.
Lines answers(vaskSession* s) {
  Lines out;
  const char** list = nullptr;
  // The query is an argument of this call, so it has run and set the list before the body reads it
  // through the captured reference. One variable can therefore serve all the list questions.
  auto add = [&](const std::string& what, int rc, int columns = 1) {
    out.push_back(what + " = " + listText(rc, list, columns));
  };
  add("collections", vaskGetCollections(s, &list));
  add("upgrades", vaskGetUpgradedPayloadsKeysAndValues(s, &list), 2);
  // Asks for each state from 0 up to VASK_STATE_ANY, and puts the number in the label so that a
  // differing line shows which state it came from.
  for (int state = 0; state <= VASK_STATE_ANY; ++state) {
    const std::string at = "@" + std::to_string(state);
    add("payloads" + at, vaskGetPayloads(s, state, &list));
    for (const char* p : kPayloads) {
      add(std::string("holders ") + p + at, vaskGetPayloadCollections(s, state, p, &list));
      add(std::string("across ") + p + at,
          vaskGetPayloadCollectionsAcrossUpgrades(s, state, p, &list));
    }
    for (const char* c : kCollections) {
      add(std::string("members ") + c + at, vaskGetCollectionPayloads(s, state, c, &list));
    }
  }
  for (const char* p : kPayloads) {
    for (int type = 0; type <= VASK_CONSTRAINT_REQUIRES; ++type) {
      add(std::string("constraints ") + p + "/" + std::to_string(type),
          vaskGetPayloadConstraint(s, p, type, &list));
    }
    add(std::string("data keys ") + p, vaskGetPayloadDataKeys(s, p, 1, &list));
    add(std::string("data ") + p, vaskGetPayloadDataKeysAndValues(s, p, 1, &list), 2);
    // Starts as null, so a call that sets nothing prints "<null>", just as a stored NULL does.
    // Only the return code in front can tell the two apart.
    const char* value = nullptr;
    int rc = vaskGetPayloadData(s, p, 1, "k", &value);
    out.push_back(std::string("value ") + p + " = " + std::to_string(rc) + ":" +
                  (value != nullptr ? value : "<null>"));
    // The fields are read only after VASK_OK: until a call fills them they are null pointers,
    // which must not be added to a string.
    VaskPayloadInfo info{};
    rc = vaskGetPayload(s, p, &info);
    out.push_back(std::string("payload ") + p + " = " + std::to_string(rc) +
                  (rc == VASK_OK ? std::string(":") + info.productName + "," + info.version : ""));
    for (const char* c : kCollections) {
      // The -1 stays in the line when the call leaves the state unset, so a store that sets it on
      // failure and one that doesn't would differ.
      int state = -1;
      rc = vaskGetInstallState(s, c, p, &state);
      out.push_back(std::string("state ") + c + "/" + p + " = " + std::to_string(rc) + ":" +
                    std::to_string(state));
    }
  }
  for (const char* c : kCollections) {
    add(std::string("collection keys ") + c, vaskGetCollectionDataKeys(s, c, 1, &list));
    add(std::string("collection data ") + c, vaskGetCollectionDataKeysAndValues(s, c, 1, &list), 2);
    VaskCollectionInfo info{};
    const int rc = vaskGetCollection(s, c, &info);
    // The times can be compared only because the clock stands still: the two stores run a step one
    // after the other, and a real clock could pass a second in between.
    out.push_back(std::string("collection ") + c + " = " + std::to_string(rc) +
                  (rc == VASK_OK ? std::string(":") + info.collectionPayloadID + "," +
                                       std::to_string(info.tsInstalled) + "," +
                                       std::to_string(info.tsModified)
                                 : ""));
  }
  // The raw rows catch what the questions above might miss. As the rowid is part of the line, both
  // stores must also have written their rows in the same order, not just hold the same contents.
  for (const char* table :
       {"tolm_collection", "tolm_payload", "tolm_collection_payload", "tolm_payload_constraint",
        "collection_data", "payload_data", "upgraded_payloads"}) {
    for (const auto& row : vasktest::rowsOn(
             s->store->db, std::string("SELECT rowid, * FROM ") + table + " ORDER BY rowid")) {
      std::string line = table;
      for (const std::string& cell : row) line += " " + cell;
      out.push_back(line);
    }
  }
  return out;
}

// One change to the store. Its return code is compared between the two stores and not checked for
// success, so a refused call is as good a step as any. Steps build on what the earlier ones left,
// so their order matters.
struct Step {
  const char* name;
  std::function<int(vaskSession*)> call;
  bool nextSecond = false;  // the clock moves on before the step
};

// The vectors are taken by value so that the closing null each array needs can be appended here.
// An empty vector becomes an array holding just that null. The payload's identifier is passed a
// second time as its name.
int add(vaskSession* s, const char* c, const char* p, std::vector<const char*> conflicts = {},
        std::vector<const char*> upgrades = {}) {
  conflicts.push_back(nullptr);
  upgrades.push_back(nullptr);
  return vaskAddPayload(s, c, p, "family", p, "1", "sig", conflicts.data(), upgrades.data());
}

// Runs on the store's own connection, so the rows join whatever transaction the session has open
// there, and a rollback of the session takes them back too.
int sql(vaskSession* s, const char* text) {
  return sqlite3_exec(s->store->db, text, nullptr, nullptr, nullptr) == SQLITE_OK ? VASK_OK
                                                                                  : VASK_ERR_DB;
}

int install(vaskSession* s, const char* c, const char* p) {
  return vaskSetInstallState(s, c, p, VASK_STATE_INSTALLED);
}
int uninstall(vaskSession* s, const char* c, const char* p) {
  return vaskSetInstallState(s, c, p, VASK_STATE_UNINSTALLED);
}

// Written so that rowid order and identifier order disagree wherever a
// plan could trade one for the other.
const std::vector<Step> kSteps = {
    {"collections",
     [](vaskSession* s) {
       // C4 is written first and C1 last: an answer in write order begins with C4, one in name
       // order with C1.
       for (const char* c : {"C4", "C2", "C3", "C1"}) {
         if (int rc = vaskAddCollection(s, c, "cp"); rc != VASK_OK) return rc;
       }
       return VASK_OK;
     }},
    {"P and its two upgraders, the later name first",
     [](vaskSession* s) {
       // P comes first so that it exists when its upgraders name it. X2 is then written before X1,
       // which puts the two in opposite order by rowid and by name.
       int rc = add(s, "C1", "P");
       if (rc == VASK_OK) rc = add(s, "C2", "X2", {}, {"P"});
       if (rc == VASK_OK) rc = add(s, "C3", "X1", {}, {"P"});
       return rc;
     }},
    {"both upgraders installed",
     [](vaskSession* s) {
       // X1 is installed first although X2 was written first, so the order of installing can't be
       // mistaken for the order of writing.
       int rc = install(s, "C3", "X1");
       return rc == VASK_OK ? install(s, "C2", "X2") : rc;
     }},
    {"P installed: the first upgrader written is recorded",
     [](vaskSession* s) { return install(s, "C1", "P"); }},
    {"P in more collections",
     [](vaskSession* s) {
       // C4 goes before C3, again against name order. Only C4's copy is installed, so P has
       // holders in different states.
       int rc = add(s, "C4", "P");
       if (rc == VASK_OK) rc = add(s, "C3", "P");
       return rc == VASK_OK ? install(s, "C4", "P") : rc;
     }},
    {"payload data",
     [](vaskSession* s) {
       return sql(
           s,
           "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('P', '1', 'k', 'v'); "
           "INSERT INTO collection_data (collectionID, domain, key, value) VALUES ('C1', '1', 'z', "
           "'last');"
           "INSERT INTO collection_data (collectionID, domain, key, value) VALUES ('C1', '1', 'a', "
           "NULL);");
     }},
    {"a chain: B upgrades A, D upgrades B",
     [](vaskSession* s) {
       int rc = add(s, "C2", "A");
       if (rc == VASK_OK) rc = add(s, "C1", "B", {}, {"A"});
       if (rc == VASK_OK) rc = add(s, "C4", "D", {}, {"B"});
       if (rc == VASK_OK) rc = add(s, "C3", "A");
       if (rc == VASK_OK)
         rc = sql(s,
                  "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('A', '1', 'k', "
                  "NULL);");
       return rc;
     }},
    {"the chain installed in one second",
     [](vaskSession* s) {
       // The clock doesn't move between these calls, so the four links get equal times and nothing
       // but their order of writing is left to sort them by.
       for (auto [c, p] : {std::pair{"C2", "A"}, std::pair{"C3", "A"}, std::pair{"C1", "B"},
                           std::pair{"C4", "D"}}) {
         if (int rc = install(s, c, p); rc != VASK_OK) return rc;
       }
       return VASK_OK;
     }},
    {"a second later, A again", [](vaskSession* s) { return install(s, "C2", "A"); }, true},
    {"conflicts both ways",
     [](vaskSession* s) {
       // R names Q as a conflict before Q has been added. S gets its conflict with Q, and its need
       // for R, through separate calls once both exist. The two ways of writing a constraint are
       // thus both covered.
       int rc = add(s, "C1", "R", {"Q"});
       if (rc == VASK_OK) rc = add(s, "C1", "Q");
       if (rc == VASK_OK) rc = add(s, "C2", "S");
       if (rc == VASK_OK) rc = vaskAddPayloadConstraint(s, "S", VASK_CONSTRAINT_CONFLICTS, "Q");
       if (rc == VASK_OK) rc = vaskAddPayloadConstraint(s, "S", VASK_CONSTRAINT_REQUIRES, "R");
       return rc == VASK_OK ? install(s, "C1", "R") : rc;
     }},
    {"Q refused: R conflicts with it", [](vaskSession* s) { return install(s, "C1", "Q"); }},
    {"S installed: Q, which it conflicts with, is not",
     [](vaskSession* s) { return install(s, "C2", "S"); }},
    {"R uninstalled, then Q",
     [](vaskSession* s) {
       // R has to leave before Q is tried again, as R's conflict is what the earlier attempt ran
       // into. S names Q as a conflict too, so the look-up from Q to those that name it still has
       // a row to find.
       int rc = uninstall(s, "C1", "R");
       return rc == VASK_OK ? install(s, "C1", "Q") : rc;
     }},
    {"re-adding a payload replaces its row",
     [](vaskSession* s) {
       // X1 came in through C3; here it is added under C2 with another name and version. Null
       // takes the place of the two arrays, so this call brings no constraints.
       return vaskAddPayload(s, "C2", "X1", "family", "again", "2", "sig", nullptr, nullptr);
     }},
    {"a constraint written again",
     [](vaskSession* s) {
       // X2 was given this constraint when it was added. Writing it twice must leave the same
       // rows, rowids included, in both stores.
       return vaskAddPayloadConstraint(s, "X2", VASK_CONSTRAINT_UPGRADES, "P");
     }},
    {"removing an installed payload is refused",
     [](vaskSession* s) { return vaskRemovePayload(s, "D"); }},
    {"D uninstalled everywhere and removed with what it superseded",
     [](vaskSession* s) {
       // The step before tried the removal while D was installed. This one uninstalls it first, in
       // the one collection it was added to.
       int rc = uninstall(s, "C4", "D");
       return rc == VASK_OK ? vaskRemovePayload(s, "D") : rc;
     }},
    {"C3 emptied and removed",
     [](vaskSession* s) {
       // Stops at the first call that fails, so that this call's code is the one compared.
       for (const char* p : {"X1", "P"}) {
         if (int rc = uninstall(s, "C3", p); rc != VASK_OK) return rc;
       }
       return vaskRemoveCollection(s, "C3");
     }},
    {"C1 removal refused", [](vaskSession* s) { return vaskRemoveCollection(s, "C1"); }},
    {"constraints removed",
     [](vaskSession* s) {
       // The first call names the other payload, the second passes null in its place.
       int rc = vaskRemovePayloadConstraint(s, "S", VASK_CONSTRAINT_CONFLICTS, "Q");
       return rc == VASK_OK
                  ? vaskRemovePayloadConstraint(s, "X2", VASK_CONSTRAINT_UPGRADES, nullptr)
                  : rc;
     }},
    {"rolled back", [](vaskSession* s) { return vaskSessionRollback(s); }},
    {"everything again after the rollback, committed",
     [](vaskSession* s) {
       // No earlier step commits, so the rollback before this one reaches back to the start and
       // even the collections have to be added again.
       int rc = VASK_OK;
       for (const char* c : {"C4", "C2", "C3", "C1"}) {
         if (rc == VASK_OK) rc = vaskAddCollection(s, c, "cp");
       }
       // The same crossing as before with the collections swapped: X2 is written first but X1
       // installed first. This time the result is also committed.
       if (rc == VASK_OK) rc = add(s, "C3", "X2", {}, {"P"});
       if (rc == VASK_OK) rc = add(s, "C2", "X1", {}, {"P"});
       if (rc == VASK_OK) rc = add(s, "C1", "P");
       if (rc == VASK_OK) rc = install(s, "C2", "X1");
       if (rc == VASK_OK) rc = install(s, "C3", "X2");
       if (rc == VASK_OK) rc = install(s, "C1", "P");
       return rc == VASK_OK ? vaskSessionCommit(s) : rc;
     }},
};

// Has to name every index that indexCount finds, or the count of 0 in the test fails.
const char* kDropIndexes =
    "DROP INDEX vask_lookup_collection_payload_by_payload; "
    "DROP INDEX vask_lookup_payload_constraint_by_payloadb; "
    "DROP INDEX vask_lookup_upgraded_payloads_by_upgraded;";

class SameAnswersTest : public vasktest::StoreTest {
 protected:
  // A store of its own in a folder below the support folder; keepAccess,
  // so that any user may run it.
  std::unique_ptr<vaskSession> open(const char* name) {
    // The folder must be new, so a test can use each name only once. Failures are noted with
    // EXPECT because ASSERT can't be used in a function that returns a value.
    const std::string folder = support_.path() + "/" + name;
    EXPECT_EQ(0, mkdir(folder.c_str(), 0700));
    auto session = std::make_unique<vaskSession>(nullptr);
    session->store = std::make_unique<VaskiDataStore>(folder, "vask.db", gVaskSchemas, false, true,
                                                      kSchemaTypeVask);
    EXPECT_VASK_OK(session->store->status);
    return session;
  }
  static int indexCount(vaskSession* s) {
    // In GLOB an underscore stands for itself; in LIKE it would match any character.
    return std::stoi(vasktest::rowsOn(s->store->db,
                                      "SELECT count(*) FROM sqlite_master WHERE name GLOB "
                                      "'vask_lookup_*'")[0][0]);
  }
};

TEST_F(SameAnswersTest, EveryStepAnswersAlikeWithAndWithoutTheLookUpIndexes) {
  auto with = open("with");
  auto without = open("without");
  // The counts before and after the drop show that the two stores really differ. Without them the
  // test could pass by comparing two alike.
  ASSERT_EQ(3, indexCount(with.get()));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(without->store->db, kDropIndexes, nullptr, nullptr, nullptr));
  ASSERT_EQ(0, indexCount(without.get()));
  // Both must agree before the first step, or a later difference could not be laid to that step.
  ASSERT_EQ(answers(with.get()), answers(without.get()));
  for (const Step& step : kSteps) {
    // Moved once for both stores, before either call, so that they see the same second.
    if (step.nextSecond) ++gNow;
    const int rcWith = step.call(with.get());
    const int rcWithout = step.call(without.get());
    EXPECT_EQ(rcWith, rcWithout) << step.name;
    const Lines a = answers(with.get());
    const Lines b = answers(without.get());
    // Equal sizes keep the loop below within b. Comparing line by line then reports just the lines
    // that differ, not two whole dumps.
    ASSERT_EQ(a.size(), b.size()) << step.name;
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << step.name;
  }
  // Counted again at the end, as the comparison means nothing if a step brought the dropped
  // indexes back or lost the others.
  EXPECT_EQ(3, indexCount(with.get()));
  EXPECT_EQ(0, indexCount(without.get()));
}

// The cases the plans once told apart, pinned: the upgrader written first
// is recorded, and links of equal time come in the order they were written.
TEST_F(SameAnswersTest, TheFirstWrittenUpgraderIsRecordedAndTiesKeepWriteOrder) {
  auto s = open("store");
  // Steps 0 to 3 run up to P's installation, which records the upgrader. They are picked by
  // position, so a step inserted among the first eight changes what this test runs.
  for (size_t i = 0; i < 4; ++i) ASSERT_VASK_OK(kSteps[i].call(s.get()));
  const char** list = nullptr;
  ASSERT_VASK_OK(vaskGetUpgradedPayloadsKeysAndValues(s.get(), &list));
  // X2 was written before X1, while X1 comes first by name and was installed first. Only the order
  // of writing gives X2.
  EXPECT_EQ((Lines{"P", "X2"}), vasktest::entriesOf(list));
  // Steps 4 to 7 end with the chain's installation. None of them moves the clock.
  for (size_t i = 4; i < 8; ++i) ASSERT_VASK_OK(kSteps[i].call(s.get()));
  // B upgrades A and D upgrades B; the links of A, B and D were all set in
  // the same second, and come in the order they were written.
  ASSERT_VASK_OK(vaskGetPayloadCollectionsAcrossUpgrades(s.get(), VASK_STATE_ANY, "D", &list));
  // The order is that of the installations: A in C2, A in C3, B in C1, D in C4. The adds ran C2,
  // C1, C4, C3, so setting a state counts as writing the link.
  EXPECT_EQ((Lines{"C2", "C3", "C1", "C4"}), vasktest::entriesOf(list));
}

// A session whose store could keep nothing beside its fields: every text
// is copied, every statement compiled for its run.
std::unique_ptr<vaskSession> openKeepingNothing(const std::string& folder) {
  // The limit must be set right before the store is made and lifted right after it, as the strings
  // and the session below need allocations that succeed.
  vasktest::allocationsLeft = 1;  // the store itself, then not its extras
  auto store = std::unique_ptr<VaskiDataStore>(new VaskiDataStore());
  vasktest::allocationsLeft = -1;
  // The failure was provoked, so its mark is cleared before anything else looks at it.
  vasktest::allocationFailed = false;
  // This constructor takes no arguments, so the fields are filled in by hand. All of them have to
  // be set before dbOpen, which works from them.
  store->dirPath = folder;
  store->fileName = "vask.db";
  store->schemas = gVaskSchemas;
  store->checkSchema = true;
  store->type = kSchemaTypeVask;
  EXPECT_VASK_OK(store->dbOpen());
  auto session = std::make_unique<vaskSession>(nullptr);
  session->store = std::move(store);
  return session;
}

TEST_F(SameAnswersTest, SharedTextsAndKeptStatementsChangeNoAnswer) {
  auto keeping = open("keeping");
  const std::string folder = support_.path() + "/plain";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  auto plain = openKeepingNothing(folder);
  for (const Step& step : kSteps) {
    if (step.nextSecond) ++gNow;
    // The order in which the two calls run is left open by the language, but doesn't matter: each
    // has its own store, and the clock has already been moved.
    EXPECT_EQ(step.call(keeping.get()), step.call(plain.get())) << step.name;
    // Asked twice, the keeping session answers the second time from what
    // it shares with the first.
    const Lines first = answers(keeping.get());
    EXPECT_EQ(first, answers(keeping.get())) << step.name;
    const Lines b = answers(plain.get());
    ASSERT_EQ(first.size(), b.size()) << step.name;
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], b[i]) << step.name;
  }
  // SQLite returns the connection's first statement not yet finalized, or null if there is none.
  // This shows that one session did keep statements and the other did not, so the comparison was
  // between two different ways of working.
  EXPECT_NE(nullptr, sqlite3_next_stmt(keeping->store->db, nullptr));
  EXPECT_EQ(nullptr, sqlite3_next_stmt(plain->store->db, nullptr)) << "it kept a statement";
}

}  // namespace
