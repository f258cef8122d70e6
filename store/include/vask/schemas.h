// The schema sets: null-terminated arrays of statement lists, entry n-1
// turning a version n-1 database into version n. The texts are part of the
// file format (SQLite keeps each CREATE text in the file).
#ifndef VASK_SCHEMAS_H_
#define VASK_SCHEMAS_H_

#include "vask/export.h"

// The vask store: version 1, then version 2 (upgrade chains kept flat).
VASK_EXPORT extern const char* gVaskSchema_v1[];
VASK_EXPORT extern const char* gVaskSchema_v2[];
VASK_EXPORT extern const char** gVaskSchemas[];

// The media database (no version bookkeeping).
VASK_EXPORT extern const char* gmediadbSchema_v1[];
VASK_EXPORT extern const char** gMdbSchemas[];

// The pdb database.
VASK_EXPORT extern const char* gpdbSchema_v1[];
VASK_EXPORT extern const char** gPdbSchemas[];

#endif  // VASK_SCHEMAS_H_
