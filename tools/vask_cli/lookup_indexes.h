// The look-up indexes the library makes with a new store or a schema
// upgrade: outside the schema versions, so a store may lack them (it
// answers the same, only slower). `vask check` notes a missing one and
// `vask optimize` adds it.
#ifndef VASK_TOOLS_VASK_CLI_LOOKUP_INDEXES_H_
#define VASK_TOOLS_VASK_CLI_LOOKUP_INDEXES_H_

#include <sqlite3.h>

#include <string>
#include <vector>

namespace vaskcli {

struct LookupIndex {
  const char* name;
  const char* table;
  std::vector<std::string> columns;
};

// The same definitions as the library's (a test holds the two alike).
inline const std::vector<LookupIndex>& lookupIndexes() {
  static const std::vector<LookupIndex> indexes = {
      {"vask_lookup_collection_payload_by_payload", "tolm_collection_payload", {"payloadID"}},
      {"vask_lookup_payload_constraint_by_payloadb",
       "tolm_payload_constraint",
       {"payloadIDb", "constraintType"}},
      {"vask_lookup_upgraded_payloads_by_upgraded", "upgraded_payloads", {"payloadIDUpgraded"}},
  };
  return indexes;
}

enum class IndexState { kPresent, kMissing, kDifferent };

// Whether the store on `db` holds the index as defined; *code receives the
// SQLite result of the look.
IndexState lookupIndexState(sqlite3* db, const LookupIndex& index, int* code);

// "CREATE INDEX name ON table (columns)".
std::string createIndexStatement(const LookupIndex& index);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_LOOKUP_INDEXES_H_
