/*
 * Checks the store against a set of rules and reports each breach as a finding, with
 * slower-but-correct conditions and kept copies as notes. runCheck picks the database to read,
 * either a read session or, when the super-user meets a hot journal, an in-memory image of the
 * file, and hands it to Checker. Checker first asks which tables exist and then runs the rules
 * those tables allow. Checks of the files around the store follow and append to the same two
 * lists. The lists are then recorded for the super-user, printed as JSON or text, and turned into
 * the exit code.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/store_layout.h>
#include <vask/vask.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iostream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "file_descriptor.h"
#include "vask_cli/check_record.h"
#include "vask_cli/commands.h"
#include "vask_cli/database_image.h"
#include "vask_cli/folder_files.h"
#include "vask_cli/foreign_objects.h"
#include "vask_cli/lookup_indexes.h"
#include "vask_cli/output.h"
#include "vask_cli/read_session.h"
#include "vask_cli/replaced_copies.h"
#include "vask_cli/restore_files.h"
#include "vask_cli/results.h"
#include "vask_cli/sections.h"
#include "vask_cli/statement.h"
#include "vask_cli/store_damage.h"
#include "vask_cli/store_file.h"
#include "vask_cli/store_files.h"
#include "vask_cli/store_folder.h"

namespace vaskcli {

namespace {

const char* const kMetaKeys[] = {"schema_version", "schema_compatibility_version"};

// One breach or note in both output forms. detail must carry a string under "rule", because
// runCheck counts the findings by it when it writes the check record.
struct Finding {
  Json detail;       // {"rule": ..., identifiers ...}
  std::string text;  // one line for a human, identifiers escaped
};

// NULL is shown bare and a text in quotes, so a column holding the word NULL reads "NULL" with its
// quotes and an empty text reads "".
std::string quoted(const std::optional<std::string>& text) {
  return text ? "\"" + escapeText(*text) + "\"" : std::string("NULL");
}

Json jsonOrNull(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// SQL with texts quoted by SQLite's own printf ('%Q').
std::string sql(const char* format, ...) {
  // The callers choose the conversion by place: %Q makes a quoted SQL literal, %w doubles the
  // double quotes inside a quoted identifier, and %s inserts text unchanged. %s is therefore fit
  // only for names fixed in this code, as in linksWithout.
  va_list args;
  va_start(args, format);
  char* text = sqlite3_vmprintf(format, args);
  va_end(args);
  if (text == nullptr) throw Failure("cannot check the store", VASK_ERR_NO_MEMORY);
  std::string out(text);
  // The text comes from SQLite's allocator and must go back to it. It is copied into a std::string
  // first, since it is gone after this call.
  sqlite3_free(text);
  return out;
}

const ReadOpening kCheckOpening = {"cannot check the store", "cannot open the store", true,
                                   "cannot check the store"};

// Runs the rules over one open connection, which it borrows and does not close. Call run() once
// and takeNotes() after it: both move their list out, and the notes are filled by the last step of
// run().
class Checker {
 public:
  explicit Checker(sqlite3* db) : db_(db) {}

  std::vector<Finding> run() {
    integrity();
    // The tables found here decide which rules run. A query that names a missing table would fail
    // with an ordinary SQL error, which rows() throws, and that would end the whole check instead
    // of leaving the table-missing finding to speak for it.
    std::set<std::string> present = tables();
    nullIdentifiers(present);
    foreignKeys(present);
    if (present.count("tolm_collection_payload") && present.count("tolm_collection")) {
      linksWithout("tolm_collection", "collectionID", "link-without-collection", "collection");
    }
    if (present.count("tolm_collection_payload") && present.count("tolm_payload")) {
      linksWithout("tolm_payload", "payloadID", "link-without-payload", "payload");
      payloadsWithoutLink();
    }
    if (present.count("upgraded_payloads") && present.count("tolm_payload")) upgrades();
    if (present.count("tolm_payload_constraint") && present.count("tolm_collection_payload")) {
      conflicts();
    }
    if (present.count("pcd_meta")) meta();
    foreign();
    lookupIndexNotes(present);
    return std::move(findings_);
  }

  // Not findings: a store without a look-up index answers the same, only
  // slower, and `vask optimize` adds it.
  std::vector<Finding> takeNotes() { return std::move(notes_); }

 private:
  // Rows of a statement; a damaged file comes back as *damaged, any other
  // failure is thrown.
  std::vector<Row> rows(const std::string& statement, bool* damaged) {
    int code = SQLITE_OK;
    std::vector<Row> result = selectRows(db_, statement, &code);
    *damaged = isDamage(code);
    // Only damage lets the check go on. Being busy, out of memory or refused access says nothing
    // about the store's soundness, so it ends the command rather than appearing as a finding.
    if (code != SQLITE_OK && !*damaged)
      throw Failure("cannot check the store", resultCodeFor(code));
    return result;
  }

  void add(Json detail, std::string text) {
    findings_.push_back(Finding{std::move(detail), std::move(text)});
  }

  // A rule whose rows cannot be read is a finding of its own: the damage
  // integrity_check reports keeps it from being checked.
  std::vector<Row> ruleRows(const std::string& rule, const std::string& statement) {
    // Rows read before the damage was met are dropped, since a partial list would look like the
    // rule's full answer. Callers simply loop over the empty result, and the "unreadable" finding
    // carries the rule's name.
    bool damaged = false;
    std::vector<Row> result = rows(statement, &damaged);
    if (damaged) {
      add(Json{{"rule", "unreadable"}, {"check", rule}},
          "unreadable: the rule " + rule + " cannot be checked: the file is damaged");
      return {};
    }
    return result;
  }

  void integrity() {
    bool damaged = false;
    std::vector<Row> result = rows("PRAGMA integrity_check", &damaged);
    if (damaged) {
      add(Json{{"rule", "integrity"}, {"message", "the file cannot be read as a database"}},
          "integrity: the file cannot be read as a database");
      return;
    }
    for (const Row& row : result) {
      // integrity_check answers with a single row "ok" for a sound file and otherwise with one row
      // for each problem, so each remaining row becomes its own finding.
      if (row.empty() || row[0] == std::optional<std::string>("ok")) continue;
      add(Json{{"rule", "integrity"}, {"message", jsonOrNull(row[0])}},
          "integrity: " + (row[0] ? escapeText(*row[0]) : std::string("NULL")));
    }
  }

  std::set<std::string> tables() {
    std::set<std::string> present;
    for (const Row& row :
         ruleRows("table-missing", "SELECT name FROM sqlite_master WHERE type = 'table'")) {
      if (!row.empty() && row[0]) present.insert(*row[0]);
    }
    // present keeps every table name that was read, also those outside this list, because later
    // rules ask for them by name. A table the list requires but the store lacks is reported here,
    // once, and the rules that need it are skipped.
    for (const char* table : kVaskiStoreTables) {
      if (present.count(table) == 0) {
        add(Json{{"rule", "table-missing"}, {"table", table}},
            std::string("table-missing: the store has no table ") + table);
      }
    }
    return present;
  }

  // The references no record rule below covers. tolm_collection's
  // reference (the payload that stands for a collection) is declared but
  // never kept: such a payload need not be recorded, and the store's own
  // writers leave it unrecorded. Links and the upgrade record are covered by
  // rules that name their identifiers.
  void foreignKeys(const std::set<std::string>& present) {
    static const std::set<std::string> kCoveredElsewhere = {
        "tolm_collection", "tolm_collection_payload", "upgraded_payloads"};
    // Each row of foreign_key_check gives the child table, the rowid, the parent table and the
    // number of the constraint. The rowid is NULL for a table made WITHOUT ROWID; such a finding
    // shows "?" and goes without the row's contents.
    for (const Row& row : ruleRows("foreign-key", "PRAGMA foreign_key_check")) {
      if (row.size() < 3 || !row[0] || kCoveredElsewhere.count(*row[0])) continue;
      Json detail{{"rule", "foreign-key"},
                  {"table", jsonOrNull(row[0])},
                  {"rowid", jsonOrNull(row[1])},
                  {"parent", jsonOrNull(row[2])}};
      std::string text = "foreign-key: " + escapeText(*row[0]) + " row " +
                         (row[1] ? escapeText(*row[1]) : std::string("?")) + " names a " +
                         (row[2] ? escapeText(*row[2]) : std::string("?")) +
                         " row that does not exist";
      // The rowid alone helps little, so the row's cells are read back and added as column and
      // value pairs. If they cannot be read, the finding still stands with its table, rowid and
      // parent.
      if (row[1] && present.count(*row[0])) {
        std::vector<std::string> names;
        std::vector<Row> cells = columnsOf(*row[0], *row[1], names);
        if (!cells.empty()) {
          Json values = Json::object();
          std::string shown;
          for (std::size_t i = 0; i < names.size() && i < cells[0].size(); ++i) {
            values[names[i]] = jsonOrNull(cells[0][i]);
            shown += (shown.empty() ? "" : ", ") + escapeText(names[i]) + " " + quoted(cells[0][i]);
          }
          detail["row"] = values;
          text += " (" + shown + ")";
        }
      }
      add(std::move(detail), std::move(text));
    }
  }

  // An identifier that is NULL (the schema forbids it; a crafted or foreign
  // file may not) is a finding of its own. The rules below pass over it: no
  // NULL can name a row.
  void nullIdentifiers(const std::set<std::string>& present) {
    static const struct {
      const char* table;
      const char* column;
    } kIdentifiers[] = {{"tolm_payload", "payloadID"},
                        {"tolm_collection", "collectionID"},
                        {"tolm_collection", "collectionPayloadID"},
                        {"tolm_collection_payload", "collectionID"},
                        {"tolm_collection_payload", "payloadID"},
                        {"tolm_payload_constraint", "payloadID"},
                        {"tolm_payload_constraint", "payloadIDb"},
                        {"collection_data", "collectionID"},
                        {"payload_data", "payloadID"},
                        {"upgraded_payloads", "payloadIDOriginal"},
                        {"upgraded_payloads", "payloadIDUpgraded"}};
    for (const auto& identifier : kIdentifiers) {
      // A table that is absent is passed over here, as tables() reports the required ones itself.
      if (present.count(identifier.table) == 0) continue;
      std::vector<std::string> names;
      for (const Row& column :
           ruleRows("null-identifier",
                    sql("SELECT name FROM pragma_table_info(%Q)", identifier.table))) {
        if (!column.empty() && column[0]) names.push_back(*column[0]);
      }
      // The column must be known to exist before it is queried. SQLite may take a double-quoted
      // name that matches no column as a string literal, and a literal is not NULL, so the query
      // would quietly find nothing instead of failing.
      if (std::find(names.begin(), names.end(), identifier.column) == names.end()) continue;
      for (const Row& row :
           ruleRows("null-identifier", sql("SELECT * FROM \"%w\" WHERE \"%w\" IS NULL",
                                           identifier.table, identifier.column))) {
        Json values = Json::object();
        std::string shown;
        // Names and cells are paired by position, and the loop stops at the shorter of the two
        // lists, so neither is read past its end. A row might be shown as: payloadID NULL,
        // followed by its other columns.
        for (std::size_t i = 0; i < names.size() && i < row.size(); ++i) {
          values[names[i]] = jsonOrNull(row[i]);
          shown += (shown.empty() ? "" : ", ") + escapeText(names[i]) + " " + quoted(row[i]);
        }
        add(Json{{"rule", "null-identifier"},
                 {"table", identifier.table},
                 {"column", identifier.column},
                 {"row", values}},
            std::string("null-identifier: a row of ") + identifier.table + " has no " +
                identifier.column + " (" + shown + ")");
      }
    }
  }

  // The row's cells and its column names.
  std::vector<Row> columnsOf(const std::string& table, const std::string& rowid,
                             std::vector<std::string>& names) {
    for (const Row& column :
         ruleRows("foreign-key", sql("SELECT name FROM pragma_table_info(%Q)", table.c_str()))) {
      if (!column.empty() && column[0]) names.push_back(*column[0]);
    }
    // The rowid arrives as text and is quoted as text, as in rowid = '7'. SQLite applies the
    // rowid's integer affinity to the comparison, so it still finds row 7.
    return ruleRows("foreign-key",
                    sql("SELECT * FROM \"%w\" WHERE rowid = %Q", table.c_str(), rowid.c_str()));
  }

  // Finds links whose identifier in column has no row in table. A link (C1, P9) with P9 absent
  // from tolm_payload gives link-without-payload; if C1 is absent too, the other call reports the
  // same link under link-without-collection. NULL identifiers are left out, as nullIdentifiers
  // reports them. table and column go into the SQL unquoted, so they must stay constants given by
  // run().
  void linksWithout(const char* table, const char* column, const char* rule, const char* what) {
    const std::string statement =
        sql("SELECT l.collectionID, l.payloadID FROM tolm_collection_payload AS l "
            "WHERE l.%s IS NOT NULL AND NOT EXISTS (SELECT 1 FROM %s AS t WHERE t.%s = l.%s) "
            "ORDER BY l.collectionID, l.payloadID",
            column, table, column, column);
    for (const Row& row : ruleRows(rule, statement)) {
      add(Json{{"rule", rule},
               {"collectionID", jsonOrNull(row[0])},
               {"payloadID", jsonOrNull(row[1])}},
          std::string(rule) + ": the link of payload " + quoted(row[1]) + " in collection " +
              quoted(row[0]) + " names a " + what + " that is not in the store");
    }
  }

  // The reverse of linksWithout: a payload is reported when no link at all names it, whatever the
  // install state of the links. One link is enough to satisfy the rule, even one whose collection
  // is missing.
  void payloadsWithoutLink() {
    for (const Row& row : ruleRows("payload-without-link",
                                   "SELECT p.payloadID FROM tolm_payload AS p "
                                   "WHERE p.payloadID IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
                                   "tolm_collection_payload AS l WHERE l.payloadID = p.payloadID) "
                                   "ORDER BY p.payloadID")) {
      add(Json{{"rule", "payload-without-link"}, {"payloadID", jsonOrNull(row[0])}},
          "payload-without-link: no collection links to payload " + quoted(row[0]));
    }
  }

  void upgrades() {
    // The inner SELECT computes two flags, and the outer one keeps the records where at least one
    // is set. A NULL identifier gives flag 0, so it is not counted as missing here.
    for (const Row& row :
         ruleRows("upgrade-names-missing-payload",
                  "SELECT * FROM (SELECT u.payloadIDOriginal, u.payloadIDUpgraded, "
                  "u.payloadIDOriginal IS NOT NULL AND NOT EXISTS (SELECT 1 FROM tolm_payload "
                  "AS p WHERE p.payloadID = u.payloadIDOriginal) AS originalMissing, "
                  "u.payloadIDUpgraded IS NOT NULL AND NOT EXISTS (SELECT 1 FROM tolm_payload "
                  "AS p WHERE p.payloadID = u.payloadIDUpgraded) AS upgradedMissing "
                  "FROM upgraded_payloads AS u) WHERE originalMissing OR upgradedMissing "
                  "ORDER BY payloadIDOriginal")) {
      Json missing = Json::array();
      std::string names;
      // Columns 0 and 1 hold the original and upgraded identifiers, and columns 2 and 3 the flag
      // for each. The row (A, B, 1, 0) therefore puts only A into missing, while (A, B, 1, 1)
      // names "A" and "B" in a single finding.
      for (int side = 0; side < 2; ++side) {
        if (row[2 + side] == std::optional<std::string>("1")) {
          missing.push_back(jsonOrNull(row[side]));
          names += (names.empty() ? "" : " and ") + quoted(row[side]);
        }
      }
      add(Json{{"rule", "upgrade-names-missing-payload"},
               {"superseded", jsonOrNull(row[0])},
               {"replacedBy", jsonOrNull(row[1])},
               {"missing", missing}},
          "upgrade-names-missing-payload: the upgrade record of " + quoted(row[0]) +
              " (replaced by " + quoted(row[1]) + ") names " + names + ", not in the store");
    }
  }

  // Lists the collections in which a payload is installed, to fill out a finding of conflicts().
  // It reads under that rule's name, so damage met here is reported against the same rule.
  std::vector<std::string> installedIn(const std::optional<std::string>& payloadID) {
    std::vector<std::string> collections;
    if (!payloadID) return collections;
    for (const Row& row :
         ruleRows("conflicting-payloads-installed",
                  sql("SELECT collectionID FROM tolm_collection_payload WHERE payloadID = %Q AND "
                      "installState = %d ORDER BY collectionID",
                      payloadID->c_str(), VASK_STATE_INSTALLED))) {
      if (row[0]) collections.push_back(*row[0]);
    }
    return collections;
  }

  // The two EXISTS tests are independent, so payloads installed through different collections
  // conflict just as those in one collection do. DISTINCT folds repeated constraint rows for the
  // same pair, but the pair is ordered: constraints recorded as both (A, B) and (B, A) give two
  // findings.
  void conflicts() {
    const std::string statement =
        sql("SELECT DISTINCT c.payloadID, c.payloadIDb FROM tolm_payload_constraint AS c "
            "WHERE c.constraintType = %d "
            "AND EXISTS (SELECT 1 FROM tolm_collection_payload AS l "
            "WHERE l.payloadID = c.payloadID AND l.installState = %d) "
            "AND EXISTS (SELECT 1 FROM tolm_collection_payload AS l "
            "WHERE l.payloadID = c.payloadIDb AND l.installState = %d) "
            "ORDER BY c.payloadID, c.payloadIDb",
            VASK_CONSTRAINT_CONFLICTS, VASK_STATE_INSTALLED, VASK_STATE_INSTALLED);
    for (const Row& row : ruleRows("conflicting-payloads-installed", statement)) {
      const std::vector<std::string> first = installedIn(row[0]);
      const std::vector<std::string> second = installedIn(row[1]);
      add(Json{{"rule", "conflicting-payloads-installed"},
               {"payloadID", jsonOrNull(row[0])},
               {"payloadIDb", jsonOrNull(row[1])},
               {"payloadIDCollections", first},
               {"payloadIDbCollections", second}},
          "conflicting-payloads-installed: payload " + quoted(row[0]) + " conflicts with " +
              quoted(row[1]) + ", and both are installed");
    }
  }

  void meta() {
    for (const char* key : kMetaKeys) {
      std::vector<Row> found =
          ruleRows("pcd-meta", sql("SELECT value FROM pcd_meta WHERE key = %Q", key));
      if (found.empty()) {
        add(Json{{"rule", "pcd-meta-missing"}, {"key", key}},
            std::string("pcd-meta-missing: pcd_meta has no ") + key);
        continue;
      }
      // ruleRows returned at least one row of one selected column, so both indexes are valid. The
      // value may still be NULL, which the test below treats as not a number.
      const std::optional<std::string>& value = found[0][0];
      // Only a run of decimal digits passes: "12" does, while "", "-1", "1.5" and " 3" do not. No
      // conversion is made, so the test does not depend on how large the number is.
      const bool number =
          value && !value->empty() && value->find_first_not_of("0123456789") == std::string::npos;
      if (!number) {
        add(Json{{"rule", "pcd-meta-not-a-number"}, {"key", key}, {"value", jsonOrNull(value)}},
            std::string("pcd-meta-not-a-number: pcd_meta's ") + key + " is " + quoted(value) +
                ", not a whole number");
      }
    }
  }

  // What runs with the rights of the next writer and no schema version
  // made: a trigger, a view, a table, an index.
  void foreign() {
    // foreignObjects reports through code. Damage is left to the integrity rule, while any other
    // error must throw: an empty list after a failed read would otherwise look like a store with
    // no foreign objects.
    int code = SQLITE_OK;
    const std::vector<SchemaObject> objects = foreignObjects(db_, &code);
    if (isDamage(code)) return;  // integrity says so
    if (code != SQLITE_OK) throw Failure("cannot check the store", resultCodeFor(code));
    for (const SchemaObject& object : objects) {
      add(Json{{"rule", "foreign-object"},
               {"type", object.type},
               {"name", object.name},
               {"table", object.table}},
          "foreign-object: the store holds the " + object.type + " \"" + escapeText(object.name) +
              "\" on " + escapeText(object.table) +
              ", which neither a schema version nor the library's look-up indexes make");
    }
  }

  void lookupIndexNotes(const std::set<std::string>& present) {
    for (const VaskiLookupIndex& index : kVaskiLookupIndexes) {
      // An index of an absent table is not worth a note, as the table itself is what is lacking.
      // An index whose state cannot be read is passed over as well, since notes are advice and
      // must not make the check fail.
      if (present.count(index.table) == 0) continue;
      int code = SQLITE_OK;
      const IndexState state = lookupIndexState(db_, index, &code);
      if (code != SQLITE_OK || state == IndexState::kPresent) continue;
      const bool missing = state == IndexState::kMissing;
      notes_.push_back(
          Finding{Json{{"rule", missing ? "lookup-index-missing" : "lookup-index-differs"},
                       {"index", index.name}},
                  std::string("note: ") +
                      (missing ? "lookup-index-missing" : "lookup-index-differs") + ": the store " +
                      (missing ? "lacks" : "holds another definition of") + " the look-up index " +
                      index.name + " (answers are the same, only slower; vask optimize adds it)"});
    }
  }

  sqlite3* db_;
  std::vector<Finding> findings_;
  std::vector<Finding> notes_;
};

// Files an interrupted restore left in the store folder (only their names
// are read): the next restore removes them, or keeps one that holds a
// store it replaced.
void restoreLeftovers(std::vector<Finding>& findings) {
  StoreFiles files;
  if (!findStoreFiles(files)) return;
  std::vector<std::string> names;
  // A folder that cannot be opened gives no findings, so a user without access to it still gets
  // the rest of the check.
  if (DIR* folder = ::opendir(files.storeFolder.c_str())) {
    while (const struct dirent* entry = ::readdir(folder)) {
      if (std::strncmp(entry->d_name, kPendingPrefix.c_str(), kPendingPrefix.size()) == 0) {
        names.push_back(entry->d_name);
      }
    }
    ::closedir(folder);
  }
  // readdir returns names in no set order; sorting makes repeated checks print the same list.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = files.storeFolder + "/" + name;
    findings.push_back(Finding{Json{{"rule", "restore-leftover"}, {"file", path}},
                               "restore-leftover: " + escapeText(path) +
                                   " was left by an interrupted restore; the next vask restore "
                                   "settles it"});
  }
}

// Journals of another owner beside the backup: a backup is read as an
// image, so none is ever used, and root's next backup sets them aside.
void backupCompanions(std::vector<Finding>& findings) {
  StoreFiles files;
  if (!findStoreFiles(files)) return;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string path = files.backupFile + suffix;
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link is judged by the link's own owner and
    // not by its target's. Entries that do not exist or belong to user 0 are passed over.
    if (::lstat(path.c_str(), &info) != 0 || info.st_uid == 0) continue;
    findings.push_back(
        Finding{Json{{"rule", "backup-companion"}, {"file", path}, {"owner", info.st_uid}},
                "backup-companion: " + escapeText(path) + " belongs to user " +
                    std::to_string(info.st_uid) +
                    "; backups are read without it, and root's next backup sets it aside"});
  }
}

// The store file as it stands, without its journal's rollback, in memory:
// read through root's own store folder by a process that holds no session
// (its descriptor drops no lock of this one). Throws Failure when it
// cannot be had.
Connection storeAsItStands() {
  StoreFiles files;
  if (!findStoreFiles(files)) throw Failure("cannot check the store", VASK_ERR_FAILED);
  FolderProblem problem = FolderProblem::kNone;
  struct stat folderInfo {};
  const Descriptor folder = openOwnFolder(files.root, kVaskiStoreFolderName, &problem, &folderInfo);
  if (!folder.valid()) {
    throw Failure::told(
        "cannot check the store: the store folder " + folderProblemText(problem, folderInfo),
        VASK_ERR_ACCESS, kExitAccess);
  }
  struct stat info {};
  std::optional<std::string> bytes;
  // Only a regular file is read. AT_SYMLINK_NOFOLLOW makes a symbolic link show up as a link,
  // which fails S_ISREG, so the read does not start on whatever it points to; a pipe or a folder
  // is turned away the same way. In each case bytes stays empty and the failure below is thrown.
  if (::fstatat(folder.get(), kVaskiStoreFileName, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(info.st_mode)) {
    bytes = contentOf(folder.get(), kVaskiStoreFileName, info);
  }
  if (!bytes) throw Failure("cannot check the store: the store file cannot be read", VASK_ERR_IO);
  int code = SQLITE_OK;
  Connection image = openImage(*bytes, &code);
  if (!image) throw Failure("cannot check the store", resultCodeFor(code));
  return image;
}

// Findings are appended, so a hot-journal finding put in earlier stays first. Notes are assigned
// instead, which replaces what the list held: this call must come before replacedCopyNotes, which
// appends to it.
void checkWith(sqlite3* db, std::vector<Finding>& findings, std::vector<Finding>& notes) {
  Checker checker(db);
  std::vector<Finding> found = checker.run();
  findings.insert(findings.end(), found.begin(), found.end());
  notes = checker.takeNotes();
}

// The stores restores replaced, kept beside the store: noted with the day
// the backup's rule removes each (none for the newest, which it keeps).
void replacedCopyNotes(std::vector<Finding>& notes) {
  StoreFiles files;
  if (!findStoreFiles(files)) return;
  const vasktools::Descriptor folder(
      ::open(files.storeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return;
  const std::vector<ReplacedCopy> copies = listReplacedCopies(folder.get());
  // removalTime is given the whole list and a position, because the date depends on where a copy
  // stands among the others: the newest has none. That case becomes null in the JSON and a
  // sentence of its own in the text.
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::string path = files.storeFolder + "/" + copies[i].name;
    const std::optional<std::time_t> removedAt = removalTime(copies, i);
    notes.push_back(
        Finding{Json{{"rule", "replaced-copy"},
                     {"file", path},
                     {"made", isoTime(copies[i].made)},
                     {"size", copies[i].size},
                     {"removedBy", removedAt ? Json(isoTime(*removedAt)) : Json(nullptr)}},
                "note: replaced-copy: " + escapeText(path) + " (" + std::to_string(copies[i].size) +
                    " bytes) is a store a restore replaced; " +
                    (!removedAt ? std::string("the newest such copy, which vask backup keeps")
                                : "vask backup, run as root, removes it once " +
                                      std::to_string(kReplacedCopyDays) + " days old (" +
                                      isoTime(*removedAt) + ")")});
  }
}

}  // namespace

int runCheck(const Options& options, std::ostream& out) {
  std::vector<Finding> findings;
  std::vector<Finding> notes;
  // A hot journal refuses every read, and a write would replay it as it
  // stands: the super-user's check reports it and checks the file without.
  StoreFiles files;
  // The path stays empty when there is no hot journal, when the store's files cannot be found or
  // when the caller is not the super-user. Such runs take the ordinary read session, and any
  // trouble with a journal comes out as that session's failure.
  const std::string journal =
      ::geteuid() == 0 && findStoreFiles(files) ? hotJournalPath(files) : std::string();
  if (!journal.empty()) {
    findings.push_back(Finding{
        Json{{"rule", "hot-journal"}, {"file", journal}},
        "hot-journal: " + escapeText(journal) +
            " was left by a writer that did not finish; the store file was checked as it stands, "
            "without it. " +
            kHotJournalStep});
    // No session may be open in this process at this point. On POSIX systems, closing any
    // descriptor of a file drops the process's record locks on it, so reading the file beside a
    // session could end that session's locks.
    const Connection image = storeAsItStands();
    checkWith(image.get(), findings, notes);
  } else {
    // The session is confined to this branch, so it has ended before the folder is searched and
    // the record is written.
    const ReadSession session(kCheckOpening);
    // A file that is no database at all is told as the other commands tell
    // it, not as a list of every table missing.
    requireDatabaseFile(session.db(), "cannot check the store");
    checkWith(session.db(), findings, notes);
  }
  restoreLeftovers(findings);
  backupCompanions(findings);
  replacedCopyNotes(notes);
  // The super-user's checks are kept for `vask metrics`; another user's
  // check cannot write in the store folder, and says nothing of it.
  std::string notRecorded;
  if (::geteuid() == 0) {
    CheckRecord record;
    record.time = static_cast<std::int64_t>(std::time(nullptr));
    for (const Finding& finding : findings) {
      // Counts findings by rule: two broken payload links and one foreign trigger are recorded as
      // link-without-payload 2 and foreign-object 1. Notes are not counted, and a check without
      // findings is still recorded, with no rules and its time.
      ++record.rules[finding.detail["rule"].get<std::string>()];
    }
    // The reason may come back empty, yet notRecorded also serves below as the sign that recording
    // failed. A general text is put in so that the failure is still told and still reaches the
    // exit code.
    if (!writeCheckRecord(record, &notRecorded) && notRecorded.empty()) {
      notRecorded = "it could not be written";
    }
  }
  if (options.json) {
    Json list = Json::array();
    for (const Finding& finding : findings) list.push_back(finding.detail);
    Json noted = Json::array();
    for (const Finding& note : notes) noted.push_back(note.detail);
    out << jsonText(Json{{"findings", list}, {"count", findings.size()}, {"notes", noted}});
  } else {
    for (const Finding& finding : findings) out << finding.text << '\n';
    for (const Finding& note : notes) out << note.text << '\n';
    if (findings.empty()) {
      out << "no findings: the store keeps its rules\n";
    } else {
      out << findings.size() << (findings.size() == 1 ? " finding\n" : " findings\n");
    }
  }
  // This goes to standard error, so that the JSON on standard output remains a single whole
  // document.
  if (!notRecorded.empty()) {
    std::cerr << "vask: cannot record the check's result for vask metrics: "
              << escapeText(notRecorded) << '\n';
  }
  // Findings outrank a failed record: with both, the exit code is kExitFindings and the failure is
  // told only on standard error. Notes alone leave it at kExitOk.
  if (!findings.empty()) return kExitFindings;
  return notRecorded.empty() ? kExitOk : kExitFailure;
}

}  // namespace vaskcli
