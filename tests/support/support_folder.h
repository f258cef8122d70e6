// A fresh support folder: VASK_SUPPORT_DIR points at it while the object
// lives, and it is removed with everything in it after. Shared by the tests,
// the fuzz targets and the benchmarks, so it needs nothing of GoogleTest.
#ifndef VASK_TESTS_SUPPORT_SUPPORT_FOLDER_H_
#define VASK_TESTS_SUPPORT_SUPPORT_FOLDER_H_

#include <string>

namespace vasktest {

class SupportFolder {
 public:
  // Made as base/prefix-XXXXXX (mode 0755: it stands for a machine-wide
  // folder that every user may look in); base defaults to TMPDIR, else
  // /tmp. When it cannot be made, ok() is false and VASK_SUPPORT_DIR names
  // a folder that does not exist, never the machine's own.
  explicit SupportFolder(const std::string& base = "", const char* prefix = "vask-test");
  ~SupportFolder();
  SupportFolder(const SupportFolder&) = delete;
  SupportFolder& operator=(const SupportFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }  // VASK_SUPPORT_DIR
  std::string root() const { return path_ + "/Quillon"; }
  std::string storeDir() const { return root() + "/vask"; }
  std::string dbPath() const { return storeDir() + "/vask.db"; }
  std::string backupDir() const { return root() + "/backup"; }
  std::string backupPath() const { return backupDir() + "/vask.db"; }

  // Run by an ordinary user, makes Quillon/vask (mode 0755): only the
  // super-user may make the store's folders, so for everyone else a store
  // is one whose folders root made before. The super-user's runs leave
  // them to the library. False when a folder cannot be made.
  bool prepareStoreFolder() const;
  // The same for Quillon/backup, which root's first backup makes.
  bool prepareBackupFolder() const;

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Removes a file tree (no symbolic link is followed).
void removeTree(const std::string& path);

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_SUPPORT_FOLDER_H_
