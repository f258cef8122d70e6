// vask diff, run as a process: every kind of change between two states,
// found alike whichever form each state takes (the store, its backup, a
// generation, a copy of the file, an export), and the statuses of diff(1).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/file_bytes.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/schema_facts.h"
#include "support/temp_support_dir.h"
#include "tools/sample_store.h"
#include "tools/vask_process.h"
#include "vask/vask.h"

namespace {

using nlohmann::json;
using vasktest::describe;
using vasktest::Outcome;
using vasktest::parsed;
using vasktest::runVask;
using vasktest::writeFile;

// A small export: one collection with payload A linked, domain 0 data.
json smallExport() {
  // Constraints and upgrades start empty, so a row added there is the only one in its section. The
  // null tsChanged and null value let the cases below go from NULL to a value.
  return json::parse(R"({"format": "vask-export", "version": 1, "store": {"path": "/x"},
    "pcd_meta": [{"key": "schema_version", "value": "2"}],
    "collections": [{"collectionID": "C1", "collectionPayloadID": "C1-main",
                     "tsInstalled": 10, "tsModified": 10}],
    "payloads": [{"payloadID": "A", "productFamily": "f", "productName": "Alpha",
                  "version": "1.0", "signature": "s"}],
    "links": [{"collectionID": "C1", "payloadID": "A", "installState": 0, "tsChanged": null}],
    "constraints": [],
    "collectionData": [{"collectionID": "C1", "domain": 0, "key": "k", "value": null}],
    "payloadData": [], "upgrades": []})");
}

// Documents are written under the fixture's own directory and the program is run on their paths,
// so the tests on exports need no store.
class VaskDiffTest : public vasktest::StoreTest {
 protected:
  std::string file(const std::string& name, const json& document) {
    const std::string path = support_.path() + "/" + name;
    writeFile(path, document.dump());
    return path;
  }
  // Puts the subcommand in front, so callers give only the options and the two states, the older
  // state first where order matters.
  Outcome diff(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"diff"};
    all.insert(all.end(), args.begin(), args.end());
    return runVask(all);
  }
};

// Hand-written exports, so any user runs it: each change alone, as JSON
// and as a text line.
TEST_F(VaskDiffTest, EachKindOfChangeBetweenTwoExports) {
  const std::string base = file("a.json", smallExport());
  // Each case edits a parsed export in place and gives the one difference expected, both as a JSON
  // object and as a line of text. The lambdas capture nothing, which lets them convert to the
  // plain function pointer.
  const struct {
    const char* what;
    void (*change)(json&);
    json expected;  // the one difference
    const char* line;
  } kCases[] = {
      {"a collection added",
       [](json& d) {
         d["collections"].push_back({{"collectionID", "C2"},
                                     {"collectionPayloadID", "C2-main"},
                                     {"tsInstalled", 20},
                                     {"tsModified", 20}});
       },
       {{"section", "collections"},
        {"change", "added"},
        {"collectionID", "C2"},
        {"collectionPayloadID", "C2-main"},
        {"tsInstalled", 20},
        {"tsModified", 20}},
       "collections + \"C2\": collectionPayloadID \"C2-main\", tsInstalled 20, tsModified 20"},
      {"a payload's version changed",
       [](json& d) { d["payloads"][0]["version"] = "1.1"; },
       {{"section", "payloads"},
        {"change", "changed"},
        {"payloadID", "A"},
        {"fields", {{"version", {{"a", "1.0"}, {"b", "1.1"}}}}}},
       "payloads ~ \"A\": version \"1.0\" -> \"1.1\""},
      {"an install state changed",
       [](json& d) {
         // Two fields of one row change together and must come back as a single difference with
         // both under "fields", not as two differences.
         d["links"][0]["installState"] = 2;
         d["links"][0]["tsChanged"] = 30;
       },
       {{"section", "links"},
        {"change", "changed"},
        {"collectionID", "C1"},
        {"payloadID", "A"},
        {"fields",
         {{"installState", {{"a", 0}, {"b", 2}}}, {"tsChanged", {{"a", nullptr}, {"b", 30}}}}}},
       "links ~ \"C1\" \"A\": installState 0 -> 2, tsChanged NULL -> 30"},
      {"a constraint added",
       [](json& d) {
         // All three fields identify a constraint, so the text line has no colon and no list of
         // values after them.
         d["constraints"].push_back({{"payloadID", "A"}, {"payloadIDb", "X"}, {"type", 0}});
       },
       {{"section", "constraints"},
        {"change", "added"},
        {"payloadID", "A"},
        {"payloadIDb", "X"},
        {"type", 0}},
       "constraints + \"A\" \"X\" 0"},
      {"an upgrade record added",
       [](json& d) {
         // The superseded identifier names the row and replacedBy is its value, hence the colon
         // between them. B needs no payload row in the export for this.
         d["upgrades"].push_back({{"superseded", "A"}, {"replacedBy", "B"}});
       },
       {{"section", "upgrades"}, {"change", "added"}, {"superseded", "A"}, {"replacedBy", "B"}},
       "upgrades + \"A\": replacedBy \"B\""},
      {"a data value set",
       [](json& d) { d["collectionData"][0]["value"] = "v\n"; },
       {{"section", "collectionData"},
        {"change", "changed"},
        {"collectionID", "C1"},
        {"domain", "0"},
        {"key", "k"},
        {"fields", {{"value", {{"a", nullptr}, {"b", "v\n"}}}}}},
       "collectionData ~ \"C1\" \"0\" \"k\": value NULL -> \"v\\n\""},
      {"a schema version raised",
       [](json& d) { d["pcd_meta"][0]["value"] = "3"; },
       {{"section", "pcd_meta"},
        {"change", "changed"},
        {"key", "schema_version"},
        {"fields", {{"value", {{"a", "2"}, {"b", "3"}}}}}},
       "pcd_meta ~ \"schema_version\": value \"2\" -> \"3\""},
  };
  for (const auto& c : kCases) {
    // Every case starts from a fresh export, so that changes do not add up and exactly one
    // difference is left to find.
    json changed = smallExport();
    c.change(changed);
    const std::string other = file("b.json", changed);
    const Outcome run = diff({"--json", base, other});
    // Status 1 means that differences were found. The assertion stops the test before an answer of
    // another kind is parsed and indexed.
    ASSERT_EQ(1, run.status) << c.what << "\n" << describe({"diff", base, other}, run);
    const json answer = parsed(run);
    ASSERT_EQ(1u, answer["differences"].size()) << c.what << "\n" << run.out;
    // The whole object is compared, so an extra or missing field fails too. The domain is the
    // number 0 in the export but the string "0" in the answer.
    EXPECT_EQ(c.expected, answer["differences"][0]) << c.what;
    EXPECT_EQ(false, answer["same"]);
    const Outcome text = diff({base, other});
    // The newlines on both sides make the match cover a whole line, so trailing text fails. They
    // also mean that some other line has to come before it.
    EXPECT_NE(std::string::npos, text.out.find("\n" + std::string(c.line) + "\n")) << c.what << "\n"
                                                                                   << text.out;
    // The other way round, added is removed.
    const json back = parsed(diff({"--json", other, base}))["differences"][0];
    // Swapping the sides turns "added" into "removed", while a changed row stays "changed". Only
    // the kind is checked here, not the swapped values.
    const char* reversed = c.expected["change"] == "added" ? "removed" : "changed";
    EXPECT_EQ(reversed, back["change"]) << c.what;
  }
  // A file compared with itself gives status 0, and the text output still says so in words.
  const Outcome same = diff({base, base});
  EXPECT_EQ(0, same.status) << same.out << same.err;
  EXPECT_NE(std::string::npos, same.out.find("no differences\n")) << same.out;
}

TEST_F(VaskDiffTest, WhatCannotBeComparedHasTheUsualStatuses) {
  const std::string base = file("a.json", smallExport());
  json newer = smallExport();
  // An export of a format version the program does not know gets the same status as a missing file
  // or plain text, not a partial comparison.
  newer["version"] = 99;
  const std::string text = support_.path() + "/text";
  writeFile(text, "just text\n");
  // The first side is a good export in every case, so the status comes from the second side or
  // from its absence. A file that cannot be used gives 12, the store that this test never creates
  // gives 3, and a generation number with nothing behind it or a lone argument gives 2.
  const struct {
    std::vector<std::string> args;
    int status;
  } kCases[] = {
      {{base, support_.path() + "/missing"}, 12},
      {{base, text}, 12},
      {{base, file("newer.json", newer)}, 12},
      {{base, "store"}, 3},
      {{base, "7"}, 2},
      {{base}, 2},
  };
  for (const auto& c : kCases) {
    const Outcome run = diff(c.args);
    EXPECT_EQ(c.status, run.status) << describe(c.args, run);
    // Standard output must stay empty on failure, so a caller reading it cannot take half an
    // answer for a result.
    EXPECT_EQ("", run.out) << describe(c.args, run);
  }
}

// Every column of every table the newest schema has is compared: two files
// alike but for one cell differ. Plain tables with the schema's columns, so
// that no trigger changes another cell and any user runs it.
TEST_F(VaskDiffTest, EveryColumnOfTheStoreIsCompared) {
  // Built from the schema itself, so a column added to the newest schema is tested without a
  // change here.
  std::map<std::string, std::vector<std::string>> tables;
  for (const std::string& qualified : vasktest::newestSchema().columns) {
    // Names come as table.column and are split at the dot: "payloads.version" adds "version" to
    // the list for "payloads".
    const std::size_t dot = qualified.find('.');
    tables[qualified.substr(0, dot)].push_back(qualified.substr(dot + 1));
  }
  ASSERT_FALSE(tables.empty());
  const std::string a = support_.path() + "/a.db";
  {
    // The inner block ends the life of this object before the file is compared and copied below.
    vasktest::RawDb db(a);
    ASSERT_TRUE(db.ok());
    for (const auto& [table, columns] : tables) {
      std::string names;
      std::string values;
      for (const std::string& column : columns) {
        // The two lists grow in step, one value for each column: two columns a and b give "a", "b"
        // in double quotes and 'x', 'x'.
        names += (names.empty() ? "\"" : ", \"") + column + "\"";
        values += values.empty() ? "'x'" : ", 'x'";
      }
      // The columns are declared without types or constraints, so 'x' fits in each of them and the
      // table keeps an ordinary rowid.
      ASSERT_EQ(SQLITE_OK, db.exec("CREATE TABLE " + table + " (" + names + ")"));
      // This row goes in before the row of x's, which therefore has the highest rowid in pcd_meta
      // too. The update below relies on that to leave the compatibility version alone.
      if (table == "pcd_meta") {
        ASSERT_EQ(SQLITE_OK, db.exec("INSERT INTO pcd_meta (key, value) VALUES "
                                     "('schema_compatibility_version', '1')"));
      }
      ASSERT_EQ(SQLITE_OK,
                db.exec("INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")"));
    }
  }
  const std::string b = support_.path() + "/b.db";
  // The control: the file shows no difference from itself, so a status of 1 below can only come
  // from the altered cell.
  ASSERT_EQ(0, diff({a, a}).status);
  for (const auto& [table, columns] : tables) {
    for (const std::string& column : columns) {
      // Copying the file anew for each column undoes the previous update, so a and b differ in one
      // cell at a time.
      writeFile(b, vasktest::readFileBytes(a));
      {
        vasktest::RawDb db(b);
        // The highest rowid picks the row of x's, the only row in the tables other than pcd_meta.
        ASSERT_EQ(SQLITE_OK,
                  db.exec("UPDATE " + table + " SET \"" + column +
                          "\" = 'y' WHERE rowid = (SELECT max(rowid) FROM " + table + ")"));
      }
      const Outcome run = diff({"--json", a, b});
      // Only the status is checked, since it is 1 however the program presents the change, whether
      // or not the column is part of a row's key.
      EXPECT_EQ(1, run.status) << table << "." << column << ": " << describe({"diff", a, b}, run);
    }
  }
}

// The store, changed through the library after its backup: the same
// differences whichever form each side takes.
TEST_F(VaskDiffTest, EveryFormOfAStateAnswersAlike) {
  VASK_REQUIRE_ROOT("records the sample store and backs it up");
  vasktest::recordSampleStore();
  ASSERT_EQ(0, runVask({"backup"}).status);
  const std::string before = support_.path() + "/before.json";
  // The export has to be taken before the session below alters the store, as it stands for the
  // earlier state in the final loop.
  writeFile(before, runVask({"export"}).out);
  // vask backup kept the backup as generation 1; an older one beside it.
  const std::string generations = support_.storeDir() + "/generations";
  writeFile(generations + "/vask.db.20270101T000000Z", vasktest::readFileBytes(support_.dbPath()));
  const std::string copy = support_.path() + "/copy.db";
  writeFile(copy, vasktest::readFileBytes(support_.dbPath()));
  // Another user's copy: the super-user reads it from memory.
  ASSERT_EQ(0, ::chown(copy.c_str(), vasktest::kNobodyId, vasktest::kNobodyId));

  // All four forms must equal the store while nothing has changed, so that the differences found
  // later come from the library calls and not from the form.
  for (const std::string& side : {std::string("backup"), std::string("1"), before, copy}) {
    const Outcome same = diff({"store", side});
    EXPECT_EQ(0, same.status) << describe({"diff", "store", side}, same);
  }

  // The order matters: C3 has to exist before F is added to it, and F before its constraint. The
  // session is closed before the program is run again.
  vaskSession* s = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&s));
  ASSERT_VASK_OK(vaskAddCollection(s, "C3", "C3-main"));
  ASSERT_VASK_OK(vaskAddPayload(s, "C3", "F", "fam", "Fox", "5.0", "sig-f", nullptr, nullptr));
  ASSERT_VASK_OK(vaskSetInstallState(s, "C2", "E", VASK_STATE_INSTALLED));
  ASSERT_VASK_OK(vaskAddPayloadConstraint(s, "F", VASK_CONSTRAINT_CONFLICTS, "A"));
  ASSERT_VASK_OK(vaskCloseSession(s));
  const std::string after = support_.path() + "/after.json";
  writeFile(after, runVask({"export"}).out);

  // The answer for backup against store becomes the reference for every other pairing.
  const json expected = parsed(diff({"--json", "backup", "store"}))["differences"];
  // Each difference is cut down to its section and kind, such as "links changed", to check the
  // reference itself before it is used.
  const std::vector<std::string> sections = [&] {
    std::vector<std::string> names;
    for (const json& d : expected)
      names.push_back(d["section"].get<std::string>() + " " + d["change"].get<std::string>());
    return names;
  }();
  // Four calls give five differences, because adding payload F to C3 makes both a payload and a
  // link. The changed link is that of E in C2, which is listed before the new one in C3.
  EXPECT_EQ((std::vector<std::string>{"collections added", "payloads added", "links changed",
                                      "links added", "constraints added"}),
            sections)
      << expected.dump(1);
  // Four forms of the earlier state against two of the later make eight runs, and each must give
  // the same differences in full and in the same order.
  for (const std::string& a : {std::string("backup"), std::string("1"), before, copy}) {
    for (const std::string& b : {std::string("store"), after}) {
      const Outcome run = diff({"--json", a, b});
      EXPECT_EQ(1, run.status) << describe({"diff", a, b}, run);
      EXPECT_EQ(expected, parsed(run)["differences"]) << a << " against " << b;
    }
  }
}

}  // namespace
