#include "vask_cli/store_files.h"

#include <vask/file_helpers.h>

#include <utility>

namespace vaskcli {

bool findStoreFiles(StoreFiles& files) {
  StoreFiles found;
  if (!vaskiDbPath(found.root) ||
      !vaskiPathAppend(found.root, kVaskiStoreFolderName, found.storeFolder) ||
      !vaskiPathAppend(found.storeFolder, kVaskiStoreFileName, found.storeFile) ||
      !vaskiPathAppend(found.root, kVaskiBackupFolderName, found.backupFolder) ||
      !vaskiPathAppend(found.backupFolder, kVaskiStoreFileName, found.backupFile)) {
    return false;
  }
  files = std::move(found);
  return true;
}

std::string storeFilePath() {
  StoreFiles files;
  return findStoreFiles(files) ? files.storeFile : std::string();
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace vaskcli
