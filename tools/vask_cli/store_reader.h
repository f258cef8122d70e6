// Reading the store through the public interface: one session opened
// without creating anything, typed results, and failures as Failure.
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
  std::int32_t tsInstalled = 0;
  std::int32_t tsModified = 0;
};

struct PayloadRecord {
  std::string payloadID;
  std::string productFamily;
  std::string productName;
  std::string version;
  std::string signature;
};

// One link seen from either end; the state is absent when the link went
// away between the listing and the look-up.
struct Link {
  std::string id;
  std::optional<int> installState;
};

struct DataEntry {
  int domain = 0;
  std::string key;
  std::optional<std::string> value;  // absent for SQL NULL
};

struct Upgrade {
  std::string superseded;
  std::string replacedBy;
};

// A read-only session. Opening never creates a store: a missing store file
// is a Failure with kExitNoStore. Closing rolls back first, so a read
// leaves nothing to commit.
class StoreReader {
 public:
  StoreReader();
  ~StoreReader();
  StoreReader(const StoreReader&) = delete;
  StoreReader& operator=(const StoreReader&) = delete;

  std::vector<std::string> collections();
  std::optional<CollectionRecord> collection(const std::string& collectionID);
  std::vector<std::string> payloads(int installState);
  std::optional<PayloadRecord> payload(const std::string& payloadID);
  // Links in any state, each with its state.
  std::vector<Link> collectionPayloads(const std::string& collectionID);
  std::vector<Link> payloadCollections(const std::string& payloadID);
  std::vector<std::string> constraints(const std::string& payloadID, int constraintType);
  std::vector<DataEntry> collectionData(const std::string& collectionID,
                                        const std::vector<int>& domains);
  std::vector<DataEntry> payloadData(const std::string& payloadID, const std::vector<int>& domains);
  std::vector<Upgrade> upgrades();

 private:
  std::optional<int> installState(const std::string& collectionID, const std::string& payloadID);

  vaskSession* session_ = nullptr;
};

// "uninstalled", "installed", or "unknown" for the states without a name.
std::string stateName(int installState);

// "conflicts", "upgrades", "requires".
std::string constraintName(int constraintType);

// The constraint types the public interface can read back.
inline constexpr int kConstraintTypes[] = {VASK_CONSTRAINT_CONFLICTS, VASK_CONSTRAINT_UPGRADES,
                                           VASK_CONSTRAINT_REQUIRES};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_STORE_READER_H_
