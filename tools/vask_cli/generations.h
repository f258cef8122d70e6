// The backup's kept generations: checked copies of the backup in
// ROOT/vask/generations/ (vask/store_layout.h has the names), newest first.
// vask backup adds one after each backup and removes the oldest beyond the
// number kept; vask backups lists them; vask restore --from takes one.
#ifndef VASK_TOOLS_VASK_CLI_GENERATIONS_H_
#define VASK_TOOLS_VASK_CLI_GENERATIONS_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "file_descriptor.h"
#include "vask_cli/store_files.h"

namespace vaskcli {

struct Generation {
  std::string name;       // "vask.db.20270104T010203Z", or with "-2", "-3", ...
  std::string path;       // the generations folder's path joined with name
  std::time_t made = 0;   // the time its name says
  int sequence = 1;       // 1 without a suffix, N for "-N"
  std::int64_t size = 0;  // bytes
};

// What a generation holds, read from the file by SQLite without a lock
// or a journal (nothing but a new generation is ever written in its place).
struct GenerationState {
  bool sound = false;          // passes quick_check and holds the store's tables
  std::int64_t payloads = -1;  // rows of tolm_payload; -1 when not counted
  std::string problem;         // what is wrong when not sound, in words
};

// PREFIX + "YYYYMMDDTHHMMSSZ" for the time in UTC, "-N" added for N > 1:
// how the tool names the files it keeps (generations, replaced stores).
std::string stampedName(const std::string& prefix, std::time_t made, int sequence);

// The time and sequence such a name says; false for any other name.
bool parseStampedName(const std::string& name, const std::string& prefix, std::time_t* made,
                      int* sequence);

// A file named by stampedName: what its name says, and its size.
struct StampedFile {
  std::string name;
  std::time_t made = 0;
  int sequence = 1;
  std::int64_t size = 0;
};

// The regular files of the folder (not followed through links) named
// PREFIX + stamp, newest first.
std::vector<StampedFile> listStamped(int folder, const std::string& prefix);

// "vask.db.YYYYMMDDTHHMMSSZ" for the time in UTC, "-N" added for N > 1.
std::string generationName(std::time_t made, int sequence);

// ROOT/vask/generations.
std::string generationsFolderPath(const StoreFiles& files);

// The generations folder, opened without following a link and only when
// it is the super-user's and closed to others (store_folder.h); invalid
// when it is missing or fails (*problem says which, when given).
vasktools::Descriptor openGenerationsFolder(const StoreFiles& files, std::string* problem);

// The regular files of the folder whose names are generations', newest
// first (highest stamp, then highest sequence).
std::vector<Generation> listGenerations(int folder, const std::string& folderPath);

// Checks one: SQLite's quick_check, the store's tables, the payloads.
GenerationState inspectGeneration(const std::string& path);

// The newest that inspects sound, if any.
std::optional<Generation> newestSoundGeneration(const std::vector<Generation>& generations);

// What adding one gave.
struct AddedGeneration {
  Generation made;
  std::vector<std::string> removed;  // names of the oldest, now beyond the number kept
};

// Copies the file `source` (an open descriptor of a complete database
// file) into a new generation: written under a temporary name, owner
// root:80, mode 0644, synced, checked, then renamed to its name, the
// rename synced; then removes the oldest beyond `keep` (at least 1) and
// what interrupted additions left. Throws Failure when the copy cannot be
// made or fails its check: no generation is then added and none removed.
AddedGeneration addGeneration(const StoreFiles& files, int source, int keep);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_GENERATIONS_H_
