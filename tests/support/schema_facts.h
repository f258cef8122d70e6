// What a vask store holds at the newest schema version, read from a store
// made in memory by the library's own schema versions: tests compare a
// store with these instead of writing a version's numbers out, so that a
// new schema version changes them in one place (store/engine/schemas.cc).
#ifndef VASK_TESTS_SUPPORT_SCHEMA_FACTS_H_
#define VASK_TESTS_SUPPORT_SCHEMA_FACTS_H_

#include <string>
#include <vector>

namespace vasktest {

struct SchemaFacts {
  int version = 0;  // the newest schema_version
  std::string versionText;
  std::string compatibility;  // the schema_compatibility_version it writes
  // pcd_meta's (key, value) rows, ordered by key.
  std::vector<std::vector<std::string>> metaRows;
  int tables = 0;
  int triggers = 0;
  // A compatibility version no library of this build opens.
  std::string tooNewCompatibility;
  // The columns of each store table, in the table's order, as
  // "table.column".
  std::vector<std::string> columns;
};

// Made once per program; a version that cannot be applied is a test
// failure (and leaves the facts empty).
const SchemaFacts& newestSchema();

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_SCHEMA_FACTS_H_
