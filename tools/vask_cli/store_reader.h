// Reading the store: a read-only session opened through the library, and
// each view read with a few prepared statements of the tool's own on the
// session's connection, all inside one read transaction.
#ifndef VASK_TOOLS_VASK_CLI_STORE_READER_H_
#define VASK_TOOLS_VASK_CLI_STORE_READER_H_

#include <vask/vask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vaskcli {

struct CollectionRecord {
  std::string collectionID;
  std::string collectionPayloadID;
  std::int64_t tsInstalled = 0;
  std::int64_t tsModified = 0;
};

struct PayloadRecord {
  std::string payloadID;
  std::string productFamily;
  std::string productName;
  std::string version;
  std::string signature;
};

// One link: the collection and the payload, the state, and the time of the
// link's latest change (absent when the store holds none).
struct Link {
  std::string collectionID;
  std::string payloadID;
  int installState = 0;
  std::optional<std::int64_t> tsInstalled;
};

// A constraint row (payloadID, payloadIDb, constraintType), any type.
struct Constraint {
  std::string payloadID;
  std::string payloadIDb;
  std::int64_t type = 0;
};

// One data entry of a collection or a payload; owner is its identifier.
struct DataEntry {
  std::string owner;
  std::string domain;  // as stored: "0", "15", ...
  std::string key;
  std::optional<std::string> value;  // absent for SQL NULL
};

struct Upgrade {
  std::string superseded;
  std::string replacedBy;
};

struct MetaEntry {
  std::string key;
  std::string value;
};

struct CollectionView {
  CollectionRecord record;
  std::vector<Link> links;
  std::vector<DataEntry> data;
};

struct PayloadView {
  PayloadRecord record;
  std::vector<Link> links;
  std::vector<Constraint> held;      // rows the payload holds
  std::vector<Constraint> heldOnIt;  // rows other payloads hold on it
  std::vector<DataEntry> data;
  std::vector<std::string> replaces;
  std::optional<std::string> replacedBy;
};

// The whole record, every table of the store.
struct StoreContents {
  std::vector<MetaEntry> meta;
  std::vector<CollectionRecord> collections;
  std::vector<PayloadRecord> payloads;
  std::vector<Link> links;
  std::vector<Constraint> constraints;
  std::vector<DataEntry> collectionData;
  std::vector<DataEntry> payloadData;
  std::vector<Upgrade> upgrades;
};

// A read-only session on the store. Opening never creates or changes
// anything: a missing store file is a Failure with kExitNoStore, a file
// that is not a vask store one with kExitNotAStore, saying what it is.
class StoreReader {
 public:
  StoreReader();
  ~StoreReader();
  StoreReader(const StoreReader&) = delete;
  StoreReader& operator=(const StoreReader&) = delete;

  // The database file's path, as the connection has it.
  std::string path() const;

  std::vector<CollectionRecord> collections();
  std::optional<CollectionView> collection(const std::string& collectionID);
  // Payloads that have a link in the state (0..3, or VASK_STATE_ANY).
  std::vector<PayloadRecord> payloads(int installState);
  std::optional<PayloadView> payload(const std::string& payloadID);
  std::vector<Upgrade> upgrades();
  StoreContents everything();

 private:
  void requireStore();

  vaskSession* session_ = nullptr;
  struct sqlite3* db_ = nullptr;
};

// "uninstalled", "installed", or "unknown" for the states without a name.
std::string stateName(int installState);

// "conflicts", "upgrades", "requires", or "unknown" for other types.
std::string constraintName(std::int64_t constraintType);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_STORE_READER_H_
