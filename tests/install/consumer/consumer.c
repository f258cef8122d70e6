/* A program outside the project that uses the installed library, and SQLite
 * through it: linking vask alone gives a program SQLite's own functions, for
 * its statements on a session's connection. */
#include <sqlite3.h>
#include <stdio.h>
#include <vask/vask.h>

int main(void) {
  time_t t = 0;
  int rc = vaskGetLastModTime(&t);
  /* No store in the scratch support folder: the answer is "not found". */
  if (rc != VASK_ERR_NOT_FOUND) {
    fprintf(stderr, "unexpected result %d\n", rc);
    return 1;
  }
  sqlite3* db = NULL;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      sqlite3_exec(db, "SELECT 1", NULL, NULL, NULL) != SQLITE_OK) {
    fprintf(stderr, "SQLite is not usable: %s\n", db != NULL ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close(db);
    return 1;
  }
  sqlite3_close(db);
  return 0;
}
