// The backups kept beside the store, as `vask metrics` and `vask diff`
// find them: the generations in the store folder's generations folder
// (vask.db.YYYYMMDDTHHMMSSZ, -N when two fall in one second; the newest has
// the highest stamp) and the one backup file of the backup folder.
#ifndef VASK_TOOLS_VASK_CLI_KEPT_BACKUPS_H_
#define VASK_TOOLS_VASK_CLI_KEPT_BACKUPS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vaskcli {

// A generation as its name tells it (generations.h names them).
struct KeptGeneration {
  std::string path;
  std::int64_t time = 0;  // the stamp in its name, seconds since 1970
};

// The generations, newest first; none when the folder is missing or
// cannot be read, or is not the super-user's and closed to others.
std::vector<KeptGeneration> keptGenerations();

// Whether the file is whole as a database: a regular file (not a link)
// that begins with SQLite's header and is as long as the header says. Reads
// its first 100 bytes only. Never call it for the live store's file.
bool looksWhole(const std::string& path);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_KEPT_BACKUPS_H_
