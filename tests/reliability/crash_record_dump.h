// The store's record as one text, its schema objects and rows, for
// comparing the states a crash may leave with the states the unit passed
// through. Time stamps are left out:
// the same unit run twice records other times.
#ifndef VASK_TESTS_RELIABILITY_CRASH_RECORD_DUMP_H_
#define VASK_TESTS_RELIABILITY_CRASH_RECORD_DUMP_H_

#include <sqlite3.h>

#include <string>

namespace vasktest {

inline std::string recordDump(sqlite3* db) {
  static const char* const kQueries[] = {
      // The schema's objects too: a lost index or trigger is a lost commit.
      "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY 1, 2",
      "SELECT key, value FROM pcd_meta ORDER BY 1",
      "SELECT collectionID, collectionPayloadID FROM tolm_collection ORDER BY 1",
      "SELECT * FROM tolm_payload ORDER BY 1",
      "SELECT collectionID, payloadID, installState FROM tolm_collection_payload ORDER BY 1, 2",
      "SELECT * FROM tolm_payload_constraint ORDER BY 1, 2, 3",
      "SELECT * FROM upgraded_payloads ORDER BY 1, 2",
      "SELECT * FROM collection_data ORDER BY 1, 2",
      "SELECT * FROM payload_data ORDER BY 1, 2",
  };
  std::string out;
  for (const char* query : kQueries) {
    out += query;
    out += '\n';
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) != SQLITE_OK) {
      out += "!cannot read\n";
      continue;
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* text = sqlite3_column_text(statement, i);
        out += text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
        out += '|';
      }
      out += '\n';
    }
    if (rc != SQLITE_DONE) out += "!failed\n";
    sqlite3_finalize(statement);
  }
  return out;
}

}  // namespace vasktest

#endif  // VASK_TESTS_RELIABILITY_CRASH_RECORD_DUMP_H_
