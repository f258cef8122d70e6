// The factory when memory runs out at any allocation of its own: -28,
// nothing appended, nothing leaked (the sanitizer build checks the leaks).
// This executable replaces the global operator new (support/failing_new.h)
// so that an allocation can be made to fail on purpose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/failing_new.h"
#include "support/recording_log.h"
#include "support/temp_support_dir.h"
#include "vask/commands_factory.h"

namespace {

using Args = std::vector<TeskCmdDataType>;

class FactoryOutOfMemoryTest : public vasktest::PreparedStoreTest {
 protected:
  // Lets the call make `allowed` allocations and fails the next one; true
  // when the call got through all the same.
  bool createWithFailureAfter(long allowed, unsigned int index, const Args& args) {
    vasktest::allocationsLeft = allowed;
    const int result = GetCommandObject(index, args, log_, properties_, commands_);
    vasktest::allocationsLeft = -1;
    if (result == 0) return true;
    EXPECT_EQ(-28, result) << "after " << allowed << " allocations";
    EXPECT_TRUE(commands_.empty()) << "after " << allowed << " allocations";
    return false;
  }

  void sweep(unsigned int index, const Args& args) {
    long allowed = 0;
    while (!createWithFailureAfter(allowed, index, args)) {
      ASSERT_LT(++allowed, 100000) << "the call never got through";
    }
    EXPECT_GT(allowed, 0) << "no allocation could be failed";
    ASSERT_EQ(1u, commands_.size());
    delete commands_[0];
    commands_.clear();
  }

  vasktest::RecordingLog log_;
  TeskProperty properties_;
  std::vector<TeskCommand*> commands_;
};

// Texts longer than the strings' inline buffer, so that copying them allocates.
const std::string kLong(64, 'x');

TEST_F(FactoryOutOfMemoryTest, WriteCommandAtEveryAllocation) {
  sweep(0, Args(5, TeskCmdDataType(kLong)));
  sweep(0, Args(5, TeskCmdDataType(std::string("short"))));
}

TEST_F(FactoryOutOfMemoryTest, RemoveCommandAtEveryAllocation) {
  sweep(1, Args(1, TeskCmdDataType(kLong)));
  sweep(1, Args(1, TeskCmdDataType(std::string("P"))));
}

}  // namespace
