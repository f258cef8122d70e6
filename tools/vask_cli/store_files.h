// Where the store's files are, as the library finds them.
#ifndef VASK_TOOLS_VASK_CLI_STORE_FILES_H_
#define VASK_TOOLS_VASK_CLI_STORE_FILES_H_

#include <string>

namespace vaskcli {

inline constexpr const char* kStoreFolderName = "vask";
inline constexpr const char* kStoreFileName = "vask.db";
inline constexpr const char* kBackupFolderName = "backup";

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

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_STORE_FILES_H_
