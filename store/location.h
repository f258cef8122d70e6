// Names and paths of the store's place below the store root.
#ifndef VASK_STORE_LOCATION_H_
#define VASK_STORE_LOCATION_H_

#include <string>

namespace vaski {

inline constexpr const char* dbDir = "vask";
inline constexpr const char* dbName = "vask.db";
inline constexpr const char* dbBackupDir = "backup";

// Each composes the path afresh from vaskiDbPath; false when it cannot.
bool storeFolderPath(std::string& out);   // root/vask
bool databaseFilePath(std::string& out);  // root/vask/vask.db
bool backupFolderPath(std::string& out);  // root/backup
bool backupFilePath(std::string& out);    // root/backup/vask.db

}  // namespace vaski

#endif  // VASK_STORE_LOCATION_H_
