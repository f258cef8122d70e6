// A fresh support folder for one test (see support_folder.h), and the
// fixtures that own one.
#ifndef VASK_TESTS_SUPPORT_TEMP_SUPPORT_DIR_H_
#define VASK_TESTS_SUPPORT_TEMP_SUPPORT_DIR_H_

#include <gtest/gtest.h>

#include "support/support_folder.h"

namespace vasktest {

// A SupportFolder below TMPDIR; a folder that cannot be made fails the test.
class TempSupportDir : public SupportFolder {
 public:
  TempSupportDir() {
    if (!ok()) ADD_FAILURE() << "mkdtemp failed";
  }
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

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_TEMP_SUPPORT_DIR_H_
