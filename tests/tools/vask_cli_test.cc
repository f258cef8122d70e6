// The vask program, run as a process against stores prepared through the
// public interface (and raw rows for the data tables, which the library
// never writes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/child_process.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/schema_facts.h"
#include "support/temp_support_dir.h"
#include "support/vask_help.h"
#include "tools/sample_store.h"
#include "tools/vask_process.h"
#include "vask/vask.h"

namespace {

using nlohmann::json;
using vasktest::describe;
using vasktest::kVask;
using vasktest::Outcome;
using vasktest::parsed;
using vasktest::runVask;

// Collects one string member from each entry of a JSON array. The set drops order and repeats, so
// callers compare which names are present and not how they are sorted. at() and get() throw when
// the member is missing or not a string, so an entry of the wrong shape fails the test instead of
// being passed over.
std::set<std::string> field(const json& list, const char* name) {
  std::set<std::string> out;
  for (const json& entry : list) out.insert(entry.at(name).get<std::string>());
  return out;
}

// True when every byte sequence is well-formed UTF-8 and nothing but
// newlines is a control character: what a terminal may safely be shown.
bool terminalSafe(const std::string& text) {
  // The loop header has no increment because each turn moves i by the length of the sequence it
  // has just checked: one for ASCII, two to four for the rest.
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
      ++i;
      continue;
    }
    // The lead byte gives the length of the sequence: 0xC3 means 2, 0xE2 means 3 and 0xF0 means 4.
    // A continuation byte on its own (0x80 to 0xBF) gives 0, as do 0xC0 and 0xC1, which could only
    // start an overlong form, and the next line refuses them.
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    // The bounds test has to come before the loop below, which reads text[i + k] up to length - 1.
    // A sequence cut off by the end of the text is refused here.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    // U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F. That is well-formed UTF-8, so
    // the checks above let it through, yet a terminal may obey it as a control. In "x\xC2\x9B" the
    // second byte is 0x9B, not above 0x9F, so the text is refused.
    if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;  // C1
    i += length;
  }
  return true;
}

// 2026-12-22T15:04:05Z and 2027-01-02T03:04:05Z.
constexpr long kFirstTime = 1797951845;
// This has to stay later than kFirstTime: C1 is installed at the first time and C2 at the second,
// and the listing is expected to put C1 first. A change to either number also changes the ISO
// strings and the literal timestamps in the expected JSON.
constexpr long kSecondTime = 1798859045;

// Seeds the store of a support folder, or ends the test when seeding
// failed or was skipped.
#define SEED_IN_OR_RETURN(dir)                    \
  do {                                            \
    ASSERT_TRUE((dir).prepareStoreFolder());      \
    seed((dir).dbPath());                         \
    if (HasFatalFailure() || IsSkipped()) return; \
  } while (0)
// The seeding step is a macro because a failed ASSERT returns only from the function it stands in.
// After seed() has failed or skipped, the test body would run on with a half-filled store unless
// the return is expanded in the test itself. For the same reason it can only be used in functions
// that return void.
#define SEED_OR_RETURN() SEED_IN_OR_RETURN(support_)

// Fixture for tests that run the program as a separate process. They fill a store first, through
// seed() or seedIdentifier(), then compare exit status, standard output and standard error with
// what those rows should give. Both helpers write through the library and then add raw rows over a
// second SQLite connection, since the data tables have no library call that fills them.
class VaskCliTest : public vasktest::StoreTest {
 protected:
  // Without an executable there is nothing to test, so each test is skipped and not failed. A skip
  // in SetUp also keeps the test body from running.
  void SetUp() override {
    if (access(kVask.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built: " << kVask;
  }

  // The sample store, with times and data rows of its own.
  void seed(const std::string& dbPath) {
    // The sample is recorded without a path, while the raw edits below open dbPath. Both have to
    // mean the same store, so dbPath must belong to the support folder the library is using at
    // that moment.
    vasktest::recordSampleStore();
    if (HasFatalFailure()) return;

    vasktest::RawDb db(dbPath);
    ASSERT_TRUE(db.ok());
    // Fixed times replace the ones set while recording, so that the tests can compare whole lines
    // of output. C1 gets different installed and modified times, which would show the two columns
    // being swapped. B gets a NULL time to cover a change with no known moment, and the update by
    // collectionID reaches both payloads of C2, D and E. NULL values in the data rows check that
    // null is kept apart from an empty text.
    std::string sql =
        "UPDATE tolm_collection SET tsInstalled = " + std::to_string(kFirstTime) +
        ", tsModified = " + std::to_string(kSecondTime) + " WHERE collectionID = 'C1';" +
        "UPDATE tolm_collection SET tsInstalled = " + std::to_string(kSecondTime) +
        ", tsModified = " + std::to_string(kSecondTime) + " WHERE collectionID = 'C2';" +
        "UPDATE tolm_collection_payload SET tsInstalled = " + std::to_string(kFirstTime) +
        " WHERE payloadID = 'A';" +
        "UPDATE tolm_collection_payload SET tsInstalled = NULL WHERE payloadID = 'B';" +
        "UPDATE tolm_collection_payload SET tsInstalled = " + std::to_string(kSecondTime) +
        " WHERE collectionID = 'C2';" +
        "INSERT INTO collection_data (collectionID, domain, key, value) VALUES ('C1', '0', "
        "'owner', 'ops');"
        "INSERT INTO collection_data (collectionID, domain, key, value) VALUES ('C1', '3', 'note', "
        "NULL);"
        "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('D', '0', 'path', "
        "'/opt/d');"
        "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('D', '15', 'empty', "
        "NULL);"
        "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('D', '16', 'far', "
        "'away');";
    // One exec runs all the statements in order, and SQLite stops at the first that fails. The
    // message therefore belongs to that statement, and those after it have not run.
    ASSERT_EQ(SQLITE_OK, db.exec(sql)) << sqlite3_errmsg(db.handle());
  }

  // A store with one collection and one payload, both named id, and a data
  // row whose key and value are id as well.
  void seedIdentifier(const std::string& id, const std::string& dbPath) {
    // Using id for every text column sends the same awkward bytes through each place that prints
    // one. The session is closed before the raw connection writes, so the two do not compete for
    // the store's write lock.
    vaskSession* s = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&s));
    ASSERT_VASK_OK(vaskAddCollection(s, id.c_str(), id.c_str()));
    ASSERT_VASK_OK(vaskAddPayload(s, id.c_str(), id.c_str(), id.c_str(), id.c_str(), id.c_str(),
                                  id.c_str(), nullptr, nullptr));
    ASSERT_VASK_OK(vaskCloseSession(s));
    vasktest::RawDb db(dbPath);
    sqlite3_stmt* stmt = nullptr;
    // The id is bound and not pasted into the SQL, because some cases contain quotes, such as it's
    // "q". The parameter ?1 appears three times, so a single bind fills payloadID, key and value
    // alike.
    ASSERT_EQ(
        SQLITE_OK,
        sqlite3_prepare_v2(
            db.handle(),
            "INSERT INTO payload_data (payloadID, domain, key, value) VALUES (?1, '0', ?1, ?1)", -1,
            &stmt, nullptr));
    // Bound as text, bytes unchecked, so that the library's text
    // comparisons find it.
    sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    // EXPECT is used here and not ASSERT, so that a failed step still reaches sqlite3_finalize.
    // Returning early would leak the statement and leave it open on the connection.
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(stmt));
    sqlite3_finalize(stmt);
  }
};

// ---- What the commands show ---------------------------------------------

TEST_F(VaskCliTest, CollectionsListsEachRecordOldestFirst) {
  SEED_OR_RETURN();
  Outcome run = runVask({"collections", "--json"});
  ASSERT_EQ(0, run.status) << describe({"collections", "--json"}, run);
  // Compares the printed bytes with their canonical form. The checks on the parsed document below
  // could not see a difference in layout, since parsing discards it.
  EXPECT_EQ(vasktest::canonicalJson(run.out), run.out);
  json doc = parsed(run);
  const json& list = doc.at("collections");
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("C1", list[0].at("collectionID"));
  EXPECT_EQ("C1-main", list[0].at("collectionPayloadID"));
  // Each time is given twice, as the stored number of seconds and as UTC text, and the two must
  // agree whatever time zone the test runs in.
  EXPECT_EQ(kFirstTime, list[0].at("tsInstalled"));
  EXPECT_EQ("2026-12-22T15:04:05Z", list[0].at("installed"));
  EXPECT_EQ(kSecondTime, list[0].at("tsModified"));
  EXPECT_EQ("2027-01-02T03:04:05Z", list[0].at("modified"));
  EXPECT_EQ("C2", list[1].at("collectionID"));

  run = runVask({"collections"});
  ASSERT_EQ(0, run.status) << describe({"collections"}, run);
  // The whole table is compared, so column widths count too. Each column is as wide as its longest
  // cell plus two blanks: COLLECTION has 10 letters, so C1 is followed by 10 blanks to reach 12.
  // The last column has no padding after it.
  EXPECT_EQ(
      "COLLECTION  PAYLOAD  INSTALLED             MODIFIED\n"
      "C1          C1-main  2026-12-22T15:04:05Z  2027-01-02T03:04:05Z\n"
      "C2          C2-main  2027-01-02T03:04:05Z  2027-01-02T03:04:05Z\n",
      run.out);
}

TEST_F(VaskCliTest, CollectionShowsItsPayloadsWithStateAndItsData) {
  SEED_OR_RETURN();
  Outcome run = runVask({"collection", "C1", "--json"});
  ASSERT_EQ(0, run.status) << describe({"collection", "C1", "--json"}, run);
  json doc = parsed(run);
  EXPECT_EQ("C1", doc.at("collectionID"));
  EXPECT_EQ("2026-12-22T15:04:05Z", doc.at("installed"));
  json expectedPayloads = json::parse(R"([
    {"payloadID": "A", "installState": 2, "state": "installed",
     "tsChanged": 1797951845, "changed": "2026-12-22T15:04:05Z"},
    {"payloadID": "B", "installState": 2, "state": "installed",
     "tsChanged": null, "changed": null}])");
  // JSON arrays compare element by element, so A before B is part of the expectation, while the
  // order of the members inside an object is not. B's NULL time must come out as null in both
  // tsChanged and changed, not as zero or as a date in 1970.
  EXPECT_EQ(expectedPayloads, doc.at("payloads"));
  EXPECT_EQ(json::parse(R"([{"domain": 0, "key": "owner", "value": "ops"},
                            {"domain": 3, "key": "note", "value": null}])"),
            doc.at("data"));

  // C2 covers what C1 lacks: an uninstalled payload and a collection without data rows, whose
  // section still appears with (none) under its heading. The word uninstalled has 11 letters and
  // sets the width of the STATE column, so installed is followed by four blanks.
  run = runVask({"collection", "C2"});
  ASSERT_EQ(0, run.status) << describe({"collection", "C2"}, run);
  EXPECT_NE(std::string::npos, run.out.find("collection  C2\n")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("PAYLOAD  STATE        CHANGED\n")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("D        installed    2027-01-02T03:04:05Z\n"))
      << run.out;
  EXPECT_NE(std::string::npos, run.out.find("E        uninstalled  2027-01-02T03:04:05Z\n"))
      << run.out;
  EXPECT_NE(std::string::npos, run.out.find("Data (all domains)\n(none)\n")) << run.out;
}

TEST_F(VaskCliTest, PayloadShowsConstraintsBothWaysDataAndUpgrades) {
  SEED_OR_RETURN();
  Outcome run = runVask({"payload", "D", "--json"});
  ASSERT_EQ(0, run.status) << describe({"payload", "D", "--json"}, run);
  json doc = parsed(run);
  EXPECT_EQ("D", doc.at("payloadID"));
  EXPECT_EQ("fam", doc.at("productFamily"));
  EXPECT_EQ("Delta", doc.at("productName"));
  EXPECT_EQ("3.0", doc.at("version"));
  EXPECT_EQ("sig-d", doc.at("signature"));
  EXPECT_EQ(json::parse(R"([{"collectionID": "C2", "installState": 2, "state": "installed",
                             "tsChanged": 1798859045, "changed": "2027-01-02T03:04:05Z"}])"),
            doc.at("collections"));
  // Constraints are shown from both ends. Those D holds name their target as payloadIDb, while
  // those held on D name the payload that holds them as payloadID. Here E requires D, so E turns
  // up only in constraintsHeldOn.
  EXPECT_EQ(json::parse(R"([{"type": 0, "kind": "conflicts", "payloadIDb": "X"},
                            {"type": 1, "kind": "upgrades", "payloadIDb": "B"}])"),
            doc.at("constraintsHeld"));
  EXPECT_EQ(json::parse(R"([{"type": 2, "kind": "requires", "payloadID": "E"}])"),
            doc.at("constraintsHeldOn"));
  // Every domain by default, in numeric order.
  EXPECT_EQ(json::parse(R"([{"domain": 0, "key": "path", "value": "/opt/d"},
                            {"domain": 15, "key": "empty", "value": null},
                            {"domain": 16, "key": "far", "value": "away"}])"),
            doc.at("data"));
  // The list is sorted first because this test does not depend on the order in which the replaced
  // payloads are printed. A is expected next to B although D's own upgrades constraint names only
  // B, so the answer cannot be taken from D's constraints alone.
  json replaces = doc.at("replaces");
  std::sort(replaces.begin(), replaces.end());
  EXPECT_EQ(json::parse(R"(["A", "B"])"), replaces);
  EXPECT_TRUE(doc.at("replacedBy").is_null());

  // Looks at the same upgrade from the replaced side: B names D as replacedBy and replaces
  // nothing. The domain list is given in descending order to show that it need not be sorted.
  run = runVask({"payload", "B", "--json", "--domain", "16,0"});
  ASSERT_EQ(0, run.status) << describe({"payload", "B"}, run);
  doc = parsed(run);
  EXPECT_EQ("D", doc.at("replacedBy"));
  EXPECT_EQ(json::array(), doc.at("replaces"));
  EXPECT_EQ(json::parse(R"([{"type": 1, "kind": "upgrades", "payloadID": "D"}])"),
            doc.at("constraintsHeldOn"));

  // The expected data block runs from the heading straight to the row of domain 16. A row of
  // domain 0 or 15 that got past the filter would sort before it and break the match.
  run = runVask({"payload", "D", "--domain", "16"});
  ASSERT_EQ(0, run.status) << describe({"payload", "D", "--domain", "16"}, run);
  for (const char* line :
       {"product name    Delta\n", "conflicts  X\n", "upgrades   B\n", "requires  E\n",
        "Data (domain 16)\nDOMAIN  KEY  VALUE\n16      far  away\n", "replaces  A\n",
        "replaces  B\n"}) {
    EXPECT_NE(std::string::npos, run.out.find(line)) << "missing: " << line << "\n" << run.out;
  }
}

TEST_F(VaskCliTest, PayloadsFiltersByInstallState) {
  SEED_OR_RETURN();
  // States can be given by name in any case or by number. The sample has A, B and D installed (2)
  // and E uninstalled (0). State 3 has no name but is accepted and matches nothing, which is an
  // empty answer and not an error, while 4 means the same as any.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::set<std::string> ids;
  } cases[] = {
      {"default", {}, {"A", "B", "D", "E"}},
      {"any", {"--state", "any"}, {"A", "B", "D", "E"}},
      {"installed", {"--state", "installed"}, {"A", "B", "D"}},
      {"uninstalled by number", {"--state", "0"}, {"E"}},
      {"unnamed state", {"--state", "3"}, {}},
      {"name in capitals", {"--state", "INSTALLED"}, {"A", "B", "D"}},
      {"any in mixed case", {"--state", "aNy"}, {"A", "B", "D", "E"}},
      {"the number of any", {"--state", "4"}, {"A", "B", "D", "E"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"payloads", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome run = runVask(args);
    ASSERT_EQ(0, run.status) << c.name << "\n" << describe(args, run);
    EXPECT_EQ(c.ids, field(parsed(run).at("payloads"), "payloadID")) << c.name;
    EXPECT_EQ(vasktest::canonicalJson(run.out), run.out) << c.name;
  }

  // The text form is compared in full, so the single row also shows that no installed payload got
  // past the filter.
  Outcome run = runVask({"payloads", "--state", "uninstalled"});
  EXPECT_EQ(
      "PAYLOAD  FAMILY  NAME  VERSION  SIGNATURE\n"
      "E        fam     Echo  4.0      sig-e\n",
      run.out);
}

TEST_F(VaskCliTest, UpgradesListsTheRecord) {
  SEED_OR_RETURN();
  Outcome run = runVask({"upgrades", "--json"});
  ASSERT_EQ(0, run.status) << describe({"upgrades", "--json"}, run);
  json list = parsed(run).at("upgrades");
  // Sorting makes the comparison independent of the order in which the rows are printed; both
  // records have the same replacedBy, so superseded decides.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(json::parse(R"([{"superseded": "A", "replacedBy": "D"},
                            {"superseded": "B", "replacedBy": "D"}])"),
            list);
  run = runVask({"upgrades"});
  EXPECT_NE(std::string::npos, run.out.find("SUPERSEDED  REPLACED BY\n")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("A           D\n")) << run.out;
}

TEST_F(VaskCliTest, EmptyStoreGivesEmptyAnswers) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  // Opening and closing a session is enough to create a store without records. Without this step
  // the commands would exit with status 3 for a missing store instead of giving an empty answer
  // with status 0.
  vaskSession* s = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&s));
  ASSERT_VASK_OK(vaskCloseSession(s));
  struct Case {
    std::vector<std::string> args;
    const char* human;
    const char* list;
  } cases[] = {
      {{"collections"}, "no collections\n", "collections"},
      {{"payloads"}, "no payloads in state any\n", "payloads"},
      {{"upgrades"}, "no upgrades recorded\n", "upgrades"},
  };
  for (const Case& c : cases) {
    Outcome run = runVask(c.args);
    EXPECT_EQ(0, run.status) << describe(c.args, run);
    EXPECT_EQ(c.human, run.out) << c.list;
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    run = runVask(args);
    EXPECT_EQ(json::array(), parsed(run).at(c.list)) << c.list;
    EXPECT_EQ(vasktest::canonicalJson(run.out), run.out) << c.list;
  }
}

// ---- Identifiers that are hard to print -----------------------------------

TEST_F(VaskCliTest, AwkwardIdentifiersGiveValidJsonAndTerminalSafeText) {
  // Each class of byte that needs escaping alone in one case, so that the
  // JSON writer's shortcut for plain texts is held to every one.
  struct Case {
    const char* name;
    std::string id;
    std::string json;     // how it reads back from JSON
    std::string human;    // how it is shown in text output
    std::string written;  // how it stands between the quotes of the JSON text
  } cases[] = {
      {"quotes and backslash", "it's \"q\" \\ done", "it's \"q\" \\ done", "it's \"q\" \\\\ done",
       "it's \\\"q\\\" \\\\ done"},
      {"a quote alone", "say \"hi\"", "say \"hi\"", "say \"hi\"", "say \\\"hi\\\""},
      {"a backslash alone", "back\\slash", "back\\slash", "back\\\\slash", "back\\\\slash"},
      {"UTF-8", "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x93\xA6",
       "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x93\xA6", "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x93\xA6",
       "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x93\xA6"},
      {"terminal escape", "red\x1B[31m!", "red\x1B[31m!", "red\\x1b[31m!", "red\\u001b[31m!"},
      {"a control below blank alone", "unit\x1F", "unit\x1F", "unit\\x1f", "unit\\u001f"},
      {"newline, tab, delete", "a\nb\tc\x7F", "a\nb\tc\x7F", "a\\nb\\tc\\x7f", "a\\nb\\tc\\u007f"},
      {"delete alone", "x\x7F", "x\x7F", "x\\x7f", "x\\u007f"},
      {"C1 control",
       "x\xC2\x9B"
       "2J",
       "x\xC2\x9B"
       "2J",
       "x\\u009b2J", "x\\u009b2J"},
      {"bidirectional control",
       "a\xE2\x80\xAE"
       "b",
       "a\xE2\x80\xAE"
       "b",
       "a\\u202eb", "a\\u202eb"},
      {"not UTF-8", "bad\xFF\xC3(", "bad\xEF\xBF\xBD\xEF\xBF\xBD(", "bad\\xff\\xc3(",
       "bad\xEF\xBF\xBD\xEF\xBF\xBD("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own store, so that entry 0 of every list below is the row just seeded.
    // The folder has to outlive all the runs of its case, which is why it is declared at the top
    // of the loop body.
    vasktest::TempSupportDir fresh;
    ASSERT_TRUE(fresh.prepareStoreFolder());
    seedIdentifier(c.id, fresh.dbPath());
    if (HasFatalFailure() || IsSkipped()) return;

    Outcome run = runVask({"collections", "--json"});
    ASSERT_EQ(0, run.status) << describe({"collections", "--json"}, run);
    EXPECT_EQ(c.json, parsed(run).at("collections").at(0).at("collectionID"));
    EXPECT_NE(std::string::npos, run.out.find("\"collectionID\": \"" + c.written + "\""))
        << run.out;

    // The identifier goes in as its original bytes, even when they are not UTF-8. The lookup must
    // match those bytes, and the replacement characters may appear only in what is printed.
    run = runVask({"payload", c.id, "--json"});
    ASSERT_EQ(0, run.status) << describe({"payload", c.id, "--json"}, run);
    json doc = parsed(run);
    EXPECT_EQ(c.json, doc.at("signature"));
    EXPECT_EQ(c.json, doc.at("data").at(0).at("value"));
    EXPECT_EQ(c.json, doc.at("collections").at(0).at("collectionID"));

    // The last command asks for a payload that does not exist, so that the identifier also passes
    // through the error message on standard error.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"collections"},
                                                 {"payloads"},
                                                 {"payload", c.id},
                                                 {"collection", c.id},
                                                 {"payload", c.id + "-missing"}}) {
      run = runVask(args);
      EXPECT_TRUE(terminalSafe(run.out)) << describe(args, run);
      EXPECT_TRUE(terminalSafe(run.err)) << describe(args, run);
    }
    run = runVask({"collections"});
    EXPECT_NE(std::string::npos, run.out.find(c.human)) << run.out;
    run = runVask({"payload", c.id + "-missing"});
    EXPECT_EQ(4, run.status);
    // The escaped form has to stand between the quotes of the message, directly followed by the
    // plain suffix. This shows that the identifier was escaped as a whole and not cut short.
    EXPECT_NE(std::string::npos, run.err.find("\"" + c.human + "-missing\"")) << run.err;
  }
}

// ---- Failures and their exit statuses -------------------------------------

const std::vector<std::vector<std::string>> kStoreCommands = {
    {"collections"}, {"collection", "C1"}, {"payloads"}, {"payload", "A"}, {"upgrades"}, {"mtime"},
    {"backup"}};

// No folder is prepared here, so every command meets a missing store. The program's exit status,
// 3, and the library's result code are separate numbers, and the JSON error carries both.
TEST_F(VaskCliTest, MissingStoreIsStatusThreeAndNothingIsCreated) {
  for (const std::vector<std::string>& command : kStoreCommands) {
    Outcome run = runVask(command);
    EXPECT_EQ(3, run.status) << describe(command, run);
    EXPECT_NE(std::string::npos, run.err.find("there is no store: " + support_.dbPath() +
                                              " does not exist (VASK_ERR_NOT_FOUND)"))
        << describe(command, run);
    EXPECT_EQ("", run.out) << describe(command, run);

    std::vector<std::string> args = command;
    args.push_back("--json");
    run = runVask(args);
    EXPECT_EQ(3, run.status) << describe(args, run);
    json doc = parsed(run);
    EXPECT_EQ(VASK_ERR_NOT_FOUND, doc.at("error").at("code")) << describe(args, run);
    EXPECT_EQ("VASK_ERR_NOT_FOUND", doc.at("error").at("name"));
    EXPECT_EQ(3, doc.at("error").at("exitStatus"));
  }
  struct stat st;
  // stat has to fail even for the root folder. A command that opened the store in a way that
  // creates it would have left at least that folder behind.
  EXPECT_NE(0, stat(support_.root().c_str(), &st)) << "a read made the store root";
}

// A missing record gives the same VASK_ERR_NOT_FOUND as a missing store. Only the exit status, 4
// instead of 3, and the wording tell a script which of the two it met.
TEST_F(VaskCliTest, UnknownCollectionOrPayloadIsStatusFour) {
  SEED_OR_RETURN();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"payload", "nope"},
       "vask: there is no payload \"nope\" in the store (VASK_ERR_NOT_FOUND)\n"},
      {{"collection", "C9"},
       "vask: there is no collection \"C9\" in the store (VASK_ERR_NOT_FOUND)\n"},
      // Identifiers compare exactly, case included.
      {{"payload", "d"}, "vask: there is no payload \"d\" in the store (VASK_ERR_NOT_FOUND)\n"},
  };
  for (const Case& c : cases) {
    Outcome run = runVask(c.args);
    EXPECT_EQ(4, run.status) << describe(c.args, run);
    EXPECT_EQ(c.message, run.err);
    EXPECT_EQ("", run.out);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    run = runVask(args);
    EXPECT_EQ(4, run.status);
    EXPECT_EQ(4, parsed(run).at("error").at("exitStatus"));
  }
}

TEST_F(VaskCliTest, LockedStoreIsStatusFiveNamingVaskErrBusy) {
  SEED_OR_RETURN();
  vasktest::RawDb locker(support_.dbPath());
  // The lock has to be EXCLUSIVE: a plain BEGIN takes no lock until the first statement, and a
  // weaker write lock still lets readers in, so the command would succeed. The lock is held across
  // both runs and released at the end.
  ASSERT_EQ(SQLITE_OK, locker.exec("BEGIN EXCLUSIVE"));
  Outcome run = runVask({"collections"});
  EXPECT_EQ(5, run.status) << describe({"collections"}, run);
  EXPECT_NE(std::string::npos, run.err.find("vask: cannot open the store at " + support_.dbPath() +
                                            ": the store is busy (VASK_ERR_BUSY)"))
      << run.err;

  run = runVask({"payload", "D", "--json"});
  EXPECT_EQ(5, run.status) << describe({"payload", "D", "--json"}, run);
  json doc = parsed(run);
  EXPECT_EQ(VASK_ERR_BUSY, doc.at("error").at("code"));
  EXPECT_EQ("VASK_ERR_BUSY", doc.at("error").at("name"));
  EXPECT_EQ(5, doc.at("error").at("exitStatus"));
  locker.exec("ROLLBACK");
}

TEST_F(VaskCliTest, PendingChangesOfAnotherSessionNeitherBlockNorShow) {
  SEED_OR_RETURN();
  vaskSession* writer = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&writer));
  // The new collection stays uncommitted while the program runs. The reader must neither wait for
  // the open transaction nor list C3, in contrast to the exclusive lock of the test before.
  ASSERT_VASK_OK(vaskAddCollection(writer, "C3", "C3-main"));
  Outcome run = runVask({"collections", "--json"});
  EXPECT_EQ(0, run.status) << describe({"collections", "--json"}, run);
  EXPECT_EQ((std::set<std::string>{"C1", "C2"}),
            field(parsed(run).at("collections"), "collectionID"));
  // Rolled back before the close, so that C3 never becomes part of the store.
  EXPECT_VASK_OK(vaskSessionRollback(writer));
  EXPECT_VASK_OK(vaskCloseSession(writer));
}

TEST_F(VaskCliTest, StoresThatCannotBeOpenedNameTheirResultCode) {
  // Root is needed because the unreadable case switches to another user: mode 0600 would not stop
  // root from reading the file.
  VASK_REQUIRE_ROOT("runs the program as another user");
  struct Case {
    const char* name;
    std::string sql;  // run on the seeded store
    mode_t mode;      // of the store file afterwards
    bool asNobody;
    int status;
    const char* code;
  } cases[] = {
      {"needs a newer library",
       "UPDATE pcd_meta SET value = '" + vasktest::newestSchema().tooNewCompatibility +
           "' WHERE key = 'schema_compatibility_version'",
       0644, false, 7, "(VASK_ERR_INCOMPATIBLE)"},
      {"unreadable for the user", "", 0600, true, 6, "(VASK_ERR_ACCESS)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vasktest::TempSupportDir fresh;
    SEED_IN_OR_RETURN(fresh);
    {
      // The inner block closes the raw connection before the mode is changed and the bytes are
      // read, so the snapshot holds the finished edit and no second connection is open during the
      // run.
      vasktest::RawDb db(fresh.dbPath());
      ASSERT_EQ(SQLITE_OK, db.exec(c.sql));
    }
    ASSERT_EQ(0, chmod(fresh.dbPath().c_str(), c.mode));
    std::string before = vasktest::readFileBytes(fresh.dbPath());
    Outcome run = runVask({"payloads"}, kVask,
                          c.asNobody ? vasktest::RunAs::kNobody : vasktest::RunAs::kCaller);
    EXPECT_EQ(c.status, run.status) << describe({"payloads"}, run);
    EXPECT_NE(std::string::npos, run.err.find(c.code)) << describe({"payloads"}, run);
    // A refused open must not touch the file. This matters most for the store that needs a newer
    // library, which must not be altered by an older one.
    EXPECT_EQ(before, vasktest::readFileBytes(fresh.dbPath()));
  }
}

TEST_F(VaskCliTest, ReadCommandsServeAnOrdinaryUser) {
  VASK_REQUIRE_ROOT("runs the program as another user");
  SEED_OR_RETURN();
  Outcome run = runVask({"payload", "D", "--json"}, kVask, vasktest::RunAs::kNobody);
  ASSERT_EQ(0, run.status) << describe({"payload", "D", "--json"}, run);
  EXPECT_EQ("Delta", parsed(run).value("productName", ""));
}

TEST_F(VaskCliTest, UsageErrorsAreStatusTwoAndHelpListsExitStatuses) {
  // Named in the order of the help, which is the program's table.
  std::string commandNames;
  // Takes the names from the program's own help, so that a new command does not need a second list
  // here. The separator goes in front of every name but the first, which gives the same text as
  // the error message.
  for (const std::string& command : vasktest::vaskCommandList(kVask)) {
    commandNames += (commandNames.empty() ? "" : ", ") + command;
  }
  ASSERT_NE("", commandNames);
  // The advice depends on what is already on the command line. In payload -odd-id no identifier
  // has been given, so the dashed word may be one and the message suggests --. In payload A -x the
  // identifier is there, so -x can only be a wrong option and the message points to the command's
  // help.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;  // what standard error says, when it matters
  } cases[] = {
      {"no command", {}, 2, "vask: a command is required; the commands are collections, "},
      {"unknown command",
       {"rebuild"},
       2,
       "vask: unknown command \"rebuild\"; the commands are " + commandNames +
           " (vask --help describes them)\n"},
      {"unknown command shown escaped", {"a\x1b[2Jb"}, 2, "unknown command \"a\\x1b[2Jb\""},
      {"unknown command after an option",
       {"--json", "colections"},
       2,
       "vask: unknown command \"colections\"; the commands are collections, "},
      {"unknown option without a command",
       {"--jsn"},
       2,
       "vask: unknown option \"--jsn\"; a command is required; the commands are "},
      {"a command's option before the command",
       {"--json", "collections"},
       2,
       "vask: the option \"--json\" goes after the command: vask collections --json\n"},
      {"identifier that begins with a dash",
       {"payload", "-odd-id"},
       2,
       "vask: no option \"-odd-id\" for payload; an identifier that begins with a dash goes "
       "after --: vask payload -- -odd-id\n"},
      {"dashed identifier after an option's value",
       {"collection", "--domain", "3", "-x"},
       2,
       "an identifier that begins with a dash goes after --: vask collection -- -x\n"},
      {"unknown option beside an identifier",
       {"payload", "A", "-x"},
       2,
       "vask: no option \"-x\" for payload (vask payload --help lists its options)\n"},
      {"unknown option of a command without identifiers",
       {"collections", "--jsn"},
       2,
       "vask: no option \"--jsn\" for collections (vask collections --help lists its options)\n"},
      {"missing identifier", {"payload"}, 2, ""},
      {"state out of range", {"payloads", "--state", "5"}, 2, ""},
      {"state by unknown name", {"payloads", "--state", "gone"}, 2, ""},
      {"state with a leading zero", {"payloads", "--state", "02"}, 2, ""},
      {"state below zero", {"payloads", "--state", "-1"}, 2, ""},
      {"domain not a number",
       {"collection", "C1", "--domain", "x"},
       2,
       "--domain: expected a domain number (a whole number; several may be separated by "
       "commas), not \"x\""},
      {"domain in a list not a number", {"payload", "A", "--domain", "3,abc"}, 2, "not \"abc\""},
      {"extra argument", {"collections", "C1"}, 2, ""},
      {"help", {"--help"}, 0, ""},
      {"command help", {"payload", "--help"}, 0, ""},
  };
  for (const Case& c : cases) {
    Outcome run = runVask(c.args);
    EXPECT_EQ(c.status, run.status) << c.name << "\n" << describe(c.args, run);
    EXPECT_NE(std::string::npos, run.err.find(c.err)) << c.name << "\n" << describe(c.args, run);
    if (c.status == 0) {
      EXPECT_NE(std::string::npos, run.out.find("Exit status:")) << c.name;
      EXPECT_NE(std::string::npos, run.out.find("5  the store is busy (VASK_ERR_BUSY)")) << c.name;
    }
  }
  struct stat st;
  // No store was prepared, yet the wrong calls exit with 2 and not 3: arguments are checked before
  // the store is looked for, and neither an error nor the help creates anything.
  EXPECT_NE(0, stat(support_.root().c_str(), &st));
}

// A writer killed inside its transaction leaves a hot journal, which only a
// session that may write rolls back: reads are refused until then, and say
// why and a step that replays nothing; root's check reports it.
TEST_F(VaskCliTest, AHotJournalIsNamedWithWhatClearsIt) {
  SEED_OR_RETURN();
  ASSERT_TRUE(vasktest::leaveHotJournal(support_.dbPath()));
  struct stat st;
  ASSERT_EQ(0, stat((support_.dbPath() + "-journal").c_str(), &st));
  // SQLite ignores an empty journal, so a file of size zero would leave the store readable and the
  // rest of the test without meaning.
  ASSERT_GT(st.st_size, 0) << "no journal was left";
  const std::string words = "a writer that did not finish left the hot journal " +
                            support_.dbPath() +
                            "-journal, which a read cannot roll back and a write session would "
                            "replay as it stands. Move it aside";
  Outcome run = runVask({"collections"});
  EXPECT_EQ(6, run.status) << describe({"collections"}, run);
  EXPECT_NE(std::string::npos, run.err.find(words)) << describe({"collections"}, run);
  // The switch to another user and the check command need root, so this part runs only then. The
  // first half holds for any user.
  if (vasktest::runningAsRoot()) {
    run = runVask({"payloads"}, kVask, vasktest::RunAs::kNobody);
    EXPECT_EQ(6, run.status) << describe({"payloads"}, run);
    EXPECT_NE(std::string::npos, run.err.find(words)) << describe({"payloads"}, run);
    const std::string before = vasktest::readFileBytes(support_.dbPath());
    run = runVask({"check", "--json"});
    EXPECT_EQ(9, run.status) << describe({"check", "--json"}, run);
    EXPECT_NE(std::string::npos, run.out.find("hot-journal")) << run.out;
    // A replay would show in two ways: the store's bytes would change and the journal would be
    // gone. The bytes are compared here and the journal is looked for on the next line.
    EXPECT_EQ(before, vasktest::readFileBytes(support_.dbPath())) << "the check replayed it";
    EXPECT_EQ(0, stat((support_.dbPath() + "-journal").c_str(), &st));
  }
}

// ---- Reading never writes -------------------------------------------------

TEST_F(VaskCliTest, ReadCommandsLeaveTheStoreFileAsItWas) {
  SEED_OR_RETURN();
  // Owner and modes every open by the super-user would reset: a read does
  // not open the store for writing, so they stay.
  // The super-user's reset would give the file group 80; any other group
  // (this user's own) shows that no reset ran.
  ASSERT_EQ(0, chown(support_.dbPath().c_str(), geteuid(), getegid()));
  ASSERT_EQ(0, chmod(support_.dbPath().c_str(), 0640));
  ASSERT_EQ(0, chmod(support_.storeDir().c_str(), 0750));
  std::string before = vasktest::readFileBytes(support_.dbPath());
  ASSERT_FALSE(before.empty());
  // The list has no backup command, since that one writes a file by design, and the last assertion
  // below expects no backup folder.
  for (const std::vector<std::string>& command : {std::vector<std::string>{"collections"},
                                                  {"collection", "C1"},
                                                  {"payloads"},
                                                  {"payload", "D"},
                                                  {"upgrades"},
                                                  {"export"},
                                                  {"verify"},
                                                  {"mtime"}}) {
    Outcome run = runVask(command);
    EXPECT_EQ(0, run.status) << describe(command, run);
  }
  EXPECT_EQ(before, vasktest::readFileBytes(support_.dbPath()));
  struct stat st;
  ASSERT_EQ(0, stat(support_.dbPath().c_str(), &st));
  // The mask drops the file type bits that stat also puts in st_mode, leaving only the permissions
  // to compare.
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ(getegid(), st.st_gid);
  ASSERT_EQ(0, stat(support_.storeDir().c_str(), &st));
  EXPECT_EQ(0750u, st.st_mode & 07777);
  EXPECT_NE(0, stat((support_.dbPath() + "-journal").c_str(), &st));
  EXPECT_NE(0, stat(support_.backupDir().c_str(), &st)) << "a read made a backup";
}

// ---- The store file as a file ---------------------------------------------

TEST_F(VaskCliTest, BackupMtimeAndVerifyFollowTheStoreFile) {
  ASSERT_TRUE(support_.prepareBackupFolder());
  // With neither a store nor a backup nothing has been lost, so verify reports success with
  // storePresent false. The same absence counts as a loss further down, once a backup exists.
  Outcome run = runVask({"verify", "--json"});
  EXPECT_EQ(0, run.status) << describe({"verify"}, run);
  EXPECT_EQ(json({{"code", 0},
                  {"name", "VASK_OK"},
                  {"storeLost", false},
                  {"storePresent", false},
                  {"path", support_.dbPath()}}),
            parsed(run));

  SEED_OR_RETURN();
  run = runVask({"verify"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("the store file is present\n", run.out);

  time_t expected = 0;
  // The expected time comes from the library, since the file was written a moment ago and no fixed
  // value could be given.
  ASSERT_VASK_OK(vaskGetLastModTime(&expected));
  run = runVask({"mtime", "--json"});
  ASSERT_EQ(0, run.status) << describe({"mtime", "--json"}, run);
  json doc = parsed(run);
  EXPECT_EQ(static_cast<long>(expected), doc.at("mtime"));
  // The text form is 20 characters plus the closing zero, so 32 bytes leave room. gmtime_r keeps
  // it in UTC, which the trailing Z claims.
  char iso[32];
  std::tm parts{};
  gmtime_r(&expected, &parts);
  std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &parts);
  EXPECT_EQ(iso, doc.at("modified"));
  EXPECT_EQ(std::string(iso) + "\n", runVask({"mtime"}).out);

  run = runVask({"backup", "--json"});
  ASSERT_EQ(0, run.status) << describe({"backup", "--json"}, run);
  doc = parsed(run);
  EXPECT_EQ(0, doc.at("code"));
  EXPECT_EQ("VASK_OK", doc.at("name"));
  EXPECT_EQ(vasktest::readFileBytes(support_.dbPath()),
            vasktest::readFileBytes(support_.backupPath()));
  // Only the super-user keeps generations, in the store folder.
  if (geteuid() == 0) {
    const std::string kept = doc.at("generation").at("path");
    // rfind cuts the file name off the store's path, so the generation is expected at the store
    // folder, then /generations/, then the name the program reported.
    EXPECT_EQ(support_.dbPath().substr(0, support_.dbPath().rfind('/')) + "/generations/" +
                  doc.at("generation").at("name").get<std::string>(),
              kept);
    EXPECT_EQ(vasktest::readFileBytes(support_.backupPath()), vasktest::readFileBytes(kept));
  } else {
    EXPECT_TRUE(doc.at("generation").is_null()) << doc;
  }

  // The backup made above has to exist before the store is deleted. Together they make the state
  // verify calls lost: exit status 8, while the library's code in the JSON is 5.
  ASSERT_EQ(0, unlink(support_.dbPath().c_str()));
  run = runVask({"verify"});
  EXPECT_EQ(8, run.status) << describe({"verify"}, run);
  EXPECT_EQ(
      "the store file is missing while a backup exists (VASK_ERR_MISSING)\n"
      "`vask restore`, run as root, puts the backup back in place of " +
          support_.dbPath() + "\n",
      run.out);
  // Every command that finds no store points to the backup.
  for (const std::vector<std::string>& command : kStoreCommands) {
    run = runVask(command);
    EXPECT_EQ(3, run.status) << describe(command, run);
    EXPECT_NE(std::string::npos, run.err.find(support_.dbPath() + " does not exist; its backup " +
                                              support_.backupPath() +
                                              " does, and `vask restore` (as root) puts it back"))
        << describe(command, run);
  }
  run = runVask({"verify", "--json"});
  EXPECT_EQ(8, run.status);
  EXPECT_EQ(json({{"code", 5},
                  {"name", "VASK_ERR_MISSING"},
                  {"storeLost", true},
                  {"storePresent", false},
                  {"path", support_.dbPath()}}),
            parsed(run));
  struct stat st;
  EXPECT_NE(0, stat(support_.dbPath().c_str(), &st)) << "verify made a store";
}

TEST_F(VaskCliTest, BackupByAnOrdinaryUserIsARefusalNamingTheFolder) {
  VASK_REQUIRE_ROOT("runs the program as another user");
  SEED_OR_RETURN();
  // Without a backup folder the user may not make one; with root's, the
  // user may not write in it.
  for (bool withFolder : {false, true}) {
    // The order of the two passes matters because the folder made in the second stays. In the
    // first pass the user would have to create the backup folder, so the refusal names the root
    // folder; in the second it names the backup folder, where mode 0755 lets only the owner write.
    if (withFolder) {
      ASSERT_EQ(0, mkdir(support_.backupDir().c_str(), 0755));
    }
    const std::string folder = withFolder ? support_.backupDir() : support_.root();
    Outcome run = runVask({"backup"}, kVask, vasktest::RunAs::kNobody);
    EXPECT_EQ(6, run.status) << describe({"backup"}, run);
    EXPECT_NE(std::string::npos, run.err.find("cannot back the store up: access refused: user "
                                              "65534"))
        << describe({"backup"}, run);
    EXPECT_NE(std::string::npos,
              run.err.find(" may not write in the folder " + folder + " (VASK_ERR_ACCESS)"))
        << describe({"backup"}, run);
    struct stat st;
    // In the first pass no backup folder may have appeared, so the right side is false, like
    // withFolder. In the second the folder exists and must hold no backup file, which makes both
    // sides true.
    EXPECT_EQ(withFolder, stat(support_.backupPath().c_str(), &st) != 0 &&
                              stat(support_.backupDir().c_str(), &st) == 0);
  }
}

}  // namespace
