// Identifiers and attributes as a package may carry them, through the record
// and query functions: what was stored reads back equal (up to its first
// NUL, where a C text ends), and no text ever turns into SQL of its own: the
// connection is only ever asked to read and change the store's tables, and
// the schema and the version rows are the same afterwards.
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "store/interface/session.h"
#include "vask/store_layout.h"
#include "vask/vask.h"

namespace {

const std::set<std::string> kTables(std::begin(kVaskiStoreTables), std::end(kVaskiStoreTables));

std::string gViolation;

// Anything but reading and changing rows of the store's own tables, and
// the transaction statements the store runs, is a text gone astray.
int authorize(void*, int action, const char* a, const char*, const char*, const char*) {
  const std::string table = a != nullptr ? a : "";
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_TRANSACTION:
      return SQLITE_OK;
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      if (kTables.count(table) != 0 || table == "sqlite_master") return SQLITE_OK;
      break;
    default:
      break;
  }
  if (gViolation.empty()) gViolation = "action " + std::to_string(action) + " on " + table;
  return SQLITE_DENY;
}

std::vector<std::vector<std::string>> rows(sqlite3* db, const char* sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return out;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "<null>");
    }
    out.push_back(row);
  }
  sqlite3_finalize(statement);
  return out;
}

// One session per input, opened on the same store: everything an input
// allocates is freed by its close, so leaks show per input.
class Store {
 public:
  Store() {
    vaskfuzz::supportFolder();
    vaskSession* session = nullptr;
    VASK_FUZZ_CHECK(vaskOpenSession(&session) == VASK_OK, "open");
    sqlite3* db = session->store->db;
    schema_ = rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    meta_ = rows(db, "SELECT key, value FROM pcd_meta ORDER BY key");
    vaskCloseSession(session);
  }

  vaskSession* open() {
    vaskSession* session = nullptr;
    VASK_FUZZ_CHECK(vaskOpenSession(&session) == VASK_OK, "open");
    sqlite3_set_authorizer(session->store->db, authorize, nullptr);
    return session;
  }

  // The schema and the version rows are as before, and no row is left.
  void checkUnchanged(vaskSession* session) {
    sqlite3* db = session->store->db;
    sqlite3_set_authorizer(db, nullptr, nullptr);
    VASK_FUZZ_CHECK(rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name") == schema_,
                    "the schema changed");
    VASK_FUZZ_CHECK(rows(db, "SELECT key, value FROM pcd_meta ORDER BY key") == meta_,
                    "pcd_meta changed");
    for (const std::string& table : kTables) {
      if (table == "pcd_meta") continue;
      const std::string count = "SELECT count(*) FROM " + table;
      VASK_FUZZ_CHECK(rows(db, count.c_str()) == (std::vector<std::vector<std::string>>{{"0"}}),
                      table + " keeps rows after the rollback");
    }
    VASK_FUZZ_CHECK(sqlite3_get_autocommit(db) != 0, "a transaction is left open");
  }

 private:
  std::vector<std::vector<std::string>> schema_, meta_;
};

bool listHas(const char** list, const std::string& wanted) {
  for (const char** entry = list; entry != nullptr && *entry != nullptr; ++entry) {
    if (wanted == *entry) return true;
  }
  return false;
}

std::string cText(const std::string& field) { return std::string(field.c_str()); }

}  // namespace

VASK_FUZZ_TARGET(vaskFuzzRecords) {
  static Store store;
  // Fields separated by 0xFF: collection, payload, family, name, version,
  // signature, a conflicting payload, a data key. Missing ones are empty.
  std::vector<std::string> fields(8);
  size_t field = 0;
  for (size_t i = 0; i < size && field < fields.size(); ++i) {
    if (data[i] == 0xFF) {
      ++field;
    } else {
      fields[field] += static_cast<char>(data[i]);
    }
  }
  const std::string& c = fields[0];
  const std::string& p = fields[1];
  const std::string& conflict = fields[6];
  const std::string& key = fields[7];
  vaskSession* s = store.open();
  gViolation.clear();

  const char* conflicts[] = {conflict.c_str(), nullptr};
  const char* upgrades[] = {fields[5].c_str(), nullptr};
  int rc = vaskAddCollection(s, c.c_str(), p.c_str());
  VASK_FUZZ_CHECK(rc == VASK_OK, "vaskAddCollection " + std::to_string(rc));
  rc = vaskAddPayload(s, c.c_str(), p.c_str(), fields[2].c_str(), fields[3].c_str(),
                      fields[4].c_str(), fields[5].c_str(), conflicts, upgrades);
  VASK_FUZZ_CHECK(rc == VASK_OK, "vaskAddPayload " + std::to_string(rc));
  // The payload may name itself as its conflict; it is not installed yet.
  rc = vaskSetInstallState(s, c.c_str(), p.c_str(), VASK_STATE_INSTALLED);
  VASK_FUZZ_CHECK(rc == VASK_OK, "vaskSetInstallState " + std::to_string(rc));

  VaskPayloadInfo payload = {};
  VASK_FUZZ_CHECK(vaskGetPayload(s, p.c_str(), &payload) == VASK_OK, "vaskGetPayload");
  VASK_FUZZ_CHECK(cText(p) == payload.payloadID && cText(fields[2]) == payload.productFamily &&
                      cText(fields[3]) == payload.productName &&
                      cText(fields[4]) == payload.version && cText(fields[5]) == payload.signature,
                  "the payload reads back otherwise");
  VaskCollectionInfo collection = {};
  VASK_FUZZ_CHECK(vaskGetCollection(s, c.c_str(), &collection) == VASK_OK, "vaskGetCollection");
  VASK_FUZZ_CHECK(cText(c) == collection.collectionID && cText(p) == collection.collectionPayloadID,
                  "the collection reads back otherwise");

  const char** list = nullptr;
  VASK_FUZZ_CHECK(vaskGetPayloadCollections(s, VASK_STATE_INSTALLED, p.c_str(), &list) == VASK_OK &&
                      listHas(list, cText(c)),
                  "vaskGetPayloadCollections");
  VASK_FUZZ_CHECK(vaskGetCollectionPayloads(s, VASK_STATE_ANY, c.c_str(), &list) == VASK_OK &&
                      listHas(list, cText(p)),
                  "vaskGetCollectionPayloads");
  VASK_FUZZ_CHECK(
      vaskGetPayloadConstraint(s, p.c_str(), VASK_CONSTRAINT_CONFLICTS, &list) == VASK_OK &&
          listHas(list, cText(conflict)),
      "vaskGetPayloadConstraint");
  VASK_FUZZ_CHECK(
      vaskGetPayloadConstraint(s, p.c_str(), VASK_CONSTRAINT_UPGRADES, &list) == VASK_OK &&
          listHas(list, cText(fields[5])),
      "vaskGetPayloadConstraint upgrades");
  VASK_FUZZ_CHECK(
      vaskGetPayloadCollectionsAcrossUpgrades(s, VASK_STATE_ANY, p.c_str(), &list) == VASK_OK &&
          listHas(list, cText(c)),
      "vaskGetPayloadCollectionsAcrossUpgrades");
  int state = -1;
  VASK_FUZZ_CHECK(vaskGetInstallState(s, c.c_str(), p.c_str(), &state) == VASK_OK &&
                      state == VASK_STATE_INSTALLED,
                  "vaskGetInstallState");
  const char* value = nullptr;
  VASK_FUZZ_CHECK(vaskGetPayloadData(s, p.c_str(), 1, key.c_str(), &value) == VASK_ERR_NOT_FOUND,
                  "vaskGetPayloadData");
  VASK_FUZZ_CHECK(vaskGetCollectionData(s, c.c_str(), 1, key.c_str(), &value) == VASK_ERR_NOT_FOUND,
                  "vaskGetCollectionData");
  VASK_FUZZ_CHECK(vaskGetCollectionDataKeysAndValues(s, c.c_str(), 1, &list) == VASK_ERR_NOT_FOUND,
                  "vaskGetCollectionDataKeysAndValues");
  VASK_FUZZ_CHECK(vaskGetPayloadDataKeys(s, p.c_str(), 1, &list) == VASK_ERR_NOT_FOUND,
                  "vaskGetPayloadDataKeys");

  // Taking it all apart again by the same texts.
  VASK_FUZZ_CHECK(vaskRemovePayloadConstraint(s, p.c_str(), VASK_CONSTRAINT_CONFLICTS,
                                              conflict.c_str()) == VASK_OK,
                  "vaskRemovePayloadConstraint");
  VASK_FUZZ_CHECK(vaskGetPayloadConstraint(s, p.c_str(), VASK_CONSTRAINT_CONFLICTS, &list) ==
                      VASK_ERR_NOT_FOUND,
                  "the conflict is still there");
  VASK_FUZZ_CHECK(vaskSetInstallState(s, c.c_str(), p.c_str(), VASK_STATE_UNINSTALLED) == VASK_OK,
                  "uninstall");
  VASK_FUZZ_CHECK(vaskRemovePayload(s, p.c_str()) == VASK_OK, "vaskRemovePayload");
  VASK_FUZZ_CHECK(vaskRemoveCollection(s, c.c_str()) == VASK_OK, "vaskRemoveCollection");
  VASK_FUZZ_CHECK(vaskGetPayload(s, p.c_str(), &payload) == VASK_ERR_NOT_FOUND,
                  "the payload is still there");
  VASK_FUZZ_CHECK(vaskGetCollection(s, c.c_str(), &collection) == VASK_ERR_NOT_FOUND,
                  "the collection is still there");

  VASK_FUZZ_CHECK(gViolation.empty(), gViolation);
  // Whatever else reached the tables goes with the rollback; checked below.
  VASK_FUZZ_CHECK(vaskSessionRollback(s) == VASK_OK, "vaskSessionRollback");
  store.checkUnchanged(s);
  VASK_FUZZ_CHECK(vaskCloseSession(s) == VASK_OK, "vaskCloseSession");
  return 0;
}
