// The file helpers when memory runs out at any allocation of theirs: none
// throws, each answers as its contract says (false, or VASK_ERR_NO_MEMORY),
// leaves its out-parameter untouched and no descriptor open. This executable replaces the
// global operator new (support/failing_new.h) so that an allocation can be
// made to fail on purpose.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "support/as_user.h"
#include "support/failing_new.h"
#include "support/temp_support_dir.h"
#include "vask/file_helpers.h"
#include "vask/vask.h"

namespace {

// Long enough that every copy of them allocates.
const std::string kBase = "/a/folder/name/longer/than/the/inline/buffer";
const std::string kLeaf = "and/a/leaf/longer/than/the/inline/buffer";

// The descriptors this process holds, or -1 without /proc. Counted with
// the C library alone, so that it allocates nothing through operator new.
int openDescriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(folder);
  return count;
}

class FileHelpersOutOfMemoryTest : public vasktest::StoreTest {
 protected:
  // Runs the call with the first, second, ... allocation failing, until it
  // gets through without meeting the failure; failedRun checks the answer
  // of each run that met it, unfailedRun that of the last.
  void sweep(const std::function<int()>& call, const std::function<void(int)>& failedRun,
             const std::function<void(int)>& unfailedRun) {
    long allowed = 0;
    for (;; ++allowed) {
      ASSERT_LT(allowed, 10000) << "the call never got through";
      int answer = 0;
      const int held = openDescriptors();
      vasktest::allocationFailed = false;
      vasktest::allocationsLeft = allowed;
      bool threw = false;
      try {
        answer = call();
      } catch (...) {
        threw = true;
      }
      vasktest::allocationsLeft = -1;
      ASSERT_FALSE(threw) << "threw after " << allowed << " allocations";
      EXPECT_EQ(held, openDescriptors())
          << "a descriptor left open after " << allowed << " allocations";
      if (!vasktest::allocationFailed) {
        unfailedRun(answer);
        break;
      }
      SCOPED_TRACE("after " + std::to_string(allowed) + " allocations");
      failedRun(answer);
    }
    EXPECT_GT(allowed, 0) << "no allocation could be failed";
  }
};

TEST_F(FileHelpersOutOfMemoryTest, PathAppendGivesFalseAndLeavesOutAlone) {
  for (const std::string& base : {kBase, std::string()}) {
    SCOPED_TRACE("base '" + base + "'");
    std::string out = "out holds a text longer than the inline buffer";
    const std::string before = out;
    sweep([&] { return vaskiPathAppend(base, kLeaf, out) ? 1 : 0; },
          [&](int answer) {
            EXPECT_EQ(0, answer);
            EXPECT_EQ(before, out);
          },
          [&](int answer) {
            EXPECT_EQ(1, answer);
            EXPECT_EQ(base.empty() ? kLeaf : kBase + "/" + kLeaf, out);
          });
  }
}

TEST_F(FileHelpersOutOfMemoryTest, PathParentGivesFalseAndLeavesParentAlone) {
  std::string parent = "parent holds a text longer than the inline buffer";
  const std::string before = parent;
  const std::string path = kBase + "/" + kLeaf;
  sweep([&] { return vaskiPathParent(path, parent) ? 1 : 0; },
        [&](int answer) {
          EXPECT_EQ(0, answer);
          EXPECT_EQ(before, parent);
        },
        [&](int answer) {
          EXPECT_EQ(1, answer);
          EXPECT_EQ(kBase + "/and/a/leaf/longer/than/the/inline", parent);
        });
}

TEST_F(FileHelpersOutOfMemoryTest, DbPathGivesFalseAndLeavesRootAlone) {
  std::string root = "root holds a text longer than the inline buffer";
  const std::string before = root;
  sweep([&] { return vaskiDbPath(root) ? 1 : 0; },
        [&](int answer) {
          EXPECT_EQ(0, answer);
          EXPECT_EQ(before, root);
        },
        [&](int answer) {
          EXPECT_EQ(1, answer);
          EXPECT_EQ(support_.root(), root);
        });
}

TEST_F(FileHelpersOutOfMemoryTest, CreatePathGivesNoMemoryOrItsOwnAnswer) {
  // Not the super-user: every missing folder is refused, after the walk up
  // to the first one that exists.
  const std::string path = support_.path() + "/first/folder/below/the/support/folder";
  const int unfailed = ::geteuid() == 0 ? VASK_OK : VASK_ERR_ACCESS;
  sweep([&] { return vaskiCreatePath(path); },
        [&](int answer) { EXPECT_EQ(VASK_ERR_NO_MEMORY, answer); },
        [&](int answer) {
          EXPECT_EQ(unfailed, answer);
          struct stat info;
          EXPECT_EQ(unfailed == VASK_OK, ::stat(path.c_str(), &info) == 0);
        });
}

TEST_F(FileHelpersOutOfMemoryTest, SetDbAccessGivesNoMemoryOrSetsTheModes) {
  const std::string folder = support_.path() + "/store-folder-with-a-long-name";
  const std::string fileName = "sub-folder-with-a-long-name/vask.db";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
  ASSERT_EQ(0, ::mkdir((folder + "/sub-folder-with-a-long-name").c_str(), 0700));
  { std::ofstream(folder + "/" + fileName) << "x"; }
  ASSERT_EQ(0, ::chmod((folder + "/" + fileName).c_str(), 0600));
  sweep([&] { return vaskiSetDbAccess(folder, fileName, false); },
        [&](int answer) { EXPECT_EQ(VASK_ERR_NO_MEMORY, answer); },
        [&](int answer) {
          EXPECT_EQ(VASK_OK, answer);
          struct stat info;
          ASSERT_EQ(0, ::stat(folder.c_str(), &info));
          EXPECT_EQ(0755u, info.st_mode & 07777);
          ASSERT_EQ(0, ::stat((folder + "/" + fileName).c_str(), &info));
          EXPECT_EQ(0644u, info.st_mode & 07777);
        });
}

// The super-user's open walks every folder by descriptor: memory running
// out at any step leaves none of them open.
TEST_F(FileHelpersOutOfMemoryTest, GuardedOpenLeavesNoFolderOpen) {
  VASK_REQUIRE_ROOT("only the super-user's open walks the folders by descriptor");
  vaskSession* first = nullptr;
  ASSERT_EQ(VASK_OK, vaskOpenSession(&first));  // the folders and the file exist
  ASSERT_EQ(VASK_OK, vaskCloseSession(first));
  sweep(
      [&] {
        vaskSession* session = nullptr;
        const int rc = vaskOpenSession(&session);
        if (session != nullptr) vaskCloseSession(session);
        return rc;
      },
      // The failure may meet the close instead, after an open that got through.
      [](int) {}, [&](int answer) { EXPECT_EQ(VASK_OK, answer); });
}

}  // namespace
