// The look-up indexes as a store holds them: `vask check` notes one that is
// missing or defined otherwise, `vask optimize` adds it or makes it anew.
// The definitions are the library's (kVaskiLookupIndexes).
#ifndef VASK_TOOLS_VASK_CLI_LOOKUP_INDEXES_H_
#define VASK_TOOLS_VASK_CLI_LOOKUP_INDEXES_H_

#include <sqlite3.h>
#include <vask/store_layout.h>

#include <string>

namespace vaskcli {

enum class IndexState { kPresent, kMissing, kDifferent };

// Whether the store on `db` holds the index as defined; *code receives the
// SQLite result of the look.
IndexState lookupIndexState(sqlite3* db, const VaskiLookupIndex& index, int* code);

// "CREATE INDEX name ON table (columns)": SQLite keeps the same text as for
// the library's statement, but without its IF NOT EXISTS an index the look
// missed (its name in other letters) fails the change, never passes for
// one added.
std::string createIndexStatement(const VaskiLookupIndex& index);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_LOOKUP_INDEXES_H_
