// The schema objects of a store that neither a schema version nor the
// library's look-up indexes make: a trigger, view, table or index someone
// else put there runs with the rights of whoever writes the store next.
#ifndef VASK_TOOLS_VASK_CLI_FOREIGN_OBJECTS_H_
#define VASK_TOOLS_VASK_CLI_FOREIGN_OBJECTS_H_

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace vaskcli {

struct SchemaObject {
  std::string type;  // "table", "index", "trigger" or "view"
  std::string name;
  std::string table;  // what it belongs to
};

// The objects of db's schema that no version of the vask schema makes at
// any version (compared whole: type, name, table and SQL text), that are
// not one of the library's look-up indexes by name on plain columns (vask
// check notes how those differ; one of that name that is unique, partial
// or on an expression is foreign) and not SQLite's own statistics tables;
// in name order.
// Empty with *code set when the schema cannot be read.
std::vector<SchemaObject> foreignObjects(sqlite3* db, int* code);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_FOREIGN_OBJECTS_H_
