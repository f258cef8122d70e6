// A store file SQLite finds damaged (SQLITE_CORRUPT, SQLITE_NOTADB), told
// as damage in SQLite's own words with the step that mends it, rather than
// as the input/output failure its result code (VASK_ERR_IO) stands for.
#ifndef VASK_TOOLS_VASK_CLI_STORE_DAMAGE_H_
#define VASK_TOOLS_VASK_CLI_STORE_DAMAGE_H_

#include <optional>
#include <string>

#include "vask_cli/results.h"

namespace vaskcli {

// Whether an SQLite result (extended or primary) says the file is damaged.
bool isDamage(int sqliteCode);

// "the store's database file PATH is damaged: SQLite says "WORDS"", then
// the next step (`vask restore`, and which backup it puts back). Result
// code VASK_ERR_IO, exit status kExitNotAStore.
Failure damaged(const std::string& sqliteWords);

// The next step after damage: "; `vask restore`, run as root, puts back
// the newest sound generation PATH (made TIME)", or the backup when no
// generation is sound, or that there is none to put back.
std::string restoreAdvice();

// What SQLite says of the store file when it reads what the library's open
// reads, when that is damage; nothing otherwise, or when a journal or a WAL
// beside the file holds part of its state. SQLite reads a copy of the
// file's bytes in memory, taken through the store folder held open (for
// the super-user only its own folder, closed to others, and its own
// regular file with one link): it is never handed the path.
std::optional<std::string> damageSeenOnOpen();

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_STORE_DAMAGE_H_
