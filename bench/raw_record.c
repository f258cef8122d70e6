/* The work of one `vask-host record` done by a small C program on SQLite
 * alone, for the installer-process benchmark: open the store file, read the
 * two version rows and count the look-up indexes, look the marker
 * collection and the link up, write the payload and its link, the install's
 * four constraint look-ups and the link again, commit, close. Its commits
 * sync as the library's do (synchronous=EXTRA: the journal, the file and,
 * for the journal's deletion, the folder).
 *
 *   raw_record DATABASE MARKER PAYLOAD
 *
 * Exits 0 when every statement did what it should. Built twice: raw_record,
 * and raw_record_cxx, which loads the C++ runtime as a host of the plug-in
 * must. */
#include <sqlite3.h>
#include <stdio.h>

static int run(sqlite3* db, const char* sql, int rows, const char* a, const char* b) {
  sqlite3_stmt* s = NULL;
  if (sqlite3_prepare_v2(db, sql, -1, &s, NULL) != SQLITE_OK) return 0;
  if (a != NULL) sqlite3_bind_text(s, 1, a, -1, SQLITE_STATIC);
  if (b != NULL) sqlite3_bind_text(s, 2, b, -1, SQLITE_STATIC);
  int seen = 0;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) ++seen;
  sqlite3_finalize(s);
  return rc == SQLITE_DONE && (rows < 0 || seen == rows);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: raw_record DATABASE MARKER PAYLOAD\n");
    return 2;
  }
  const char* path = argv[1];
  const char* marker = argv[2];
  const char* id = argv[3];
  sqlite3* db = NULL;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 2000);
  int ok =
      run(db, "PRAGMA synchronous=EXTRA", 0, NULL, NULL) &&
      run(db, "SELECT value FROM pcd_meta WHERE key = 'schema_version'", 1, NULL, NULL) &&
      run(db, "SELECT value FROM pcd_meta WHERE key = 'schema_compatibility_version'", 1, NULL,
          NULL) &&
      run(db,
          "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name GLOB 'vask_lookup_*'",
          1, NULL, NULL) &&
      run(db,
          "SELECT collectionID, collectionPayloadID, tsInstalled, tsModified FROM "
          "tolm_collection WHERE collectionID = ?",
          1, marker, NULL) &&
      run(db,
          "SELECT 1 FROM tolm_collection_payload WHERE collectionID = ? AND payloadID = ? AND "
          "installState = 2",
          0, marker, id) &&
      run(db, "BEGIN", 0, NULL, NULL) &&
      run(db,
          "INSERT OR REPLACE INTO tolm_payload (payloadID, productFamily, productName, version, "
          "signature) VALUES (?, 'Family', 'Name', '1.0', 'Sig')",
          0, id, NULL) &&
      run(db,
          "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
          "tsInstalled) VALUES (?, ?, 0, 1700000000)",
          0, marker, id) &&
      run(db,
          "SELECT payloadID FROM tolm_payload_constraint WHERE payloadIDb = ? AND "
          "constraintType = 0",
          0, id, NULL) &&
      run(db,
          "SELECT payloadIDb FROM tolm_payload_constraint WHERE payloadID = ? AND "
          "constraintType = 0",
          0, id, NULL) &&
      run(db,
          "SELECT payloadID FROM tolm_payload_constraint WHERE payloadIDb = ? AND "
          "constraintType = 1",
          0, id, NULL) &&
      run(db,
          "SELECT payloadIDb FROM tolm_payload_constraint WHERE payloadID = ? AND "
          "constraintType = 1",
          0, id, NULL) &&
      run(db,
          "INSERT OR REPLACE INTO tolm_collection_payload (collectionID, payloadID, installState, "
          "tsInstalled) VALUES (?, ?, 2, 1700000001)",
          0, marker, id) &&
      run(db, "COMMIT", 0, NULL, NULL);
  if (sqlite3_close(db) != SQLITE_OK) ok = 0;
  return ok ? 0 : 1;
}
