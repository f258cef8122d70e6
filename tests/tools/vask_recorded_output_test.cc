// The read commands' output, byte for byte, against a recording: a store
// full of awkward values (controls, invalid UTF-8, NUL, bidi controls, wide
// characters, ties in every sort order) and an empty one, every listing and
// view in text and JSON. The recording was taken from the tool that held
// whole results in memory before printing; the tool that writes rows as the
// statements yield them must give the same bytes and exit statuses. It has
// changed since only where bidi controls, and in JSON DEL and C1 controls,
// came to be shown escaped.
//
// VASK_WRITE_RECORDING=1 rewrites the recording from the built program
// instead of comparing (review its diff before committing it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "tools/vask_process.h"
#include "vask/vask.h"

namespace {

using vasktest::Outcome;
using vasktest::runVask;

const std::string kRecording = VASK_SOURCE_DIR "/tests/tools/recorded/vask_outputs.txt";

// Texts that are hard to print, sort or align; each is used as every
// identifier, key and value in turn.
const std::vector<std::string> kValues = {
    "plain",
    "",
    "it's \"q\" \\ done",
    "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x93\xA6",
    "red\x1B[31m!",
    "a\nb\tc\r\x7F",
    "x\xC2\x9B"
    "2J",
    "bad\xFF\xC3(",
    std::string("nul\0inside", 10),
    "rtl\xE2\x80\xAE"
    "evil\xE2\x81\xA6",
    "a-long-identifier-that-widens-its-column-well-past-the-others",
    "Plain",
};

// Binds each value in turn as ?1 (and the next one as ?2, its index as ?3)
// and runs the statement once per value.
void insertEach(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql, -1, &statement, nullptr))
      << sql << ": " << sqlite3_errmsg(db);
  for (std::size_t i = 0; i < kValues.size(); ++i) {
    const std::string& value = kValues[i];
    const std::string& next = kValues[(i + 1) % kValues.size()];
    sqlite3_bind_text(statement, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, next.data(), static_cast<int>(next.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 3, static_cast<sqlite3_int64>(i));
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(statement)) << sql << " #" << i;
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
}

// The commands recorded, for the awkward store and then the empty one.
std::vector<std::vector<std::string>> commandsFor(bool awkward) {
  std::vector<std::vector<std::string>> commands = {
      {"collections"},
      {"payloads"},
      {"payloads", "--state", "installed"},
      {"payloads", "--state", "uninstalled"},
      {"payloads", "--state", "1"},
      {"payloads", "--state", "3"},
      {"upgrades"},
      {"export"},
      {"collection", "plain"},
      {"payload", "plain"},
      {"collection", "missing"},
      {"payload", "missing"},
  };
  if (awkward) {
    for (const std::string& value : kValues) {
      if (value.find('\0') != std::string::npos) continue;  // no argument can hold it
      commands.push_back({"collection", "--", value});
      commands.push_back({"payload", "--", value});
    }
    for (const char* domains : {"16,3", "3,3", "99", "0"}) {
      commands.push_back({"collection", "plain", "--domain", domains});
      commands.push_back({"payload", "plain", "--domain", domains});
    }
  }
  const std::size_t textCommands = commands.size();
  for (std::size_t i = 0; i < textCommands; ++i) {
    std::vector<std::string> json = commands[i];
    json.insert(json.begin() + 1, "--json");
    commands.push_back(json);
  }
  return commands;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class VaskRecordedOutputTest : public vasktest::PreparedStoreTest {
 protected:
  void SetUp() override {
    if (access(vasktest::kVask.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built";
  }

  // The store's schema made by the library; the rows written directly, so
  // that they hold what the library never would. Fixed times throughout.
  void fill(const std::string& dbPath, bool awkward) {
    vaskSession* s = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&s));
    ASSERT_VASK_OK(vaskCloseSession(s));
    vasktest::RawDb db(dbPath);
    ASSERT_TRUE(db.ok());
    // Only the rows the recording knows; later schema additions stay out.
    ASSERT_EQ(SQLITE_OK, db.exec("DELETE FROM pcd_meta WHERE key NOT IN ('schema_version', "
                                 "'schema_compatibility_version')"));
    if (!awkward) return;
    ASSERT_EQ(SQLITE_OK, db.exec("INSERT INTO pcd_meta (key, value) VALUES ('site', 'north')"));
    for (const char* sql : {
             "INSERT INTO tolm_collection (collectionID, collectionPayloadID, tsInstalled, "
             "tsModified) VALUES (?1, 'cp-' || ?1, 1797951845 + ?3 % 3, "
             "1798859045 - ?3)",
             "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
             "VALUES (?1, 'fam ' || ?1, ?1, '1.' || ?3, ?2)",
             "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
             "tsInstalled) VALUES (?1, ?1, ?3 % 4, "
             "CASE WHEN ?3 % 5 = 4 THEN NULL ELSE 1797951845 + ?3 % 2 END)",
             "INSERT OR IGNORE INTO tolm_collection_payload (collectionID, payloadID, "
             "installState, tsInstalled) VALUES ('plain', ?1, (?3 + 2) % 4, "
             "1797951845 + ?3)",
             "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES "
             "(?1, ?2, ?3 % 3)",
             "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES "
             "(?2, ?1, 7)",
             "INSERT INTO collection_data (collectionID, domain, key, value) VALUES ('plain', CASE "
             "?3 % 6 WHEN 0 THEN '0' WHEN 1 "
             "THEN '3' WHEN 2 THEN '15' WHEN 3 THEN '16' WHEN 4 THEN '007' ELSE 'x' END, ?1, "
             "CASE WHEN ?3 % 4 = 1 THEN NULL ELSE ?2 END)",
             "INSERT INTO collection_data (collectionID, domain, key, value) VALUES (?1, '0', ?2, "
             "?1)",
             "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('plain', CASE ?3 % "
             "6 WHEN 0 THEN '16' WHEN 1 "
             "THEN '3' WHEN 2 THEN '0' WHEN 3 THEN '3' WHEN 4 THEN '-1' ELSE '99' END, ?1, "
             "CASE WHEN ?3 % 3 = 1 THEN NULL ELSE ?2 END)",
             "INSERT INTO payload_data (payloadID, domain, key, value) VALUES (?1, '0', ?1, ?2)",
             "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) SELECT ?1, ?2 "
             "WHERE ?3 % 2 = 0",
         }) {
      insertEach(db.handle(), sql);
      if (HasFatalFailure()) return;
    }
    // A payload in no collection: listed by export only.
    ASSERT_EQ(SQLITE_OK, db.exec("INSERT INTO tolm_payload (payloadID, productFamily, productName, "
                                 "version, signature) VALUES ('orphan', 'f', 'n', '0', 's')"));
  }

  // What every command printed to standard output, and its exit status.
  std::string record(const std::string& dbPath, bool awkward) {
    std::string text;
    for (const std::vector<std::string>& args : commandsFor(awkward)) {
      Outcome run = runVask(args);
      text += "$ vask";
      for (const std::string& a : args) text += " " + a;
      text += "\n[exit " + std::to_string(run.status) + "]\n";
      text += replaceAll(run.out, dbPath, "<store>");
      text += "[end]\n";
    }
    return text;
  }
};

TEST_F(VaskRecordedOutputTest, EveryViewPrintsTheRecordedBytes) {
  fill(support_.dbPath(), true);
  if (HasFatalFailure()) return;
  std::string text = "== a store of awkward values\n" + record(support_.dbPath(), true);
  {
    vasktest::TempSupportDir empty;
    ASSERT_TRUE(empty.prepareStoreFolder());
    fill(empty.dbPath(), false);
    if (HasFatalFailure()) return;
    text += "== an empty store\n" + record(empty.dbPath(), false);
  }

  const char* write = std::getenv("VASK_WRITE_RECORDING");
  if (write != nullptr && std::string(write) == "1") {
    std::ofstream(kRecording, std::ios::binary | std::ios::trunc) << text;
    GTEST_SKIP() << "recording written to " << kRecording;
  }
  std::ifstream in(kRecording, std::ios::binary);
  ASSERT_TRUE(in) << "no recording at " << kRecording;
  std::stringstream recorded;
  recorded << in.rdbuf();
  const std::string expected = recorded.str();
  if (expected == text) return;
  // Name the first command whose output differs, not a megabyte diff.
  std::size_t at = 0;
  while (at < expected.size() && at < text.size() && expected[at] == text[at]) ++at;
  const std::size_t command = text.rfind("$ vask", at);
  ADD_FAILURE() << "the output differs from the recording at byte " << at << ", in:\n"
                << text.substr(command == std::string::npos ? 0 : command, 2000)
                << "\n--- recorded there:\n"
                << expected.substr(command == std::string::npos ? 0 : command, 2000);
}

}  // namespace
