// Reading the store: a read-only session opened through the library, and
// each view read with a few prepared statements of the tool's own on the
// session's connection, all inside one read transaction.
#ifndef VASK_TOOLS_VASK_CLI_STORE_READER_H_
#define VASK_TOOLS_VASK_CLI_STORE_READER_H_

#include <sqlite3.h>
#include <vask/vask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vask_cli/read_session.h"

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

// Called once for each row, in order, as the statement yields it; the row
// is reused for the next one, so what outlives the call must be copied.
template <typename Row>
using EachRow = std::function<void(const Row&)>;

// Whose data entries are read.
enum class Owner { kCollection, kPayload };

// A read-only session on the store. Opening never creates or changes
// anything: a missing store file is a Failure with kExitNoStore, a file
// that is not a vask store one with kExitNotAStore, saying what it is.
class StoreReader {
 public:
  StoreReader();
  StoreReader(const StoreReader&) = delete;
  StoreReader& operator=(const StoreReader&) = delete;

  // The database file's path, as the connection has it.
  std::string path() const;

  // The connection, for a command's own statements in the same read.
  sqlite3* db() const { return db_; }

  // Every collection, oldest first (ties by identifier).
  void collections(const EachRow<CollectionRecord>& each);
  std::optional<CollectionRecord> collection(const std::string& collectionID);
  // The collection's links, by payload.
  void collectionLinks(const std::string& collectionID, const EachRow<Link>& each);

  // Payloads that have a link in the state (0..3, or VASK_STATE_ANY), by
  // identifier.
  void payloads(int installState, const EachRow<PayloadRecord>& each);
  std::optional<PayloadRecord> payload(const std::string& payloadID);
  // The payload's links, oldest change first.
  void payloadLinks(const std::string& payloadID, const EachRow<Link>& each);
  // Constraint rows the payload holds, and those held on it, by type and
  // the other end.
  void constraintsHeld(const std::string& payloadID, const EachRow<Constraint>& each);
  void constraintsHeldOn(const std::string& payloadID, const EachRow<Constraint>& each);
  // The upgrade rows that name the payload at either end, by superseded
  // payload: those it replaced, and the one (at most) that replaced it.
  void upgradesOf(const std::string& payloadID, const EachRow<Upgrade>& each);

  // The data of a collection or a payload: every domain in numeric order
  // when domains is empty, else the domains in the order given.
  void data(Owner owner, const std::string& id, const std::vector<int>& domains,
            const EachRow<DataEntry>& each);

  void upgrades(const EachRow<Upgrade>& each);

  // Every row of every table, for the export: each in its own order.
  void meta(const EachRow<MetaEntry>& each);
  void allPayloads(const EachRow<PayloadRecord>& each);
  void allLinks(const EachRow<Link>& each);
  void allConstraints(const EachRow<Constraint>& each);
  void allData(Owner owner, const EachRow<DataEntry>& each);

 private:
  void requireStore();

  ReadSession session_;
  sqlite3* db_;
};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_STORE_READER_H_
