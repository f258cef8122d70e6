#include "vask_cli/store_files.h"

#include <sys/stat.h>
#include <vask/file_helpers.h>

#include <utility>

namespace vaskcli {

namespace {

// The store's files below the store root.
bool composeStoreFiles(const std::string& root, StoreFiles& files) {
  // The paths are built in a local and moved out at the end, so files stays untouched when an
  // append fails.
  StoreFiles composed;
  composed.root = root;
  if (!vaskiPathAppend(composed.root, kVaskiStoreFolderName, composed.storeFolder) ||
      !vaskiPathAppend(composed.storeFolder, kVaskiStoreFileName, composed.storeFile) ||
      !vaskiPathAppend(composed.root, kVaskiBackupFolderName, composed.backupFolder) ||
      !vaskiPathAppend(composed.backupFolder, kVaskiStoreFileName, composed.backupFile)) {
    return false;
  }
  files = std::move(composed);
  return true;
}

}  // namespace

bool findStoreFiles(StoreFiles& files) {
  std::string root;
  return vaskiDbPath(root) && composeStoreFiles(root, files);
}

std::string storeFilePath() {
  StoreFiles files;
  return findStoreFiles(files) ? files.storeFile : std::string();
}

StoreItem storeItemOf(const std::string& path) {
  StoreFiles tails;
  if (!composeStoreFiles(std::string("/") + kVaskiStoreRootName, tails)) return StoreItem::kOther;
  // The store and its backup share a file name, so each tail includes its folder: a path ending in
  // /Quillon/backup/vask.db matches kBackupFile and not kStoreFile.
  const std::pair<StoreItem, const std::string*> items[] = {
      {StoreItem::kRoot, &tails.root},
      {StoreItem::kStoreFolder, &tails.storeFolder},
      {StoreItem::kStoreFile, &tails.storeFile},
      {StoreItem::kBackupFolder, &tails.backupFolder},
      {StoreItem::kBackupFile, &tails.backupFile},
  };
  for (const auto& [item, tail] : items) {
    if (endsWith(path, *tail)) return item;
  }
  return StoreItem::kOther;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The size test must come first: for a text of 3 and a suffix of 5 characters the unsigned
  // subtraction would wrap and compare() would throw.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string hotJournalPath(const StoreFiles& files) {
  const std::string journal = files.storeFile + "-journal";
  struct stat info {};
  if (::lstat(journal.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    return "";
  }
  return journal;
}

}  // namespace vaskcli
