// vask export, run as a process: every row of every table of the store in
// one document, read back against the file itself, and the file left as it
// was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/as_user.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/folder_names.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/schema_facts.h"
#include "support/temp_support_dir.h"
#include "tools/sample_store.h"
#include "tools/vask_process.h"
#include "vask/store_layout.h"
#include "vask/vask.h"

namespace {

using nlohmann::json;
using vasktest::describe;
using vasktest::Outcome;
using vasktest::parsed;
using vasktest::runVask;

// A list of the document and the table it holds: one field for each of the
// table's columns, named as the column unless renamed here. The columns are
// the schema's own, so a column the export leaves out fails the tests.
struct TableList {
  using Renames = std::vector<std::pair<const char*, const char*>>;  // column, field
  TableList(const char* listName, const char* tableName, Renames renames, const char* domain)
      : list(listName), table(tableName), renamed(std::move(renames)), domainColumn(domain) {}

  const char* list;
  const char* table;
  Renames renamed;
  const char* domainColumn;  // given as a number when it holds one; null for none
  std::string sql;           // every column, in the table's order
  std::vector<std::string> fields;
  int domainIndex = -1;
};

std::vector<TableList> tableLists() {
  std::vector<TableList> lists = {
      {"pcd_meta", "pcd_meta", {}, nullptr},
      {"collections", "tolm_collection", {}, nullptr},
      {"payloads", "tolm_payload", {}, nullptr},
      {"links", "tolm_collection_payload", {{"tsInstalled", "tsChanged"}}, nullptr},
      {"constraints", "tolm_payload_constraint", {{"constraintType", "type"}}, nullptr},
      {"collectionData", "collection_data", {}, "domain"},
      {"payloadData", "payload_data", {}, "domain"},
      {"upgrades",
       "upgraded_payloads",
       {{"payloadIDOriginal", "superseded"}, {"payloadIDUpgraded", "replacedBy"}},
       nullptr},
  };
  for (TableList& list : lists) {
    const std::string prefix = std::string(list.table) + ".";
    std::string columns;
    for (const std::string& qualified : vasktest::newestSchema().columns) {
      if (qualified.rfind(prefix, 0) != 0) continue;
      const std::string column = qualified.substr(prefix.size());
      columns += (columns.empty() ? "" : ", ") + column;
      std::string field = column;
      for (const auto& rename : list.renamed) {
        if (column == rename.first) field = rename.second;
      }
      if (list.domainColumn != nullptr && column == list.domainColumn) {
        list.domainIndex = static_cast<int>(list.fields.size());
      }
      list.fields.push_back(field);
    }
    list.sql = "SELECT " + columns + " FROM " + list.table;
  }
  return lists;
}

const std::vector<TableList> kTables = tableLists();

// Builds the JSON value expected for one stored value: NULL becomes null, an integer a number, and
// the rest a string, unless it is a domain written as a plain decimal number.
json cell(sqlite3_stmt* statement, int column, bool domain) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return sqlite3_column_int64(statement, column);
    default: {
      // The byte count is passed along so that text with a NUL inside is kept whole.
      std::string text(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
      // Only a number in its shortest decimal form is turned into one, so that no stored text
      // loses its spelling: '16' becomes 16 and '0' becomes 0, while '007', 'x' and the empty text
      // stay strings.
      if (domain && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
          (text == "0" || text[0] != '0')) {
        return std::stoll(text);
      }
      return text;
    }
  }
}

// The table's rows as the document should hold them, sorted.
std::vector<json> tableRows(const std::string& dbPath, const TableList& table) {
  vasktest::RawDb db(dbPath, true);
  sqlite3_stmt* statement = nullptr;
  std::vector<json> rows;
  if (sqlite3_prepare_v2(db.handle(), table.sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db.handle());
    return rows;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    json row = json::array();
    for (int c = 0; c < static_cast<int>(table.fields.size()); ++c) {
      row.push_back(cell(statement, c, c == table.domainIndex));
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The document's list projected on the table's fields, sorted.
std::vector<json> listRows(const json& document, const TableList& table) {
  std::vector<json> rows;
  for (const json& item : document.at(table.list)) {
    json row = json::array();
    for (const std::string& field : table.fields) {
      EXPECT_TRUE(item.contains(field)) << table.list << " lacks " << field << ": " << item;
      row.push_back(item.value(field, json()));
    }
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so even a symbolic link that points nowhere counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

// A new, empty store made by the library in a support folder of its own
// (VASK_SUPPORT_DIR points there while `folder` lives).
::testing::AssertionResult makeEmptyStore(const vasktest::TempSupportDir& folder) {
  if (!folder.prepareStoreFolder()) return ::testing::AssertionFailure() << "no store folder";
  // Opening a session is what creates the store. It is closed again at once, so that the caller
  // can change the file directly with no session open on it. Errors are returned as a result,
  // which lets the caller's ASSERT_TRUE stop the test and show the code.
  vaskSession* s = nullptr;
  const int opened = vaskOpenSession(&s);
  if (opened != VASK_OK) return ::testing::AssertionFailure() << "open: " << opened;
  const int closed = vaskCloseSession(s);
  if (closed != VASK_OK) return ::testing::AssertionFailure() << "close: " << closed;
  return ::testing::AssertionSuccess();
}

class VaskExportTest : public vasktest::PreparedStoreTest {
 protected:
  void SetUp() override {
    if (access(vasktest::kVask.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built";
  }

  // The library's own records, then rows it never writes: other constraint
  // types, data in any domain, a link without a time, more pcd_meta.
  void seed() {
    vasktest::recordSampleStore();
    if (HasFatalFailure()) return;

    vasktest::RawDb db(support_.dbPath());
    ASSERT_EQ(SQLITE_OK,
              db.exec("INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) "
                      "VALUES ('E', 'Z', 7);"
                      "UPDATE tolm_collection_payload SET tsInstalled = NULL WHERE payloadID = 'E';"
                      "UPDATE tolm_collection_payload SET installState = 3 WHERE payloadID = 'A';"
                      "INSERT INTO collection_data (collectionID, domain, key, value) VALUES "
                      "('C1', '0', 'owner', 'ops');"
                      "INSERT INTO collection_data (collectionID, domain, key, value) VALUES "
                      "('C1', '3', 'note', NULL);"
                      "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('D', '0', "
                      "'path', '/opt/d');"
                      "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('D', '16', "
                      "'far', 'away');"
                      "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('D', '99', "
                      "'none', NULL);"
                      "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('D', 'x', "
                      "'odd', 'domain');"
                      "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('D', "
                      "'007', 'padded', 'domain');"
                      "INSERT INTO pcd_meta (key, value) VALUES ('site', 'north');"))
        << sqlite3_errmsg(db.handle());
  }
};

TEST_F(VaskExportTest, HoldsEveryRowOfEveryTableAndLeavesTheFileAsItWas) {
  seed();
  if (HasFatalFailure()) return;
  const std::string before = vasktest::readFileBytes(support_.dbPath());

  Outcome run = runVask({"export"});
  ASSERT_EQ(0, run.status) << describe({"export"}, run);
  json document = parsed(run);
  EXPECT_EQ("vask-export", document.at("format"));
  EXPECT_EQ(1, document.at("version"));
  EXPECT_EQ(support_.dbPath(), document.at("store").at("path"));
  std::set<std::string> listed;
  for (const TableList& table : kTables) {
    listed.insert(table.table);
    EXPECT_FALSE(table.fields.empty()) << table.table;
    EXPECT_EQ(tableRows(support_.dbPath(), table), listRows(document, table)) << table.list;
  }
  EXPECT_EQ(std::set<std::string>(std::begin(kVaskiStoreTables), std::end(kVaskiStoreTables)),
            listed)
      << "a table of the store has no list in the export";
  // The words beside the numbers.
  for (const json& link : document.at("links")) {
    const json& id = link.at("payloadID");
    const json state = id == "A" ? "unknown" : id == "E" ? "uninstalled" : "installed";
    EXPECT_EQ(state, link.at("state")) << link;
    EXPECT_EQ(id == "E", link.at("changed").is_null()) << link;
  }
  for (const json& c : document.at("constraints")) {
    const json expected = c.at("type") == 0   ? "conflicts"
                          : c.at("type") == 1 ? "upgrades"
                          : c.at("type") == 2 ? "requires"
                                              : "unknown";
    EXPECT_EQ(expected, c.at("kind")) << c;
  }
  // The text is the library's canonical layout of the same document.
  EXPECT_EQ(vasktest::canonicalJson(run.out), run.out);
  EXPECT_EQ(run.out, runVask({"export", "--json"}).out);

  // The super-user's store reads the same for an ordinary user.
  const std::string expectedOut = run.out;
  if (vasktest::runningAsRoot()) {
    EXPECT_EQ(0, vasktest::runInChild(
                     [&expectedOut] {
                       Outcome asUser = runVask({"export"});
                       if (asUser.status == 0 && asUser.out == expectedOut) return 0;
                       std::cerr << describe({"export"}, asUser);
                       return 1;
                     },
                     vasktest::RunAs::kNobody, {vasktest::kVask}))
        << "an ordinary user exports the same document";
  }
  EXPECT_EQ(before, vasktest::readFileBytes(support_.dbPath()));
  EXPECT_FALSE(exists(support_.dbPath() + "-journal"));
  EXPECT_FALSE(exists(support_.backupDir()));
}

TEST_F(VaskExportTest, EmptyStoreGivesEmptyLists) {
  vaskSession* s = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&s));
  ASSERT_VASK_OK(vaskCloseSession(s));
  Outcome run = runVask({"export"});
  ASSERT_EQ(0, run.status) << describe({"export"}, run);
  json document = parsed(run);
  for (const TableList& table : kTables) {
    if (std::string(table.list) == "pcd_meta") continue;
    EXPECT_EQ(json::array(), document.at(table.list)) << table.list;
  }
  EXPECT_EQ(vasktest::newestSchema().metaRows.size(), document.at("pcd_meta").size());
}

TEST_F(VaskExportTest, AwkwardIdentifiersReadBackInEveryField) {
  struct Case {
    const char* name;
    std::string stored;
    std::string exported;  // as it reads back from the JSON
  } cases[] = {
      {"quotes and backslash", "it's \"q\" \\ done", "it's \"q\" \\ done"},
      {"UTF-8", "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x93\xA6",
       "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x93\xA6"},
      {"control characters", "a\nb\tc\r\x1B[31m\x7F\x01", "a\nb\tc\r\x1B[31m\x7F\x01"},
      {"embedded NUL", std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"not UTF-8", "bad\xFF\xC3(", "bad\xEF\xBF\xBD\xEF\xBF\xBD("},
  };
  // Every text field of the document, by list.
  const std::vector<std::pair<const char*, std::vector<const char*>>> fields = {
      {"collections", {"collectionID", "collectionPayloadID"}},
      {"payloads", {"payloadID", "productFamily", "productName", "version", "signature"}},
      {"links", {"collectionID", "payloadID"}},
      {"constraints", {"payloadID", "payloadIDb"}},
      {"collectionData", {"collectionID", "key", "value"}},
      {"payloadData", {"payloadID", "key", "value"}},
      {"upgrades", {"superseded", "replacedBy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vasktest::TempSupportDir fresh;
    ASSERT_TRUE(makeEmptyStore(fresh));
    {
      // Bound as text, every byte kept.
      vasktest::RawDb db(fresh.dbPath());
      for (const char* sql :
           {"INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
            "VALUES (?1, ?1, ?1, ?1, ?1)",
            "INSERT INTO tolm_collection (collectionID, collectionPayloadID, tsInstalled, "
            "tsModified) VALUES (?1, ?1, 1, 2)",
            "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
            "tsInstalled) VALUES (?1, ?1, 2, 3)",
            "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES "
            "(?1, ?1, 0)",
            "INSERT INTO collection_data (collectionID, domain, key, value) VALUES (?1, '0', ?1, "
            "?1)",
            "INSERT INTO payload_data (payloadID, domain, key, value) VALUES (?1, '0', ?1, ?1)",
            "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES (?1, "
            "?1)"}) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db.handle(), sql, -1, &statement, nullptr))
            << sql << ": " << sqlite3_errmsg(db.handle());
        sqlite3_bind_text(statement, 1, c.stored.data(), static_cast<int>(c.stored.size()),
                          SQLITE_TRANSIENT);
        EXPECT_EQ(SQLITE_DONE, sqlite3_step(statement)) << sql;
        sqlite3_finalize(statement);
      }
    }
    const std::string before = vasktest::readFileBytes(fresh.dbPath());
    Outcome run = runVask({"export"});
    ASSERT_EQ(0, run.status) << describe({"export"}, run);
    json document = parsed(run);
    for (const auto& [list, names] : fields) {
      ASSERT_EQ(1u, document.at(list).size()) << list;
      for (const char* name : names) {
        EXPECT_EQ(c.exported, document.at(list).at(0).at(name)) << list << "." << name;
      }
    }
    EXPECT_EQ(before, vasktest::readFileBytes(fresh.dbPath()));
  }
}

// Overwrites the pages of the upgrade record (table and key index) with
// bytes that are no b-tree page, so that reading it fails: it is the last
// list the export writes.
void breakUpgradeRecord(const std::string& dbPath) {
  std::vector<long> roots;
  long pageSize = 0;
  {
    // The block closes the connection before the file is overwritten underneath it.
    vasktest::RawDb db(dbPath, true);
    ASSERT_TRUE(db.ok());
    pageSize = std::stol(db.scalar("PRAGMA page_size"));
    // tbl_name matches the table and its indexes alike, and entries without pages of their own
    // have no positive rootpage.
    for (const auto& root : db.column("SELECT rootpage FROM sqlite_master WHERE tbl_name = "
                                      "'upgraded_payloads' AND rootpage > 0")) {
      roots.push_back(std::stol(root.value_or("0")));
    }
  }
  ASSERT_FALSE(roots.empty());
  // Opening for both reading and writing keeps the contents; with out alone the file would be cut
  // to nothing.
  std::fstream file(dbPath, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open());
  const std::string garbage(static_cast<std::size_t>(pageSize), '\xFF');
  for (long root : roots) {
    // SQLite counts pages from 1: with a page size of 4096, page 5 starts at byte 16384. Page 1,
    // with the file header and the schema, is left intact, so the store can still be opened and
    // the failure comes only when the record is read.
    file.seekp((root - 1) * pageSize);
    file.write(garbage.data(), pageSize);
  }
  ASSERT_TRUE(file.good());
}

TEST_F(VaskExportTest, AFailureAfterRowsWentOutIsNeverASuccess) {
  struct Case {
    const char* name;
    int payloads;      // rows written before the failing list
    bool rowsWentOut;  // whether the document had begun to go out
  } cases[] = {
      {"before anything went out", 1, false},
      {"in the middle of the document", 4000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vasktest::TempSupportDir fresh;
    ASSERT_TRUE(makeEmptyStore(fresh));
    {
      vasktest::RawDb db(fresh.dbPath());
      ASSERT_EQ(
          SQLITE_OK,
          db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(c.payloads) +
                  ") INSERT INTO tolm_payload (payloadID, productFamily, productName, version, "
                  "signature) SELECT 'payload-' || i, 'family', 'name', "
                  "'1.0', 'signature' FROM n"));
    }
    breakUpgradeRecord(fresh.dbPath());
    if (HasFatalFailure()) return;

    Outcome run = runVask({"export", "--json"});
    EXPECT_NE(0, run.status) << describe({"export", "--json"}, run);
    if (c.rowsWentOut) {
      // What went out is the document's beginning, and is said to be cut.
      EXPECT_EQ(0u, run.out.rfind("{\n  \"format\": \"vask-export\"", 0)) << run.out.substr(0, 200);
      EXPECT_NE(std::string::npos, run.out.find("payload-" + std::to_string(c.payloads)));
      EXPECT_TRUE(json::parse(run.out, nullptr, false).is_discarded());
      EXPECT_NE(std::string::npos, run.err.find("the output above is incomplete")) << run.err;
    } else {
      // Nothing but the failure, as a document of its own.
      json document = parsed(run);
      EXPECT_EQ(run.status, document.at("error").at("exitStatus")) << run.out;
      EXPECT_EQ(std::string::npos, run.err.find("incomplete")) << run.err;
    }
  }
}

// Output that cannot be written (a full disk) fails the command, however
// far it got.
TEST_F(VaskExportTest, AnAnswerThatCannotBeWrittenIsAFailure) {
  vaskSession* s = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&s));
  ASSERT_VASK_OK(vaskCloseSession(s));
  {
    vasktest::RawDb db(support_.dbPath());
    ASSERT_EQ(SQLITE_OK,
              db.exec("INSERT INTO tolm_collection (collectionID, collectionPayloadID, "
                      "tsInstalled, tsModified) VALUES ('C', 'payload-1', 1, 1);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                      "4000) INSERT INTO tolm_payload (payloadID, productFamily, productName, "
                      "version, signature) SELECT 'payload-' || i, 'family', 'name', "
                      "'1.0', 'signature' FROM n;"
                      "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
                      "tsInstalled) SELECT 'C', payloadID, 2, 1 FROM "
                      "tolm_payload;"));
  }
  for (const std::string command :
       {"export", "payloads", "payloads --json", "collections", "collection C"}) {
    Outcome run = vasktest::runProgram(
        "/bin/sh", {"-c", "exec \"$0\" " + command + " > /dev/full", vasktest::kVask});
    EXPECT_EQ(1, run.status) << command << ": " << run.err;
    EXPECT_NE(std::string::npos,
              run.err.find("vask: cannot write the output: " + std::string(std::strerror(ENOSPC))))
        << run.err;
  }
}

// ---- The answer goes out after the read -----------------------------------

// A store of `payloads` payloads in one collection, with data for each,
// their names `nameLength` characters long: an export of 4000 passes the
// memory a command's answer is kept in.
::testing::AssertionResult fillStore(const vasktest::TempSupportDir& folder, int payloads,
                                     int nameLength = 4) {
  if (!makeEmptyStore(folder)) return ::testing::AssertionFailure() << "no store";
  vasktest::RawDb db(folder.dbPath());
  const std::string n = std::to_string(payloads);
  const int rc = db.exec(
      "INSERT INTO tolm_collection (collectionID, collectionPayloadID, tsInstalled, tsModified) "
      "VALUES ('C', 'payload-1', 1, 1);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      n +
      ") INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
      "SELECT 'payload-' || i, 'family', substr('name' || "
      "replace(hex(zeroblob(" +
      std::to_string(nameLength) + ")), '0', 'n'), 1, " + std::to_string(nameLength) +
      "), '1.0', 'signature' FROM n;"
      "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, tsInstalled) "
      "SELECT 'C', payloadID, 2, 1 FROM tolm_payload;"
      "INSERT INTO payload_data (payloadID, domain, key, value) "
      "SELECT payloadID, '0', 'path', '/opt/' || payloadID FROM tolm_payload;");
  if (rc != SQLITE_OK) return ::testing::AssertionFailure() << "rows: " << rc;
  return ::testing::AssertionSuccess();
}

// Reading commands with long answers.
const std::vector<std::vector<std::string>> kReadingCommands = {{"payloads"},
                                                                {"payloads", "--json"},
                                                                {"collection", "C"},
                                                                {"collection", "--json", "C"},
                                                                {"export"}};

// vask started with its standard output the write end of a pipe of one
// page that nobody reads yet.
struct UnreadOutput {
  explicit UnreadOutput(const std::vector<std::string>& args) {
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    child = std::make_unique<vasktest::Child>([&] {
      ::dup2(ends[1], STDOUT_FILENO);
      std::vector<char*> argv{const_cast<char*>("vask")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(vasktest::kVask.c_str(), argv.data());
      return 127;
    });
    ::close(ends[1]);
    ends[1] = -1;
  }
  ~UnreadOutput() {
    for (int fd : ends) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Waits until output comes or the program has ended; true when it came.
  // Output longer than the pipe and the program's buffers then keeps the
  // program waiting to write it out.
  bool writing() {
    for (;;) {
      int held = 0;
      if (::ioctl(ends[0], FIONREAD, &held) == 0 && held > 0) return true;
      if (!child->running()) return false;
      ::usleep(1000);
    }
  }

  std::string drain() {
    std::string text;
    char block[4096];
    for (ssize_t n; (n = ::read(ends[0], block, sizeof block)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(block, static_cast<std::size_t>(n));
    }
    return text;
  }

  int ends[2] = {-1, -1};
  std::unique_ptr<vasktest::Child> child;
};

// A reader of the output that does not read (a pager left open, a pipe
// nobody drains) must not hold the store: an installer's write commits
// at once while the program waits on its output, and the answer is the
// snapshot from before the write.
TEST_F(VaskExportTest, AReaderThatPausesHoldsNoLockOnTheStore) {
  ASSERT_TRUE(fillStore(support_, 3000, 300));
  for (const std::vector<std::string>& args : kReadingCommands) {
    const std::string shown = describe(args, Outcome{});
    SCOPED_TRACE(shown.substr(0, shown.find('\n')));
    const Outcome alone = runVask(args);
    ASSERT_GT(alone.out.size(), 128u << 10) << "too short an answer to keep the program waiting";

    UnreadOutput reader(args);
    ASSERT_TRUE(reader.child && reader.child->started());
    ASSERT_TRUE(reader.writing()) << "the program ended without output";

    vaskSession* writer = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&writer));
    EXPECT_VASK_OK(vaskAddCollection(writer, "written-meanwhile", "payload-1"));
    EXPECT_VASK_OK(vaskSessionCommit(writer));
    EXPECT_VASK_OK(vaskCloseSession(writer));

    EXPECT_EQ(alone.out, reader.drain());
    EXPECT_EQ(alone.status, reader.child->exitStatus());

    vaskSession* undo = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&undo));
    EXPECT_VASK_OK(vaskRemoveCollection(undo, "written-meanwhile"));
    EXPECT_VASK_OK(vaskCloseSession(undo));
  }
}

// Runs vask with TMPDIR set to folder; with its output into the file
// `into` when one is named (what it wrote is then read back as out).
Outcome runWithTemporaryFolder(const std::string& folder, const std::vector<std::string>& args,
                               const std::string& into = "") {
  std::string command = "TMPDIR=\"$1\" exec \"$0\"";
  std::vector<std::string> shArgs{"-c", "", vasktest::kVask, folder};
  for (std::size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 2) + "\"";
  if (!into.empty()) command += " > '" + into + "'";
  shArgs[1] = command;
  shArgs.insert(shArgs.end(), args.begin(), args.end());
  Outcome run = vasktest::runProgram("/bin/sh", shArgs);
  if (!into.empty()) {
    run.out = vasktest::readFileBytes(into);
  }
  return run;
}

// An answer longer than the memory it is kept in goes through a file
// without a name in the temporary folder: the same bytes, nothing left.
TEST_F(VaskExportTest, ALongAnswerIsKeptInTheTemporaryFolderAndLeavesNothing) {
  // Names of 300 characters: the listing's rows too pass the memory; one
  // short name, padded to the width of the others.
  ASSERT_TRUE(fillStore(support_, 4000, 300));
  {
    vasktest::RawDb db(support_.dbPath());
    ASSERT_EQ(
        SQLITE_OK,
        db.exec("UPDATE tolm_payload SET productName = 'name' WHERE payloadID = 'payload-7'"));
  }
  const std::string folder = support_.path() + "/tmp";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export"}, std::vector<std::string>{"payloads"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome run = runWithTemporaryFolder(folder, args);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_GT(run.out.size(), std::size_t{1} << 20) << "the answer stayed in memory";
    EXPECT_TRUE(vasktest::namesIn(folder).empty());
    // Into a regular file, which nothing reads that could pause, the answer
    // goes at once: the same bytes.
    const std::string file = support_.path() + "/answer";
    const Outcome intoFile = runWithTemporaryFolder(folder, args, file);
    EXPECT_EQ(0, intoFile.status) << intoFile.err;
    EXPECT_TRUE(run.out == intoFile.out) << "the answer differs in a file";
    ::unlink(file.c_str());
    if (args[0] == "export") {
      EXPECT_FALSE(json::parse(run.out, nullptr, false).is_discarded());
      continue;
    }
    // Every row under the heading, each as long as the others.
    EXPECT_EQ(0u, run.out.find("PAYLOAD       FAMILY  NAME  ")) << run.out.substr(0, 300);
    std::size_t lines = 0;
    const std::size_t width = run.out.find('\n');
    for (std::size_t at = 0; at < run.out.size(); at += width + 1, ++lines) {
      ASSERT_EQ(width, run.out.find('\n', at) - at) << run.out.substr(at, 300);
    }
    EXPECT_EQ(4001u, lines);
    EXPECT_NE(std::string::npos, run.out.find("\npayload-7     family  name  "));
  }
}

// A temporary folder that cannot take the answer fails the command and is
// named: one that does not exist, and (for the super-user, on a small file
// system of its own) one that is full; an answer into a file on that full
// file system says why it could not be written.
TEST_F(VaskExportTest, ATemporaryFolderThatCannotHoldTheAnswerIsNamed) {
  ASSERT_TRUE(fillStore(support_, 4000));
  const std::string missing = support_.path() + "/no-such-folder";
  const Outcome run = runWithTemporaryFolder(missing, {"export"});
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("cannot hold the output in the temporary folder " +
                                            missing + " (" + std::strerror(ENOENT) + ")"))
      << run.err;

  VASK_REQUIRE_ROOT("mounts a small private file system");
  const std::string full = support_.path() + "/full";
  ASSERT_EQ(0, ::mkdir(full.c_str(), 0700));
  const int status = vasktest::runInChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("vask-full", full.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
      return 77;
    }
    const Outcome inFull = runWithTemporaryFolder(full, {"export"});
    const bool named =
        inFull.err.find("cannot hold the output: the temporary folder " + full + " is full (" +
                        std::strerror(ENOSPC) + ")") != std::string::npos;
    // The answer into a file on the full file system: the write says why.
    const Outcome intoFull = runWithTemporaryFolder(support_.path(), {"export"}, full + "/answer");
    const bool told = intoFull.err.find("vask: cannot write the output: " +
                                        std::string(std::strerror(ENOSPC))) != std::string::npos;
    if (inFull.status != 1 || !named || intoFull.status != 1 || !told) {
      std::fprintf(stderr, "%s%s", inFull.err.c_str(), intoFull.err.c_str());
      return 1;
    }
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "no private file system";
  EXPECT_EQ(0, status);
}

}  // namespace

// The schema installed with the tool, read by a real validator: it takes
// real exports and refuses each way of parting from them, so that an
// export and its schema cannot drift apart unseen.
TEST_F(VaskExportTest, TheSchemaAcceptsRealExportsAndRefusesEveryOtherShape) {
  const std::string python = "/usr/bin/python3";
  if (vasktest::runProgram(python, {"-c", "import jsonschema"}).status != 0) {
    GTEST_SKIP() << "python3-jsonschema is not installed (Debian package python3-jsonschema)";
  }
  seed();
  if (HasFatalFailure()) return;
  const std::string schemaPath = VASK_SOURCE_DIR "/doc/schema/vask-export.schema.json";
  const json schema = json::parse(vasktest::readFileBytes(schemaPath));
  const Outcome run = runVask({"export"});
  ASSERT_EQ(0, run.status) << describe({"export"}, run);
  const json real = parsed(run);
  EXPECT_EQ(real.at("version"), schema.at("properties").at("version").at("const"));

  const struct {
    const char* what;
    void (*change)(json&);
  } kShapes[] = {
      {"the real export", [](json&) {}},
      {"a field the schema does not know", [](json& d) { d["payloads"][0]["extra"] = 1; }},
      {"a data entry with a field more", [](json& d) { d["payloadData"][0]["extra"] = 1; }},
      {"another version", [](json& d) { d["version"] = 2; }},
      {"a state as text", [](json& d) { d["links"][0]["installState"] = "2"; }},
      {"a list missing", [](json& d) { d.erase("upgrades"); }},
      {"a time as text", [](json& d) { d["collections"][0]["tsInstalled"] = "1797951845"; }},
      {"a constraint without its kind", [](json& d) { d["constraints"][0].erase("kind"); }},
  };
  std::vector<std::string> args = {
      "-c",
      "import json, sys, jsonschema\n"
      "v = jsonschema.Draft202012Validator(json.load(open(sys.argv[1])))\n"
      "for path in sys.argv[2:]:\n"
      "    errors = list(v.iter_errors(json.load(open(path))))\n"
      "    print('valid' if not errors else 'invalid')\n",
      schemaPath};
  for (std::size_t i = 0; i < std::size(kShapes); ++i) {
    json shape = real;
    kShapes[i].change(shape);
    const std::string path = support_.path() + "/shape" + std::to_string(i) + ".json";
    vasktest::writeFile(path, shape.dump());
    args.push_back(path);
  }
  const vasktest::ProgramRun validated = vasktest::runProgram(python, args);
  ASSERT_EQ(0, validated.status) << validated.out << validated.err;
  std::istringstream verdicts(validated.out);
  for (const auto& shape : kShapes) {
    std::string verdict;
    std::getline(verdicts, verdict);
    EXPECT_EQ(&shape == &kShapes[0] ? "valid" : "invalid", verdict) << shape.what;
  }
}
