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

  // Run by an ordinary user, makes Quillon/vask (mode 0755): only the
  // super-user may make the store's folders, so for everyone else a store
  // is one whose folders root made before. The super-user's tests leave
  // them to the library. False when a folder cannot be made.
  bool prepareStoreFolder() const;
  // The same for Quillon/backup, which root's first backup makes.
  bool prepareBackupFolder() const;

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

// Fixture for tests that open a store, run by any user: for an ordinary
// user the store folder already exists (see prepareStoreFolder).
class PreparedStoreTest : public StoreTest {
 protected:
  PreparedStoreTest() { EXPECT_TRUE(support_.prepareStoreFolder()) << support_.storeDir(); }
};

// Removes a file tree (no symbolic link is followed).
void removeTree(const std::string& path);

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_TEMP_SUPPORT_DIR_H_
