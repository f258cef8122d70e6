#include "vask_cli/store_reader.h"

#include <sqlite3.h>

#include "vask_cli/output.h"
#include "vask_cli/results.h"
#include "vask_cli/statement.h"
#include "vask_cli/store_damage.h"
#include "vask_cli/store_file.h"
#include "vask_cli/store_files.h"

namespace vaskcli {

namespace {

std::string quoted(const std::string& id) { return "\"" + escapeText(id) + "\""; }

const ReadOpening kViewOpening = {"cannot open the store", "cannot open the store", true,
                                  "cannot read the store"};

// collectionRow reads these columns by position, 0 to 3. A column put in the middle would shift
// the later ones into the wrong fields without an error from the compiler.
const char* const kCollectionColumns =
    "SELECT collectionID, collectionPayloadID, tsInstalled, tsModified FROM tolm_collection";
const char* const kPayloadColumns =
    "SELECT payloadID, productFamily, productName, version, signature FROM tolm_payload";
const char* const kLinkColumns =
    "SELECT collectionID, payloadID, installState, tsInstalled FROM tolm_collection_payload";
const char* const kConstraintColumns =
    "SELECT payloadID, payloadIDb, constraintType FROM tolm_payload_constraint";
// Domains are stored as text; they are shown in their numeric order.
const char* const kDataOrder = " ORDER BY CAST(domain AS INTEGER), domain, key";

// The columns end without a space, so rest has to begin with one.
std::string sql(const char* columns, const char* rest) { return std::string(columns) + rest; }

// Each reader fills a row in place, so that the texts keep their storage
// from one row to the next.
void collectionRow(const Statement& s, CollectionRecord& r) {
  s.text(0, r.collectionID);
  s.text(1, r.collectionPayloadID);
  r.tsInstalled = s.integer(2);
  r.tsModified = s.integer(3);
}

void payloadRow(const Statement& s, PayloadRecord& r) {
  s.text(0, r.payloadID);
  s.text(1, r.productFamily);
  s.text(2, r.productName);
  s.text(3, r.version);
  s.text(4, r.signature);
}

void linkRow(const Statement& s, Link& r) {
  s.text(0, r.collectionID);
  s.text(1, r.payloadID);
  r.installState = static_cast<int>(s.integer(2));
  // A link without a time stays absent here, so that it is not taken for the time 0.
  r.tsInstalled = s.nullableInteger(3);
}

void constraintRow(const Statement& s, Constraint& r) {
  s.text(0, r.payloadID);
  s.text(1, r.payloadIDb);
  r.type = s.integer(2);
}

void dataRow(const Statement& s, DataEntry& r) {
  s.text(0, r.owner);
  s.text(1, r.domain);
  s.text(2, r.key);
  // The record still holds the previous row's value, so NULL has to clear it; otherwise an entry
  // without a value would show its neighbour's. An empty text is different: it leaves the value
  // present.
  if (s.isNull(3)) {
    r.value.reset();
  } else {
    // Only an absent value is made anew. Replacing a present one would throw away the storage that
    // the next text can reuse.
    if (!r.value) r.value.emplace();
    s.text(3, *r.value);
  }
}

void upgradeRow(const Statement& s, Upgrade& r) {
  s.text(0, r.superseded);
  s.text(1, r.replacedBy);
}

void metaRow(const Statement& s, MetaEntry& r) {
  s.text(0, r.key);
  s.text(1, r.value);
}

// Hands each row of a statement to each, its parameters bound in order.
template <typename Record, typename... Values>
void eachRow(sqlite3* db, const std::string& text, const std::string& doing,
             void (*read)(const Statement&, Record&), const EachRow<Record>& each,
             const Values&... values) {
  Statement s(db, text.c_str(), doing);
  int index = 0;
  (s.bind(++index, values), ...);
  Record row;
  int rc;
  while ((rc = s.stepCode()) == SQLITE_ROW) {
    read(s, row);
    each(row);
  }
  if (isDamage(rc)) throw damaged(sqlite3_errmsg(db));
  if (rc != SQLITE_DONE) throw Failure(doing, resultCodeFor(rc));
}

// The first row of a statement, if any.
template <typename Record, typename... Values>
std::optional<Record> firstRow(sqlite3* db, const std::string& text, const std::string& doing,
                               void (*read)(const Statement&, Record&), const Values&... values) {
  std::optional<Record> first;
  // Record is spelled out because it cannot be deduced from a lambda where a std::function is
  // expected.
  eachRow<Record>(
      db, text, doing, read,
      [&first](const Record& row) {
        // The row is copied, since eachRow overwrites its record. Later rows are stepped through
        // and ignored, and without a row the result stays empty.
        if (!first) first = row;
      },
      values...);
  return first;
}

}  // namespace

// session_ is declared before db_ in the class and so is built first; swapping the two
// declarations would read the connection from a session not yet made. A throw from requireStore
// ends the construction, and the session is closed again.
StoreReader::StoreReader() : session_(kViewOpening), db_(session_.db()) { requireStore(); }

// The library opens any SQLite file read-only as it is; what is not a vask
// store is told here, before a view would report it as empty.
void StoreReader::requireStore() {
  const std::string doing = "cannot read the store";
  requireDatabaseFile(db_, doing);
  Statement compat(db_, "SELECT value FROM pcd_meta WHERE key = 'schema_compatibility_version'",
                   doing);
  if (compat.prepareCode() == SQLITE_ERROR) {
    throw notAStore(path(), "is an SQLite database without the store's pcd_meta table",
                    VASK_ERR_MISSING);
  }
  const int found = compat.stepCode();
  if (isDamage(found)) throw damaged(sqlite3_errmsg(db_));
  if (found != SQLITE_ROW && found != SQLITE_DONE) throw Failure(doing, resultCodeFor(found));
  if (found == SQLITE_DONE) {
    throw notAStore(path(), "has no schema_compatibility_version row in its pcd_meta table",
                    VASK_ERR_MISSING);
  }
}

// The path as the library composes it: the connection's own file name is the
// library's unswappable way in, not a place to show.
std::string StoreReader::path() const { return storeFilePath(); }

void StoreReader::collections(const EachRow<CollectionRecord>& each) {
  eachRow(db_, sql(kCollectionColumns, " ORDER BY tsInstalled, collectionID"),
          "cannot list the collections", collectionRow, each);
}

std::optional<CollectionRecord> StoreReader::collection(const std::string& collectionID) {
  return firstRow(db_, sql(kCollectionColumns, " WHERE collectionID = ?1"),
                  "cannot read the collection " + quoted(collectionID), collectionRow,
                  collectionID);
}

void StoreReader::collectionLinks(const std::string& collectionID, const EachRow<Link>& each) {
  eachRow(db_, sql(kLinkColumns, " WHERE collectionID = ?1 ORDER BY payloadID"),
          "cannot read the collection " + quoted(collectionID), linkRow, each, collectionID);
}

void StoreReader::payloads(int installState, const EachRow<PayloadRecord>& each) {
  const std::string doing = "cannot list the payloads";
  // The payloads are chosen with IN and not with a join, so one linked to two collections is still
  // listed once. A payload without any link is left out even for VASK_STATE_ANY; allPayloads lists
  // those too.
  if (installState == VASK_STATE_ANY) {
    eachRow(db_,
            sql(kPayloadColumns,
                " WHERE payloadID IN (SELECT payloadID FROM tolm_collection_payload)"
                " ORDER BY payloadID"),
            doing, payloadRow, each);
    return;
  }
  // One matching link is enough: a payload with links in states 1 and 3 is listed for either
  // state.
  eachRow(db_,
          sql(kPayloadColumns,
              " WHERE payloadID IN (SELECT payloadID FROM tolm_collection_payload"
              " WHERE installState = ?1) ORDER BY payloadID"),
          doing, payloadRow, each, static_cast<std::int64_t>(installState));
}

std::optional<PayloadRecord> StoreReader::payload(const std::string& payloadID) {
  return firstRow(db_, sql(kPayloadColumns, " WHERE payloadID = ?1"),
                  "cannot read the payload " + quoted(payloadID), payloadRow, payloadID);
}

// SQLite sorts NULL before every number, so links without a time come first.
void StoreReader::payloadLinks(const std::string& payloadID, const EachRow<Link>& each) {
  eachRow(db_, sql(kLinkColumns, " WHERE payloadID = ?1 ORDER BY tsInstalled"),
          "cannot read the payload " + quoted(payloadID), linkRow, each, payloadID);
}

void StoreReader::constraintsHeld(const std::string& payloadID, const EachRow<Constraint>& each) {
  eachRow(db_, sql(kConstraintColumns, " WHERE payloadID = ?1 ORDER BY constraintType, payloadIDb"),
          "cannot read the payload " + quoted(payloadID), constraintRow, each, payloadID);
}

// The mirror of constraintsHeld: the identifier is matched against payloadIDb, and payloadID of
// each row names the holder.
void StoreReader::constraintsHeldOn(const std::string& payloadID, const EachRow<Constraint>& each) {
  eachRow(db_, sql(kConstraintColumns, " WHERE payloadIDb = ?1 ORDER BY constraintType, payloadID"),
          "cannot read the payload " + quoted(payloadID), constraintRow, each, payloadID);
}

void StoreReader::upgradesOf(const std::string& payloadID, const EachRow<Upgrade>& each) {
  // ?1 stands twice in the text but is one parameter, so one value is bound. OR also gives a row
  // once even if both ends name the payload.
  eachRow(db_,
          "SELECT payloadIDOriginal, payloadIDUpgraded FROM upgraded_payloads "
          "WHERE payloadIDOriginal = ?1 OR payloadIDUpgraded = ?1 ORDER BY payloadIDOriginal",
          "cannot read the payload " + quoted(payloadID), upgradeRow, each, payloadID);
}

void StoreReader::data(Owner owner, const std::string& id, const std::vector<int>& domains,
                       const EachRow<DataEntry>& each) {
  const bool ofCollection = owner == Owner::kCollection;
  // Both forms end inside their WHERE clause, so that the domain condition and the order can be
  // appended below. The owner's identifier is column 0 in each, as dataRow expects.
  const std::string select = ofCollection
                                 ? "SELECT collectionID, domain, key, value FROM collection_data "
                                   "WHERE collectionID = ?1"
                                 : "SELECT payloadID, domain, key, value FROM payload_data "
                                   "WHERE payloadID = ?1";
  const std::string doing =
      std::string(ofCollection ? "cannot read the collection " : "cannot read the payload ") +
      quoted(id);
  if (domains.empty()) {
    // The cast in the order puts domain "2" before "15"; as plain text "15" would come first.
    eachRow(db_, select + kDataOrder, doing, dataRow, each, id);
    return;
  }
  // Domains are stored as text: a domain asked for is its decimal text.
  for (int domain : domains) {
    // One query for each domain keeps the caller's order: {15, 0} gives the entries of 15 and then
    // those of 0. A domain named twice is read twice, and one without entries adds nothing.
    eachRow(db_, select + " AND domain = ?2" + kDataOrder, doing, dataRow, each, id,
            std::to_string(domain));
  }
}

void StoreReader::upgrades(const EachRow<Upgrade>& each) {
  eachRow(db_,
          "SELECT payloadIDOriginal, payloadIDUpgraded FROM upgraded_payloads "
          "ORDER BY payloadIDOriginal",
          "cannot read the upgrade record", upgradeRow, each);
}

namespace {
// Shared by the readers below, so a failure in any of them is reported as a failed export and not
// as a failed view.
const char* const kExporting = "cannot export the store";
}  // namespace

void StoreReader::meta(const EachRow<MetaEntry>& each) {
  eachRow(db_, "SELECT key, value FROM pcd_meta ORDER BY key", kExporting, metaRow, each);
}

void StoreReader::allPayloads(const EachRow<PayloadRecord>& each) {
  eachRow(db_, sql(kPayloadColumns, " ORDER BY payloadID"), kExporting, payloadRow, each);
}

void StoreReader::allLinks(const EachRow<Link>& each) {
  eachRow(db_, sql(kLinkColumns, " ORDER BY collectionID, payloadID"), kExporting, linkRow, each);
}

void StoreReader::allConstraints(const EachRow<Constraint>& each) {
  eachRow(db_, sql(kConstraintColumns, " ORDER BY payloadID, constraintType, payloadIDb"),
          kExporting, constraintRow, each);
}

// The order is written out because the owner has to lead it, while kDataOrder brings its own ORDER
// BY. Within one owner the entries come in the same order as from data.
void StoreReader::allData(Owner owner, const EachRow<DataEntry>& each) {
  eachRow(db_,
          owner == Owner::kCollection
              ? "SELECT collectionID, domain, key, value FROM collection_data ORDER BY "
                "collectionID, CAST(domain AS INTEGER), domain, key"
              : "SELECT payloadID, domain, key, value FROM payload_data ORDER BY payloadID, "
                "CAST(domain AS INTEGER), domain, key",
          kExporting, dataRow, each);
}

}  // namespace vaskcli
