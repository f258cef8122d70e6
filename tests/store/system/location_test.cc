// The store's place: the machine-wide folder look-up, the store root, the
// store's paths and the split of a path's last component.
#include "store/system/location.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/child_process.h"
#include "support/temp_support_dir.h"
#include "vask/file_helpers.h"

namespace {

// Sets VASK_SUPPORT_DIR for one test (null: unset) and puts the previous
// value back afterwards.
class SupportDirValue {
 public:
  // A null `value` unsets the variable. The old value is copied into a string before set() runs,
  // because the pointer from getenv may no longer be valid once the environment is changed.
  explicit SupportDirValue(const char* value) {
    if (const char* old = std::getenv("VASK_SUPPORT_DIR")) {
      previous_ = old;
      hadPrevious_ = true;
    }
    set(value);
  }
  // An unset variable and one set to an empty text are kept apart by hadPrevious_: the first is
  // unset again, the second gets its empty value back.
  ~SupportDirValue() { set(hadPrevious_ ? previous_.c_str() : nullptr); }
  // A copy would put the old value back a second time, at the end of its own scope, so copying is
  // ruled out.
  SupportDirValue(const SupportDirValue&) = delete;
  SupportDirValue& operator=(const SupportDirValue&) = delete;

  void set(const char* value) {
    if (value == nullptr) {
      unsetenv("VASK_SUPPORT_DIR");
    } else {
      // The last argument makes setenv replace a value that is already there; with 0 the old one
      // would stay.
      setenv("VASK_SUPPORT_DIR", value, 1);
    }
  }

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

// Turns every result but kFolderFound into a text that is no folder, so a failed look-up shows up
// in the message of the comparison.
std::string folderOf(std::size_t size) {
  std::vector<char> buffer(size, '\0');
  if (vaski::platformSupportFolder(buffer.data(), buffer.size()) != vaski::kFolderFound) {
    return "<not found>";
  }
  return buffer.data();
}

// A path-like text of exactly `length` characters.
std::string longFolder(std::size_t length) {
  // Puts a slash at index 0 and at each multiple of 64, so no component is longer than 63
  // characters: a length of 130 has slashes at 0, 64 and 128.
  std::string path = "/";
  while (path.size() < length) path += (path.size() % 64 == 0) ? '/' : 'd';
  return path;
}

// Leaves out "." and "..", which readdir lists too. A folder that cannot be opened gives 0, as an
// empty one does.
std::size_t entriesIn(const std::string& folder) {
  std::size_t count = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        ++count;
      }
    }
    closedir(dir);
  }
  return count;
}

TEST(PlatformSupportFolder, MachineFolderWhenVariableUnsetOrEmpty) {
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {{"unset", nullptr}, {"empty", ""}};
  for (const Case& c : cases) {
    SupportDirValue value(c.value);
    EXPECT_EQ("/var/lib", folderOf(1024)) << c.name;
  }
}

// Changes the variable twice within one process, so an answer kept from the first call would fail
// the later checks.
TEST(PlatformSupportFolder, VariableIsReadAtEveryCall) {
  SupportDirValue value("/first");
  EXPECT_EQ("/first", folderOf(1024));
  value.set("/second");
  EXPECT_EQ("/second", folderOf(1024));
  value.set(nullptr);
  EXPECT_EQ("/var/lib", folderOf(1024));
}

TEST(PlatformSupportFolder, TooSmallBufferIsRefusedWithoutWritingPastIt) {
  SupportDirValue value("/abcdef");  // 7 characters and the terminator
  struct Case {
    const char* name;
    std::size_t size;
    int expected;
  };
  const Case cases[] = {
      {"no room", 0, vaski::kFolderBufferTooSmall},
      {"no room for the terminator", 7, vaski::kFolderBufferTooSmall},
      {"exact fit", 8, vaski::kFolderFound},
      {"room to spare", 9, vaski::kFolderFound},
  };
  for (const Case& c : cases) {
    // The buffer has 16 bytes whatever size the look-up is told, so the bytes from c.size on can
    // be inspected. With size 7, byte 7 is where the terminator of "/abcdef" would land, and it
    // must still be '#'; with size 0 all 16 must be.
    std::vector<char> buffer(16, '#');
    EXPECT_EQ(c.expected, vaski::platformSupportFolder(buffer.data(), c.size)) << c.name;
    for (std::size_t i = c.size; i < buffer.size(); ++i) {
      EXPECT_EQ('#', buffer[i]) << c.name << ": byte " << i << " written";
    }
    if (c.expected == vaski::kFolderFound) {
      EXPECT_STREQ("/abcdef", buffer.data()) << c.name;
    }
  }
}

// Run by SetIdProgramIgnoresTheVariable in a set-group-ID copy of this
// program, and registered only there: an ordinary run neither lists it nor
// counts it as skipped.
class ReportsMachineFolder : public testing::Test {
 public:
  void TestBody() override {
    // Checked first and fatally: in an ordinary execution the variable counts, and the folder
    // check below would fail for a reason that has nothing to do with the look-up.
    ASSERT_EQ(1u, getauxval(AT_SECURE)) << "not a secure execution";
    EXPECT_EQ("/var/lib", folderOf(1024));
  }
};
// The initialiser runs before main, so the test is already registered when the filter is applied.
// Only the side effect matters; nothing reads the constant.
[[maybe_unused]] const bool kChildTestRegistered = [] {
  if (std::getenv("VASK_TEST_SET_ID_CHILD") == nullptr) return false;
  testing::RegisterTest("PlatformSupportFolderChild", "ReportsMachineFolder", nullptr, nullptr,
                        __FILE__, __LINE__,
                        []() -> testing::Test* { return new ReportsMachineFolder; });
  return true;
}();

TEST(PlatformSupportFolder, SetIdProgramIgnoresTheVariable) {
  VASK_REQUIRE_ROOT("makes a set-user-ID program");
  vasktest::TempSupportDir scratch;
  struct statvfs fs;
  ASSERT_EQ(0, statvfs(scratch.path().c_str(), &fs));
  // On a nosuid mount the kernel ignores the set-ID bits, so the copy would run as an ordinary
  // program and prove nothing.
  if ((fs.f_flag & ST_NOSUID) != 0) GTEST_SKIP() << "temporary folder is mounted nosuid";
  // A set-group-ID copy of this very program, run by root with a group id
  // that differs from its own: the loader marks it as a secure execution.
  const std::string program = scratch.path() + "/set_id_copy";
  {
    // readlink adds no terminator; the zero fill and the one byte held back from it supply one.
    std::vector<char> self(4096, '\0');
    // Without /proc, the name this program was started by.
    ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0 && realpath(program_invocation_name, self.data()) != nullptr) {
      length = static_cast<ssize_t>(strlen(self.data()));
    }
    ASSERT_GT(length, 0);
    std::ifstream in(self.data(), std::ios::binary);
    // Both streams end with this block, which closes the copy before the child runs it: Linux
    // refuses to execute a file that is open for writing.
    std::ofstream out(program, std::ios::binary);
    out << in.rdbuf();
    ASSERT_TRUE(in && out);
  }
  // The owner has to be set before the mode, because chown clears the set-ID bits of an executable
  // file; the other way round would leave a plain 0755.
  ASSERT_EQ(0, chown(program.c_str(), 0, vasktest::kNobodyId));
  ASSERT_EQ(0, chmod(program.c_str(), 02755));

  const int status = vasktest::runInChild([&program] {
    setenv("VASK_SUPPORT_DIR", "/not/the/machine/folder", 1);
    setenv("VASK_TEST_SET_ID_CHILD", "1", 1);
    // The filter picks only the test that the variable set above registers, so the copy does not
    // run this test again and start further copies.
    const char* argv[] = {program.c_str(), "--gtest_filter=PlatformSupportFolderChild.*", nullptr};
    // Returns only on failure, and 127 then marks that. On success the status is that of the
    // copy's own test run, which is 0 when its test passes.
    execv(program.c_str(), const_cast<char* const*>(argv));
    return 127;
  });
  ASSERT_NE(-1, status);
  EXPECT_EQ(0, status) << "the set-group-ID program used VASK_SUPPORT_DIR";
}

class StoreRootTest : public vasktest::StoreTest {};

TEST_F(StoreRootTest, RootIsSupportFolderWithQuillonAndCreatesNothing) {
  std::string first;
  std::string second;
  ASSERT_TRUE(vaskiDbPath(first));
  ASSERT_TRUE(vaskiDbPath(second));
  EXPECT_EQ(support_.root(), first);
  EXPECT_EQ(first, second);
  // Asking for the root must only compose text: neither call may have made a folder.
  EXPECT_EQ(0u, entriesIn(support_.path()));
}

TEST_F(StoreRootTest, LongSupportFolderGrowsTheBuffer) {
  // 1023 characters fit the first buffer with the terminator; the others
  // need it doubled once, twice or more.
  const std::size_t lengths[] = {1023, 1024, 2047, 2048, 2049, 5000};
  for (std::size_t length : lengths) {
    const std::string folder = longFolder(length);
    ASSERT_EQ(length, folder.size());
    SupportDirValue value(folder.c_str());
    // The earlier text shows that the result replaces what the string held and is not added to it.
    std::string root = "before";
    ASSERT_TRUE(vaskiDbPath(root)) << length;
    // The folder is taken as it is: the one of 2049 characters ends in a slash at index 2048, so
    // two slashes in a row are expected there.
    EXPECT_EQ(folder + "/Quillon", root) << length;
  }
}

TEST_F(StoreRootTest, StorePathsAreComposedBelowTheRoot) {
  struct Case {
    const char* name;
    bool (*compose)(std::string&);
    std::string expected;
  };
  const Case cases[] = {
      {"store folder", vaski::storeFolderPath, support_.storeDir()},
      {"database file", vaski::databaseFilePath, support_.dbPath()},
      {"backup folder", vaski::backupFolderPath, support_.backupDir()},
      {"backup file", vaski::backupFilePath, support_.backupPath()},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(c.compose(out)) << c.name;
    EXPECT_EQ(c.expected, out) << c.name;
  }
  EXPECT_EQ(0u, entriesIn(support_.path()));
}

TEST_F(StoreRootTest, StorePathsFollowTheSupportFolderAtEveryCall) {
  std::string before;
  ASSERT_TRUE(vaski::databaseFilePath(before));
  // Replaces the value the fixture works with until the end of the test body, when the destructor
  // puts it back.
  SupportDirValue value("/elsewhere");
  std::string after;
  ASSERT_TRUE(vaski::databaseFilePath(after));
  EXPECT_EQ(support_.dbPath(), before);
  EXPECT_EQ("/elsewhere/Quillon/vask/vask.db", after);
}

TEST_F(StoreRootTest, StorePathFailsWhenAStepIsTooLong) {
  // Root of 1020 characters: root + "vask" is exactly at the limit, one more
  // component ("vask.db") or the longer "backup" is over it.
  const std::string folder = longFolder(1020 - std::strlen("/Quillon"));
  SupportDirValue value(folder.c_str());
  const std::string root = folder + "/Quillon";
  ASSERT_EQ(1020u, root.size());
  struct Case {
    const char* name;
    bool (*compose)(std::string&);
    bool expected;
  };
  const Case cases[] = {
      {"store folder", vaski::storeFolderPath, true},
      {"database file", vaski::databaseFilePath, false},
      {"backup folder", vaski::backupFolderPath, false},
      {"backup file", vaski::backupFilePath, false},
  };
  for (const Case& c : cases) {
    // A failure must leave the output alone even when an earlier step fitted: the database file's
    // path gets as far as "/vask" and fails at "vask.db", and that partial path must not show.
    std::string out = "unchanged";
    EXPECT_EQ(c.expected, c.compose(out)) << c.name;
    if (c.expected) {
      EXPECT_EQ(root + "/vask", out) << c.name;
    } else {
      EXPECT_EQ("unchanged", out) << c.name;
    }
  }
}

TEST(SplitLastComponent, ParentAndNameOfEachForm) {
  struct Case {
    const char* path;
    // False when the path ends in no usable name: nothing at all, "." or "..". Both outputs are
    // still written then, so "/a/b/../" gives "/a/b" and "..".
    bool named;
    const char* parent;
    const char* name;
  };
  const Case cases[] = {
      {"/a/b/vask", true, "/a/b", "vask"},
      {"/a/b/vask//", true, "/a/b", "vask"},
      {"/vask", true, "/", "vask"},
      {"vask", true, ".", "vask"},
      {"a/vask", true, "a", "vask"},
      {"/", false, "/", ""},
      {"", false, ".", ""},
      {"/a/.", false, "/a", "."},
      {"..", false, ".", ".."},
      {"/a/b/../", false, "/a/b", ".."},
  };
  for (const Case& c : cases) {
    std::string parent = "before";
    std::string name = "before";
    EXPECT_EQ(c.named, vaski::splitLastComponent(c.path, parent, name)) << c.path;
    EXPECT_EQ(c.parent, parent) << c.path;
    EXPECT_EQ(c.name, name) << c.path;
  }
}

TEST_F(StoreRootTest, ResolvedStorePathResolvesOnlyAboveTheFolder) {
  const std::string real = support_.path() + "/real";
  const std::string linked = support_.path() + "/linked";
  ASSERT_EQ(0, ::mkdir(real.c_str(), 0755));
  ASSERT_EQ(0, ::symlink(real.c_str(), linked.c_str()));
  // The temporary folder may itself lie behind links, so the expected paths start from its
  // resolved form. Given a null buffer, realpath allocates the result, which has to be freed.
  char* resolvedRoot = ::realpath(support_.path().c_str(), nullptr);
  ASSERT_NE(nullptr, resolvedRoot);
  const std::string top = resolvedRoot;
  std::free(resolvedRoot);

  std::string out;
  // A link above the folder is resolved; the folder's own place is kept
  // by name, link or not, so that a no-follow open refuses it.
  ASSERT_TRUE(vaski::resolvedStorePath(linked + "/vask/", "vask.db", out));
  // No "vask" was made under "real", so the folder itself need not exist; only its parent must
  // resolve.
  EXPECT_EQ(top + "/real/vask/vask.db", out);
  ASSERT_TRUE(vaski::resolvedStorePath(support_.path() + "/linked", "vask.db", out));
  EXPECT_EQ(top + "/linked/vask.db", out);
  // A folder without a name of its own is the one its path leads to.
  ASSERT_TRUE(vaski::resolvedStorePath(linked + "/.", "vask.db", out));
  EXPECT_EQ(top + "/real/vask.db", out);

  out = "unchanged";
  // A parent that does not exist cannot be resolved, and an empty path names no folder. Both fail
  // and leave `out` as it was.
  EXPECT_FALSE(vaski::resolvedStorePath(support_.path() + "/missing/vask", "vask.db", out));
  EXPECT_FALSE(vaski::resolvedStorePath("", "vask.db", out));
  EXPECT_EQ("unchanged", out);
  EXPECT_TRUE(vaski::isSymbolicLink(linked));
  EXPECT_FALSE(vaski::isSymbolicLink(real));
  // A missing path counts as no link, so false does not mean that something is there.
  EXPECT_FALSE(vaski::isSymbolicLink(support_.path() + "/missing"));
  ::unlink(linked.c_str());
  ::rmdir(real.c_str());
}

}  // namespace
