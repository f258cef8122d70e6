// Where the store's files are, as the library finds them.
#ifndef VASK_TOOLS_VASK_CLI_STORE_FILES_H_
#define VASK_TOOLS_VASK_CLI_STORE_FILES_H_

#include <vask/store_layout.h>

#include <string>

namespace vaskcli {

struct StoreFiles {
  std::string root;          // the support folder followed by /Quillon
  std::string storeFolder;   // root/vask
  std::string storeFile;     // root/vask/vask.db
  std::string backupFolder;  // root/backup
  std::string backupFile;    // root/backup/vask.db
};

// The paths from the library's own look-up; false when it finds no root.
bool findStoreFiles(StoreFiles& files);

// StoreFiles::storeFile; empty when the support folder path is unusable.
std::string storeFilePath();

// The store's journal when it is hot (a regular file that holds something:
// a writer that never finished left it); empty when there is none.
std::string hotJournalPath(const StoreFiles& files);

// Which of the store's places a path the library names is, told by its
// last components ("/Quillon/backup" for the backup folder).
enum class StoreItem { kOther, kRoot, kStoreFolder, kStoreFile, kBackupFolder, kBackupFile };
StoreItem storeItemOf(const std::string& path);

// Whether text ends with suffix: a path with its last components, a name
// with its tail.
bool endsWith(const std::string& text, const std::string& suffix);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_STORE_FILES_H_
