#include "vask_cli/store_reader.h"

#include <sqlite3.h>

#include "vask_cli/output.h"
#include "vask_cli/results.h"
#include "vask_cli/statement.h"
#include "vask_cli/store_file.h"
#include "vask_cli/store_files.h"

namespace vaskcli {

namespace {

std::string quoted(const std::string& id) { return "\"" + escapeText(id) + "\""; }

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

std::string sql(const char* columns, const char* rest) { return std::string(columns) + rest; }

CollectionRecord collectionRow(const Statement& s) {
  return CollectionRecord{s.text(0), s.text(1), s.integer(2), s.integer(3)};
}

PayloadRecord payloadRow(const Statement& s) {
  return PayloadRecord{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4)};
}

Link linkRow(const Statement& s) {
  return Link{s.text(0), s.text(1), static_cast<int>(s.integer(2)), s.nullableInteger(3)};
}

Constraint constraintRow(const Statement& s) {
  return Constraint{s.text(0), s.text(1), s.integer(2)};
}

DataEntry dataRow(const Statement& s) {
  return DataEntry{s.text(0), s.text(1), s.text(2), s.nullableText(3)};
}

Upgrade upgradeRow(const Statement& s) { return Upgrade{s.text(0), s.text(1)}; }

MetaEntry metaRow(const Statement& s) { return MetaEntry{s.text(0), s.text(1)}; }

// Every row of a statement, its parameters bound in order.
template <typename Row, typename... Values>
std::vector<Row> rows(sqlite3* db, const std::string& text, const std::string& doing,
                      Row (*read)(const Statement&), const Values&... values) {
  Statement s(db, text.c_str(), doing);
  int index = 0;
  (s.bind(++index, values), ...);
  std::vector<Row> out;
  while (s.step()) out.push_back(read(s));
  return out;
}

}  // namespace

StoreReader::StoreReader() {
  vaskSession* session = nullptr;
  int rc = vaskOpenSessionReadOnly(&session);
  if (rc == VASK_ERR_NOT_FOUND) {
    throw noStore("cannot open the store");
  }
  if (rc != VASK_OK || session == nullptr) throw storeRefused("cannot open the store", rc);
  session_ = session;
  db_ = vaskSessionDatabase(session);
  // One snapshot for the whole view: nothing changes between its
  // statements, whatever other processes commit meanwhile.
  int begun = db_ ? sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) : SQLITE_MISUSE;
  if (begun != SQLITE_OK) {
    vaskCloseSession(session_);
    throw Failure("cannot read the store", resultCodeFor(begun));
  }
  try {
    requireStore();
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    vaskCloseSession(session_);
    throw;
  }
}

StoreReader::~StoreReader() {
  // Nothing here writes; ending the read has nothing to report.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  vaskCloseSession(session_);
}

// The library opens any SQLite file read-only as it is; what is not a vask
// store is told here, before a view would report it as empty.
void StoreReader::requireStore() {
  const std::string doing = "cannot read the store";
  Statement pages(db_, "PRAGMA page_count", doing);
  if (pages.prepareCode() == SQLITE_NOTADB) {
    throw notAStore(path(), "is not an SQLite database", VASK_ERR_IO);
  }
  if (pages.step() && pages.integer(0) == 0) {
    throw notAStore(path(), "is empty (0 bytes)", VASK_ERR_MISSING);
  }
  Statement compat(db_, "SELECT value FROM pcd_meta WHERE key = 'schema_compatibility_version'",
                   doing);
  if (compat.prepareCode() == SQLITE_ERROR) {
    throw notAStore(path(), "is an SQLite database without the store's pcd_meta table",
                    VASK_ERR_MISSING);
  }
  if (!compat.step()) {
    throw notAStore(path(), "has no schema_compatibility_version row in its pcd_meta table",
                    VASK_ERR_MISSING);
  }
}

// The path as the library composes it: the connection's own file name is the
// library's unswappable way in, not a place to show.
std::string StoreReader::path() const { return storeFilePath(); }

std::vector<CollectionRecord> StoreReader::collections() {
  return rows(db_, sql(kCollectionColumns, " ORDER BY tsInstalled, collectionID"),
              "cannot list the collections", collectionRow);
}

std::optional<CollectionView> StoreReader::collection(const std::string& collectionID) {
  const std::string doing = "cannot read the collection " + quoted(collectionID);
  std::vector<CollectionRecord> records = rows(
      db_, sql(kCollectionColumns, " WHERE collectionID = ?1"), doing, collectionRow, collectionID);
  if (records.empty()) return std::nullopt;
  CollectionView view;
  view.record = std::move(records.front());
  view.links = rows(db_, sql(kLinkColumns, " WHERE collectionID = ?1 ORDER BY payloadID"), doing,
                    linkRow, collectionID);
  view.data = rows(db_,
                   std::string("SELECT collectionID, domain, key, value FROM collection_data "
                               "WHERE collectionID = ?1") +
                       kDataOrder,
                   doing, dataRow, collectionID);
  return view;
}

std::vector<PayloadRecord> StoreReader::payloads(int installState) {
  const std::string doing = "cannot list the payloads";
  if (installState == VASK_STATE_ANY) {
    return rows(db_,
                sql(kPayloadColumns,
                    " WHERE payloadID IN (SELECT payloadID FROM tolm_collection_payload)"
                    " ORDER BY payloadID"),
                doing, payloadRow);
  }
  return rows(db_,
              sql(kPayloadColumns,
                  " WHERE payloadID IN (SELECT payloadID FROM tolm_collection_payload"
                  " WHERE installState = ?1) ORDER BY payloadID"),
              doing, payloadRow, static_cast<std::int64_t>(installState));
}

std::optional<PayloadView> StoreReader::payload(const std::string& payloadID) {
  const std::string doing = "cannot read the payload " + quoted(payloadID);
  std::vector<PayloadRecord> records =
      rows(db_, sql(kPayloadColumns, " WHERE payloadID = ?1"), doing, payloadRow, payloadID);
  if (records.empty()) return std::nullopt;
  PayloadView view;
  view.record = std::move(records.front());
  view.links = rows(db_, sql(kLinkColumns, " WHERE payloadID = ?1 ORDER BY tsInstalled"), doing,
                    linkRow, payloadID);
  view.held = rows(
      db_, sql(kConstraintColumns, " WHERE payloadID = ?1 ORDER BY constraintType, payloadIDb"),
      doing, constraintRow, payloadID);
  view.heldOnIt = rows(
      db_, sql(kConstraintColumns, " WHERE payloadIDb = ?1 ORDER BY constraintType, payloadID"),
      doing, constraintRow, payloadID);
  view.data = rows(
      db_,
      std::string("SELECT payloadID, domain, key, value FROM payload_data WHERE payloadID = ?1") +
          kDataOrder,
      doing, dataRow, payloadID);
  for (Upgrade& u : rows(db_,
                         "SELECT payloadIDOriginal, payloadIDUpgraded FROM upgraded_payloads "
                         "WHERE payloadIDOriginal = ?1 OR payloadIDUpgraded = ?1 "
                         "ORDER BY payloadIDOriginal",
                         doing, upgradeRow, payloadID)) {
    if (u.replacedBy == payloadID) view.replaces.push_back(u.superseded);
    if (u.superseded == payloadID) view.replacedBy = u.replacedBy;
  }
  return view;
}

std::vector<Upgrade> StoreReader::upgrades() {
  return rows(db_,
              "SELECT payloadIDOriginal, payloadIDUpgraded FROM upgraded_payloads "
              "ORDER BY payloadIDOriginal",
              "cannot read the upgrade record", upgradeRow);
}

StoreContents StoreReader::everything() {
  const std::string doing = "cannot export the store";
  StoreContents all;
  all.meta = rows(db_, "SELECT key, value FROM pcd_meta ORDER BY key", doing, metaRow);
  all.collections = rows(db_, sql(kCollectionColumns, " ORDER BY tsInstalled, collectionID"), doing,
                         collectionRow);
  all.payloads = rows(db_, sql(kPayloadColumns, " ORDER BY payloadID"), doing, payloadRow);
  all.links = rows(db_, sql(kLinkColumns, " ORDER BY collectionID, payloadID"), doing, linkRow);
  all.constraints =
      rows(db_, sql(kConstraintColumns, " ORDER BY payloadID, constraintType, payloadIDb"), doing,
           constraintRow);
  all.collectionData =
      rows(db_,
           std::string("SELECT collectionID, domain, key, value FROM collection_data ORDER BY "
                       "collectionID, CAST(domain AS INTEGER), domain, key"),
           doing, dataRow);
  all.payloadData = rows(db_,
                         std::string("SELECT payloadID, domain, key, value FROM payload_data "
                                     "ORDER BY payloadID, CAST(domain AS INTEGER), domain, key"),
                         doing, dataRow);
  all.upgrades = upgrades();
  return all;
}

std::string stateName(int installState) {
  switch (installState) {
    case VASK_STATE_UNINSTALLED:
      return "uninstalled";
    case VASK_STATE_INSTALLED:
      return "installed";
    default:
      return "unknown";
  }
}

std::string constraintName(std::int64_t constraintType) {
  switch (constraintType) {
    case VASK_CONSTRAINT_CONFLICTS:
      return "conflicts";
    case VASK_CONSTRAINT_UPGRADES:
      return "upgrades";
    case VASK_CONSTRAINT_REQUIRES:
      return "requires";
    default:
      return "unknown";
  }
}

}  // namespace vaskcli
