/*
 * Builds the store and backup paths: each public function hands belowRoot a folder name and, for
 * the database files, a file name to append below the root.
 */
#include "store/location.h"

#include "vask/file_helpers.h"

namespace vaski {

namespace {

bool belowRoot(const char* folder, const char* file, std::string& out) {
  std::string root;
  if (!vaskiDbPath(root)) return false;
  std::string path;
  if (!vaskiPathAppend(root, folder, path)) return false;
  if (file != nullptr) {
    std::string filePath;
    if (!vaskiPathAppend(path, file, filePath)) return false;
    path.swap(filePath);
  }
  // Swapped only after every step succeeded, so a failure leaves out unchanged.
  out.swap(path);
  return true;
}

}  // namespace

bool storeFolderPath(std::string& out) { return belowRoot(dbDir, nullptr, out); }

bool databaseFilePath(std::string& out) { return belowRoot(dbDir, dbName, out); }

bool backupFolderPath(std::string& out) { return belowRoot(dbBackupDir, nullptr, out); }

bool backupFilePath(std::string& out) { return belowRoot(dbBackupDir, dbName, out); }

}  // namespace vaski
