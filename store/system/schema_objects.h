// Whether a database file holds only what the library itself would have
// made in it: the objects of a schema set's versions and, for the vask
// store, the look-up indexes. A file another user made can carry triggers
// that run with the rights of whoever writes it next; such a file is never
// run by the super-user.
#ifndef VASK_STORE_SYSTEM_SCHEMA_OBJECTS_H_
#define VASK_STORE_SYSTEM_SCHEMA_OBJECTS_H_

struct sqlite3;

namespace vaski {

// VASK_OK when every table, index, trigger and view in db's main schema is
// one that the versions of `schemas` make at one version the file may stand
// at (same kind, name, table and SQL text), for the vask store one of the
// library's look-up indexes exactly as the library defines it (or as an
// earlier build did, kVaskiEarlierLookupIndexes), or one of
// SQLite's own statistics tables. VASK_ERR_ACCESS when anything else is
// there; another code when the schema cannot be read.
int holdsOnlySchemaObjects(sqlite3* db, const char*** schemas);

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_SCHEMA_OBJECTS_H_
