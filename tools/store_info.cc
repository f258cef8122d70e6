// Opens (creating when needed) the store and prints where it is and which
// schema version it holds.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vask/vask.h"

int main() {
  const char* support = std::getenv("VASK_SUPPORT_DIR");
  // An unset and an empty variable both fall back to /var/lib, which gives
  // /var/lib/Quillon/vask/vask.db.
  std::string path =
      std::string(support && *support ? support : "/var/lib") + "/Quillon/vask/vask.db";
  vaskSession* session = nullptr;
  int rc = vaskOpenSession(&session);
  if (rc != VASK_OK) {
    std::fprintf(stderr, "vask-store-info: cannot open the store at %s (result %d)\n", path.c_str(),
                 rc);
    return 1;
  }
  vaskCloseSession(session);

  sqlite3* db = nullptr;
  // The question mark stays when the open, the query or its first step fails; the program then
  // still prints the path and exits 0.
  std::string version = "?";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM pcd_meta WHERE key = 'schema_version'", -1, &stmt,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      version = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  // Needed after a failed open too, since SQLite usually hands back a handle even then. The
  // statement is finalized first, or the close would be refused as busy.
  sqlite3_close(db);
  std::printf("store: %s\nschema version: %s\n", path.c_str(), version.c_str());
  return 0;
}
