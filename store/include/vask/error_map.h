// The mapping from SQLite's primary result codes to vask result codes, for
// every layer that runs SQLite itself.
#ifndef VASK_ERROR_MAP_H_
#define VASK_ERROR_MAP_H_

#include "vask/export.h"

// The vask result code for a primary SQLite result code.
VASK_EXPORT int vaskiSQLiteErrorMap(int sqliteCode);

#endif  // VASK_ERROR_MAP_H_
