/*
 * Fills a store through one library session, with values derived from ids, and reads its tables
 * back by SQL through RawDb. The seeder's calls chain on that session, which its destructor
 * commits and closes, so let the seeder go before reading back what it added. The readers sort
 * their rows, so that results can be compared directly.
 */
#include "support/marker_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/raw_db.h"
#include "support/result_codes.h"

namespace vasktest {

namespace {

// The pointers borrow from ids, which must outlive the list unchanged. Empty ids give a list
// holding just the null end mark.
std::vector<const char*> nullTerminated(const std::vector<std::string>& ids) {
  std::vector<const char*> list;
  for (const auto& id : ids) list.push_back(id.c_str());
  list.push_back(nullptr);
  return list;
}

}  // namespace

StoreSeeder::StoreSeeder() { EXPECT_VASK_OK(vaskOpenSession(&session_)); }

StoreSeeder::~StoreSeeder() {
  // Without a session there is nothing to commit or close.
  if (session_ == nullptr) return;
  EXPECT_VASK_OK(vaskSessionCommit(session_));
  vaskCloseSession(session_);
}

StoreSeeder& StoreSeeder::collection(const std::string& id) {
  EXPECT_VASK_OK(vaskAddCollection(session_, id.c_str(), ("{" + id + "}").c_str())) << id;
  return *this;
}

StoreSeeder& StoreSeeder::payload(const std::string& collection, const std::string& id,
                                  const std::vector<std::string>& conflicts,
                                  const std::vector<std::string>& upgrades) {
  auto conflictList = nullTerminated(conflicts);
  auto upgradeList = nullTerminated(upgrades);
  // Id "p1" gives "family-p1", "name-p1", "version-p1" and "sig-p1", so a row read back shows
  // which payload it came from.
  EXPECT_VASK_OK(vaskAddPayload(session_, collection.c_str(), id.c_str(), ("family-" + id).c_str(),
                                ("name-" + id).c_str(), ("version-" + id).c_str(),
                                ("sig-" + id).c_str(), conflictList.data(), upgradeList.data()))
      << id;
  return *this;
}

StoreSeeder& StoreSeeder::state(const std::string& collection, const std::string& id,
                                int installState) {
  EXPECT_VASK_OK(vaskSetInstallState(session_, collection.c_str(), id.c_str(), installState))
      << collection << " " << id;
  return *this;
}

Rows committedRows(const std::string& dbPath, const std::string& sql) {
  RawDb db(dbPath, true);
  EXPECT_TRUE(db.ok()) << dbPath;
  // A failed open also gives no rows; the expectation above is what tells it from an empty result.
  return db.ok() ? db.rows(sql) : Rows();
}

Rows collectionsIn(const std::string& dbPath) {
  return committedRows(dbPath,
                       "SELECT collectionID, collectionPayloadID FROM tolm_collection "
                       "ORDER BY collectionID");
}

Rows payloadsIn(const std::string& dbPath) {
  return committedRows(dbPath,
                       "SELECT payloadID, productFamily, productName, version, signature "
                       "FROM tolm_payload ORDER BY payloadID");
}

Rows linksIn(const std::string& dbPath) {
  return committedRows(dbPath,
                       "SELECT collectionID, payloadID, installState FROM "
                       "tolm_collection_payload ORDER BY collectionID, payloadID");
}

Rows storeSnapshot(const std::string& dbPath) {
  const char* const tables[][2] = {
      {"tolm_collection", "collectionID"},
      {"tolm_payload", "payloadID"},
      {"tolm_collection_payload", "collectionID, payloadID"},
      {"tolm_payload_constraint", "payloadID, payloadIDb, constraintType"},
      {"upgraded_payloads", "payloadIDOriginal"},
  };
  Rows all;
  for (const auto& table : tables) {
    // A row with just the table's name heads each part, so equal rows in different tables stay
    // distinct and an empty table still shows.
    all.push_back({table[0]});
    const Rows part =
        committedRows(dbPath, std::string("SELECT * FROM ") + table[0] + " ORDER BY " + table[1]);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Puts a folder where the database file belongs. The parents may exist already, but anything
// already at the database path makes this false.
bool blockStoreFile(const TempSupportDir& support) {
  // mkdir makes one level at a time, so the root comes first.
  for (const std::string& folder : {support.root(), support.storeDir()}) {
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return mkdir(support.dbPath().c_str(), 0755) == 0;
}

}  // namespace vasktest
