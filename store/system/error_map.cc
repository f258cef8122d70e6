/*
 * Folds SQLite result codes into the smaller set of VASK codes, with several SQLite codes sharing
 * one answer.
 */
#include "vask/error_map.h"

#include <sqlite3.h>

#include "vask/vask.h"

int vaskiSQLiteErrorMap(int sqliteCode) {
  switch (sqliteCode) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return VASK_OK;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return VASK_ERR_ACCESS;
    case SQLITE_BUSY:
      return VASK_ERR_BUSY;
    case SQLITE_NOMEM:
      return VASK_ERR_NO_MEMORY;
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_NOTADB:
      return VASK_ERR_IO;
    case SQLITE_NOTFOUND:
    case SQLITE_EMPTY:
      return VASK_ERR_NOT_FOUND;
    case SQLITE_CONSTRAINT:
      return VASK_ERR_CONSTRAINT;
    default:
      // SQLITE_ERROR, SQLITE_LOCKED and SQLITE_MISUSE are among those that land here, so a locked
      // table is not reported as busy.
      return VASK_ERR_DB;
  }
}
