// Makes a store the plug-in has been used on at scale: the marker
// collection holding `payloads` payloads, all installed, written straight
// into the file in one transaction (recording them one by one through the
// library would take hours at a million). The benchmarks and the soak run
// share it; bench/store_generator_main.cc makes such a store on disk.
#ifndef VASK_BENCH_STORE_GENERATOR_H_
#define VASK_BENCH_STORE_GENERATOR_H_

#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "vask/marker_collection.h"
#include "vask/vask.h"

namespace vaskbench {

// The name of generated payload i; recorded payloads of a run sort after them.
inline std::string generatedPayload(long i) {
  char name[32];
  std::snprintf(name, sizeof name, "gen-%08ld", i);
  return name;
}

// Creates the store of the current VASK_SUPPORT_DIR (schema and lookup
// indexes, through a session) with the marker collection, then adds
// `payloads` installed payloads to it, their times one second apart.
// False on any failure.
inline bool generateMarkerStore(const std::string& dbPath, long payloads) {
  vaskSession* session = nullptr;
  if (vaskOpenSession(&session) != VASK_OK) return false;
  bool made = vaskAddCollection(session, MarkerCollectionID, MarkerCollectionPayloadID) == VASK_OK;
  made = vaskCloseSession(session) == VASK_OK && made;
  if (!made) return false;

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* payload = nullptr;
  sqlite3_stmt* link = nullptr;
  made = sqlite3_prepare_v2(db,
                            "INSERT INTO tolm_payload (payloadID, productFamily, productName, "
                            "version, signature) VALUES (?1, 'Family', 'Name', '1.0', 'Sig')",
                            -1, &payload, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db,
                            "INSERT INTO tolm_collection_payload (collectionID, payloadID, "
                            "installState, tsInstalled) VALUES (?1, ?2, 2, ?3)",
                            -1, &link, nullptr) == SQLITE_OK &&
         sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (long i = 0; made && i < payloads; ++i) {
    const std::string id = generatedPayload(i);
    made = sqlite3_bind_text(payload, 1, id.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
           sqlite3_step(payload) == SQLITE_DONE && sqlite3_reset(payload) == SQLITE_OK &&
           sqlite3_bind_text(link, 1, MarkerCollectionID, -1, SQLITE_STATIC) == SQLITE_OK &&
           sqlite3_bind_text(link, 2, id.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
           sqlite3_bind_int64(link, 3, 1600000000 + i) == SQLITE_OK &&
           sqlite3_step(link) == SQLITE_DONE && sqlite3_reset(link) == SQLITE_OK;
  }
  sqlite3_finalize(payload);
  sqlite3_finalize(link);
  made = made && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  return sqlite3_close(db) == SQLITE_OK && made;
}

}  // namespace vaskbench

#endif  // VASK_BENCH_STORE_GENERATOR_H_
