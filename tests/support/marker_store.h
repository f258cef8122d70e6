// Store set-up and inspection for the plug-in's command tests.
#ifndef VASK_TESTS_SUPPORT_MARKER_STORE_H_
#define VASK_TESTS_SUPPORT_MARKER_STORE_H_

#include <string>
#include <vector>

#include "support/temp_support_dir.h"
#include "vask/vask.h"

namespace vasktest {

using Rows = std::vector<std::vector<std::string>>;

// Writes into the store through a session of its own; everything is
// committed when the seeder goes. Each failing call is a test failure.
class StoreSeeder {
 public:
  StoreSeeder();
  ~StoreSeeder();
  StoreSeeder(const StoreSeeder&) = delete;
  StoreSeeder& operator=(const StoreSeeder&) = delete;

  StoreSeeder& collection(const std::string& id);
  // Product texts are "family-<id>", "name-<id>", "version-<id>", "sig-<id>".
  StoreSeeder& payload(const std::string& collection, const std::string& id,
                       const std::vector<std::string>& conflicts = {},
                       const std::vector<std::string>& upgrades = {});
  StoreSeeder& state(const std::string& collection, const std::string& id, int installState);

 private:
  vaskSession* session_ = nullptr;
};

// Rows of sql over what is committed in the store file at dbPath.
Rows committedRows(const std::string& dbPath, const std::string& sql);

// The committed collections (collectionID, collectionPayloadID), payloads
// (payloadID, productFamily, productName, version, signature) and links
// (collectionID, payloadID, installState), each sorted.
Rows collectionsIn(const std::string& dbPath);
Rows payloadsIn(const std::string& dbPath);
Rows linksIn(const std::string& dbPath);

// Every committed row of the record tables (collections, payloads, links,
// constraints, the upgrade record), each table headed by its name: a store
// compared whole before and after a command.
Rows storeSnapshot(const std::string& dbPath);

// Puts a folder where the database file belongs, so that no session can be
// opened on the store. False when a folder cannot be made.
bool blockStoreFile(const TempSupportDir& support);

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_MARKER_STORE_H_
