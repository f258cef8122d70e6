// A fresh support folder for one test: VASK_SUPPORT_DIR points at it while
// the object lives, and the folder is removed with everything in it after.
#ifndef VASK_TESTS_SUPPORT_TEMP_SUPPORT_DIR_H_
#define VASK_TESTS_SUPPORT_TEMP_SUPPORT_DIR_H_

#include <gtest/gtest.h>

#include <string>

namespace vasktest {

class TempSupportDir {
 public:
  TempSupportDir();
  ~TempSupportDir();
  TempSupportDir(const TempSupportDir&) = delete;
  TempSupportDir& operator=(const TempSupportDir&) = delete;

  const std::string& path() const { return path_; }  // VASK_SUPPORT_DIR
  std::string root() const { return path_ + "/Quillon"; }
  std::string storeDir() const { return root() + "/vask"; }
  std::string dbPath() const { return storeDir() + "/vask.db"; }
  std::string backupDir() const { return root() + "/backup"; }
  std::string backupPath() const { return backupDir() + "/vask.db"; }

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Fixture owning a TempSupportDir.
class StoreTest : public ::testing::Test {
 protected:
  TempSupportDir support_;
};

// Removes a file tree (no symbolic link is followed).
void removeTree(const std::string& path);

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_TEMP_SUPPORT_DIR_H_
