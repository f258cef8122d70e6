// Path composition, existence tests, folder creation, the store's owner and
// modes, copies and file reads.
#include "vask/file_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/child_process.h"
#include "support/failing_syscall.h"
#include "support/file_bytes.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "support/without_proc.h"
#include "vask/vask.h"

namespace {

using vasktest::kNobodyId;

// The copy cases take their sizes from this: 2 * kBlock + 1000 is 33768 bytes, two whole blocks
// and a partial third, while kBlock alone ends exactly on a block boundary.
constexpr std::size_t kBlock = 16384;

// mkdir's mode is cut by the file-creation mask: 0777 under a mask of 022 would come out as 0755.
// The chmod then sets the exact bits, so callers get the mode they ask for under any mask. A
// failed ASSERT leaves only this helper; the calling test goes on.
void makeFolder(const std::string& path, mode_t mode = 0755) {
  ASSERT_EQ(0, mkdir(path.c_str(), mode)) << path;
  ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
}

// Distinct bytes in every block, so a repeated or skipped block shows.
std::string pattern(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  unsigned value = seed;
  for (char& c : bytes) {
    // Unsigned arithmetic wraps, so the sequence is well defined. The byte is taken from bits 16
    // to 23 because the lowest bits of such a generator repeat quickly: its low byte comes round
    // again after 256 steps, which would make blocks look alike.
    value = value * 1103515245u + 12345u;
    c = static_cast<char>(value >> 16);
  }
  return bytes;
}

// A missing item keeps these defaults, and a uid of 0 is also the super-user's. A check of the
// owner alone therefore cannot prove that the item exists; check present or a non-zero mode with
// it.
struct Attributes {
  bool present = false;
  mode_t mode = 0;  // permission bits with set-ID and sticky bits
  uid_t uid = 0;
  gid_t gid = 0;
};

// Of the item itself; a symbolic link is not followed.
Attributes attributesOf(const std::string& path) {
  Attributes a;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return a;
  a.present = true;
  // st_mode also holds the file type. The mask drops that and keeps twelve bits: a folder's
  // 0040755 becomes 0755, and 01777 keeps its sticky bit.
  a.mode = info.st_mode & 07777;
  a.uid = info.st_uid;
  a.gid = info.st_gid;
  return a;
}

// umask has no read-only form, so the mask is set to 0 to learn the old value and then put back.
// Between the two calls the whole process runs without a mask, so no other thread should be
// creating files meanwhile.
mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Sets the file-creation mask for one test and puts the old one back.
class UmaskScope {
 public:
  // umask returns the mask it replaces, which is all the destructor needs. Scopes may nest, since
  // they are undone in reverse order.
  explicit UmaskScope(mode_t mask) : previous_(umask(mask)) {}
  ~UmaskScope() { umask(previous_); }
  // A copy would put the old mask back a second time, possibly after another scope has set its
  // own.
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t previous_;
};

class FileHelpersTest : public vasktest::StoreTest {
 protected:
  std::string at(const std::string& name) const { return support_.path() + "/" + name; }
};

// ---- Path composition ------------------------------------------------------

TEST(PathAppend, OneSlashAtTheSeam) {
  struct Case {
    const char* name;
    std::string base;
    std::string leaf;
    std::string expected;
  };
  // Slashes are dropped only where the two parts meet: the base loses none of its own, the leaf
  // loses its leading ones, and inner and trailing slashes stay. An empty base adds no slash, so a
  // relative leaf stays relative. A leaf of slashes only still leaves one slash after the base,
  // unlike an empty leaf.
  const Case cases[] = {
      {"plain", "/x", "y", "/x/y"},
      {"slash on both sides", "/x/", "/y", "/x/y"},
      {"leading slashes dropped, trailing kept", "/x", "//y/", "/x/y/"},
      {"empty leaf", "/x", "", "/x"},
      {"empty leaf after a slash", "/x/", "", "/x/"},
      {"leaf of slashes only", "/x", "///", "/x/"},
      {"leaf of slashes after a slash", "/x/", "///", "/x/"},
      {"inner slashes kept", "/x//a", "b//c", "/x//a/b//c"},
      {"root base", "/", "y", "/y"},
      {"relative base", "x", "y", "x/y"},
      {"empty base keeps the leaf", "", "y", "y"},
      {"empty base keeps an absolute leaf", "", "/y", "/y"},
      {"both empty", "", "", ""},
  };
  for (const Case& c : cases) {
    // Starting from a non-empty text shows a result that was appended to out instead of replacing
    // it, above all where the expected result is empty.
    std::string out = "previous";
    ASSERT_TRUE(vaskiPathAppend(c.base, c.leaf, out)) << c.name;
    EXPECT_EQ(c.expected, out) << c.name;
  }
}

TEST(PathAppend, TwoPartsOverTheLimitAreRefused) {
  struct Case {
    const char* name;
    std::size_t baseLength;
    std::size_t leafLength;
    bool accepted;
  };
  // The limit of 1024 counts the base and the leaf but not the slash put between them. 1000 + 24
  // is accepted and gives 1025 characters; 1000 + 25 is refused.
  const Case cases[] = {
      {"exactly the limit", 1000, 24, true},     {"one over", 1000, 25, false},
      {"all in the base", 1024, 0, true},        {"base alone over", 1025, 0, false},
      {"nearly all in the leaf", 2, 1022, true}, {"leaf over the limit", 2, 1023, false},
  };
  for (const Case& c : cases) {
    // The leading slash is part of the base length, so baseLength must be at least 1; with 0 the
    // subtraction would wrap round to a huge size.
    const std::string base = "/" + std::string(c.baseLength - 1, 'b');
    const std::string leaf(c.leafLength, 'l');
    std::string out = "previous";
    EXPECT_EQ(c.accepted, vaskiPathAppend(base, leaf, out)) << c.name;
    if (c.accepted) {
      // An empty leaf adds no slash, so 1024 + 0 gives 1024 characters, while 2 + 1022 gives 1025.
      const std::size_t seam = leaf.empty() ? 0 : 1;
      EXPECT_EQ(c.baseLength + c.leafLength + seam, out.size()) << c.name;
    } else {
      // A refused call must leave the caller's text as it was, not cleared or half written.
      EXPECT_EQ("previous", out) << c.name;
    }
  }
}

// One string serves as both base and out. A helper that took base by reference and cleared out
// before reading it would lose "/x" and fail here.
TEST(PathAppend, OutMayBeTheBase) {
  std::string path = "/x";
  ASSERT_TRUE(vaskiPathAppend(path, "y", path));
  EXPECT_EQ("/x/y", path);
}

TEST(PathParent, PosixDirname) {
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"three levels", "/a/b/c", "/a/b"},
      {"below the root", "/a", "/"},
      {"relative name", "a", "."},
      {"relative two levels", "a/b", "a"},
      {"the root", "/", "/"},
      {"trailing slashes ignored", "/a/b//", "/a"},
      {"doubled inner slash", "/a//b", "/a"},
      {"dot", ".", "."},
      {"empty", "", "."},
  };
  for (const Case& c : cases) {
    // The call gets a copy, which is compared with the table's text afterwards. The C library's
    // dirname is allowed to change the buffer it is given, and such a change must not reach the
    // caller's string.
    const std::string path = c.path;
    std::string parent = "previous";
    ASSERT_TRUE(vaskiPathParent(path, parent)) << c.name;
    EXPECT_EQ(c.expected, parent) << c.name;
    EXPECT_EQ(c.path, path) << c.name << ": argument changed";
  }
}

// ---- Existence and time ----------------------------------------------------

TEST_F(FileHelpersTest, ExistenceTestsFollowLinksAndTellTypesApart) {
  ASSERT_TRUE(vasktest::writeFile(at("file"), "x"));
  makeFolder(at("folder"));
  ASSERT_EQ(0, symlink(at("file").c_str(), at("link-to-file").c_str()));
  ASSERT_EQ(0, symlink(at("folder").c_str(), at("link-to-folder").c_str()));
  // The link itself exists but its target does not. Since the tests follow links, all three must
  // answer false, just as for a name that is not there.
  ASSERT_EQ(0, symlink(at("missing").c_str(), at("dangling").c_str()));
  // A FIFO exists but is neither a regular file nor a folder, so it shows that the file test is
  // more than "exists and is no folder".
  ASSERT_EQ(0, mkfifo(at("fifo").c_str(), 0644));
  struct Case {
    const char* name;
    bool exists;
    bool file;
    bool folder;
  };
  const Case cases[] = {
      {"file", true, true, false},         {"folder", true, false, true},
      {"link-to-file", true, true, false}, {"link-to-folder", true, false, true},
      {"dangling", false, false, false},   {"missing", false, false, false},
      {"fifo", true, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.exists, vaskiPathExists(at(c.name))) << c.name;
    EXPECT_EQ(c.file, vaskiFileExists(at(c.name))) << c.name;
    EXPECT_EQ(c.folder, vaskiDirectoryExists(at(c.name))) << c.name;
  }
}

TEST_F(FileHelpersTest, ModificationTimeInSecondsOrZero) {
  ASSERT_TRUE(vasktest::writeFile(at("file"), "x"));
  // The first entry is the access time and the second the modification time. They differ so that
  // returning the wrong one shows, and the half second checks that the fraction is cut off, not
  // rounded up.
  const struct timeval times[2] = {{1000000000, 0}, {1234567890, 500000}};
  ASSERT_EQ(0, utimes(at("file").c_str(), times));
  EXPECT_EQ(1234567890, vaskiGetFileModTime(at("file")));
  EXPECT_EQ(0, vaskiGetFileModTime(at("missing")));
}

// ---- Folder creation -------------------------------------------------------

TEST_F(FileHelpersTest, CreateDirectoryResultsAsRoot) {
  VASK_REQUIRE_ROOT("makes folders");
  makeFolder(at("existing"));
  ASSERT_TRUE(vasktest::writeFile(at("file"), "x"));
  ASSERT_EQ(0, symlink(at("existing").c_str(), at("link-to-folder").c_str()));
  ASSERT_EQ(0, symlink(at("file").c_str(), at("link-to-file").c_str()));
  struct Case {
    const char* name;
    std::string path;
    int expected;
    bool folderAfter;
  };
  // A folder that is already there counts as success, also when it is reached through a link.
  // Anything else in the way, or a parent that is missing or no folder, is an I/O failure. A name
  // of 300 characters is over the 255 that Linux file systems commonly allow, and is reported as a
  // bad argument instead.
  const Case cases[] = {
      {"new folder", at("new"), VASK_OK, true},
      {"existing folder", at("existing"), VASK_OK, true},
      {"link to a folder", at("link-to-folder"), VASK_OK, true},
      {"regular file", at("file"), VASK_ERR_IO, false},
      {"link to a file", at("link-to-file"), VASK_ERR_IO, false},
      {"missing parent", at("missing/new"), VASK_ERR_IO, false},
      {"parent is a file", at("file/new"), VASK_ERR_IO, false},
      {"name too long", at(std::string(300, 'n')), VASK_ERR_INVALID_ARG, false},
  };
  for (const Case& c : cases) {
    // The mask is set anew in every round, so a case that left it changed cannot affect the next
    // one. The check of the mask has to come before the end of the loop body, where the destructor
    // would hide a mask that was not restored.
    UmaskScope mask(027);
    EXPECT_VASK(c.expected, vaskiCreateDirectory(c.path)) << c.name;
    EXPECT_EQ(c.folderAfter, vaskiDirectoryExists(c.path)) << c.name;
    EXPECT_EQ(027u, currentUmask()) << c.name << ": file-creation mask not restored";
  }
}

// A new folder whose entry cannot be made durable is no success: the sync
// of its parent fails as a failing disk makes it fail.
TEST_F(FileHelpersTest, CreateDirectoryWhoseParentCannotBeSyncedIsAnIoFailure) {
  VASK_REQUIRE_ROOT("makes folders");
  const std::string path = at("new");
  // A seccomp filter cannot be taken off a process once installed, so the failing fsync is
  // confined to a child. The status 99 stands for a filter that could not be installed and is
  // ruled out before the answer is judged.
  const int rc = vasktest::runInChild([&path] {
    if (!vasktest::failSystemCall(__NR_fsync, EIO)) return 99;
    return vaskiCreateDirectory(path);
  });
  ASSERT_NE(99, rc) << "no seccomp filter on this system";
  EXPECT_VASK(VASK_ERR_IO, rc);
}

TEST_F(FileHelpersTest, CreatedFolderIsGroupWritableWhateverTheMask) {
  VASK_REQUIRE_ROOT("makes folders");
  // With this mask a plain mkdir with mode 0775 would give 0700, so the group bits show that the
  // mask did not decide the result.
  UmaskScope mask(077);
  ASSERT_VASK_OK(vaskiCreateDirectory(at("new")));
  EXPECT_EQ(0775u, attributesOf(at("new")).mode);
}

TEST_F(FileHelpersTest, OrdinaryUserMayNotCreateFoldersAndMaskStays) {
  VASK_REQUIRE_ROOT("drops to an ordinary user");
  makeFolder(at("open"), 0777);
  makeFolder(at("existing"));
  struct Case {
    const char* name;
    std::string path;
  };
  // The refusal does not come from the folder's permissions: "open" has mode 0777 and anyone may
  // create entries in it. Even an existing folder is refused here, whereas vaskiCreatePath accepts
  // one from an ordinary user.
  const Case cases[] = {
      {"existing folder", at("existing")},
      {"new folder in a writable folder", at("open/new")},
  };
  for (const Case& c : cases) {
    const int status = vasktest::runInChild(
        [&] {
          // The mask is a property of the process, so it is set and checked within the child. The
          // status 100 tells a changed mask apart from the helper's own answer.
          umask(027);
          const int rc = vaskiCreateDirectory(c.path);
          if (currentUmask() != 027) return 100;
          return rc;
        },
        vasktest::RunAs::kNobody);
    EXPECT_VASK(VASK_ERR_ACCESS, status) << c.name;
  }
  EXPECT_FALSE(vaskiPathExists(at("open/new")));
}

TEST_F(FileHelpersTest, CreatePathMakesMissingFoldersTopDown) {
  VASK_REQUIRE_ROOT("makes folders");
  makeFolder(at("a"));
  UmaskScope mask(022);
  ASSERT_VASK_OK(vaskiCreatePath(at("a/b/c")));
  for (const char* name : {"a/b", "a/b/c"}) {
    const Attributes made = attributesOf(at(name));
    ASSERT_TRUE(made.present) << name;
    EXPECT_EQ(0775u, made.mode) << name;
  }
  // Only the folders that were missing get 0775. "a" was made with 0755 beforehand and must keep
  // it, so the modes may not be applied to the whole path.
  EXPECT_EQ(0755u, attributesOf(at("a")).mode) << "an existing folder was changed";
  EXPECT_VASK_OK(vaskiCreatePath(at("a/b/c"))) << "again";
  EXPECT_VASK_OK(vaskiCreatePath(at("a/b/c/"))) << "with a trailing slash";
}

TEST_F(FileHelpersTest, CreatePathStopsAtSomethingThatIsNoFolder) {
  VASK_REQUIRE_ROOT("makes folders");
  ASSERT_TRUE(vasktest::writeFile(at("a"), "x"));
  struct Case {
    const char* name;
    std::string path;
  };
  // The second case meets the file two levels above the path asked for, so the way up must stop at
  // the first thing that exists and find that it is no folder, not try to create "a/b" below it.
  const Case cases[] = {
      {"file at the path", at("a")},
      {"file above the path", at("a/b/c")},
  };
  for (const Case& c : cases) {
    EXPECT_VASK(VASK_ERR_IO, vaskiCreatePath(c.path)) << c.name;
  }
  EXPECT_TRUE(vaskiFileExists(at("a")));
}

TEST_F(FileHelpersTest, CreatePathAsOrdinaryUser) {
  VASK_REQUIRE_ROOT("drops to an ordinary user");
  makeFolder(at("existing"));
  makeFolder(at("open"), 0777);
  // Nothing has to be made here, so no super-user is needed. The next call has two folders to make
  // and is refused although "open" is writable by all; not even the upper one, "open/b", may be
  // left behind.
  EXPECT_VASK_OK(vasktest::runInChild([&] { return vaskiCreatePath(at("existing")); },
                                      vasktest::RunAs::kNobody));
  EXPECT_VASK(VASK_ERR_ACCESS, vasktest::runInChild([&] { return vaskiCreatePath(at("open/b/c")); },
                                                    vasktest::RunAs::kNobody));
  EXPECT_FALSE(vaskiPathExists(at("open/b")));
}

// ---- Owner and modes of the store ------------------------------------------

class SetDbAccessTest : public FileHelpersTest {
 protected:
  // The starting modes 0700 and 0600 differ from all those vaskiSetDbAccess is expected to set
  // (0755 or 01777, 0644 or 0666), so a mode that was left alone can be told from one that was
  // set.
  void SetUp() override {
    makeFolder(folder(), 0700);
    ASSERT_TRUE(vasktest::writeFile(file(), "data", 0600));
  }
  std::string folder() const { return at("vask"); }
  std::string file() const { return folder() + "/vask.db"; }
  void giveToNobody(const std::string& path) {
    // lchown changes the item itself and never the target of a link. Giving files away needs the
    // super-user, so tests that call this require root first.
    ASSERT_EQ(0, lchown(path.c_str(), kNobodyId, kNobodyId)) << path;
  }
};

TEST_F(SetDbAccessTest, SuperUserSetsOwnerAndModes) {
  VASK_REQUIRE_ROOT("checks the owner the super-user sets");
  struct Case {
    const char* name;
    bool worldWritable;
    mode_t folderMode;
    mode_t fileMode;
  };
  // World-writable adds the sticky bit to the folder: anyone may create files in it, but only an
  // item's owner, the folder's owner or the super-user may delete or rename one. The file gets
  // plain 0666.
  const Case cases[] = {
      {"private", false, 0755, 0644},
      {"world-writable", true, 01777, 0666},
  };
  for (const Case& c : cases) {
    // Each round starts from a foreign owner and narrow modes. Without this the second case would
    // find the owner already set by the first and prove nothing about it.
    giveToNobody(folder());
    giveToNobody(file());
    ASSERT_EQ(0, chmod(folder().c_str(), 0700));
    ASSERT_EQ(0, chmod(file().c_str(), 0600));
    EXPECT_VASK_OK(vaskiSetDbAccess(folder(), "vask.db", c.worldWritable)) << c.name;
    const Attributes dir = attributesOf(folder());
    const Attributes db = attributesOf(file());
    EXPECT_EQ(0u, dir.uid) << c.name;
    EXPECT_EQ(80u, dir.gid) << c.name;
    EXPECT_EQ(c.folderMode, dir.mode) << c.name;
    EXPECT_EQ(0u, db.uid) << c.name;
    EXPECT_EQ(80u, db.gid) << c.name;
    EXPECT_EQ(c.fileMode, db.mode) << c.name;
  }
}

TEST_F(SetDbAccessTest, OnlyTheFolderWhenTheFileIsMissing) {
  VASK_REQUIRE_ROOT("checks the owner the super-user sets");
  ASSERT_EQ(0, unlink(file().c_str()));
  giveToNobody(folder());
  EXPECT_VASK_OK(vaskiSetDbAccess(folder(), "vask.db", false));
  const Attributes dir = attributesOf(folder());
  EXPECT_EQ(0u, dir.uid);
  EXPECT_EQ(80u, dir.gid);
  EXPECT_EQ(0755u, dir.mode);
  EXPECT_FALSE(vaskiPathExists(file()));
}

TEST_F(SetDbAccessTest, NothingThereIsStillSuccess) {
  EXPECT_VASK_OK(vaskiSetDbAccess(at("missing"), "vask.db", false));
  // A single name of 2000 characters is longer than a file system entry can be, so no such file
  // exists; that too counts as a missing file and not as a failure.
  EXPECT_VASK_OK(vaskiSetDbAccess(folder(), std::string(2000, 'n'), false));
  EXPECT_FALSE(vaskiPathExists(at("missing")));
}

TEST_F(SetDbAccessTest, NameWithAFolderInIt) {
  VASK_REQUIRE_ROOT("gives files to another user");
  makeFolder(folder() + "/sub", 0700);
  ASSERT_TRUE(vasktest::writeFile(folder() + "/sub/vask.db", "data", 0600));
  giveToNobody(folder() + "/sub/vask.db");
  EXPECT_VASK_OK(vaskiSetDbAccess(folder(), "sub/vask.db", false));
  const Attributes db = attributesOf(folder() + "/sub/vask.db");
  EXPECT_EQ(0u, db.uid);
  EXPECT_EQ(80u, db.gid);
  EXPECT_EQ(0644u, db.mode);
}

TEST_F(SetDbAccessTest, OrdinaryUserChangesModesOfWhatItOwnsButNoOwner) {
  VASK_REQUIRE_ROOT("drops to an ordinary user");
  giveToNobody(folder());
  giveToNobody(file());
  const int status = vasktest::runInChild(
      [&] {
        const int rc = vaskiSetDbAccess(folder(), "vask.db", true);
        // The added 100 keeps the helper's error code readable in the child's status, apart from
        // the 0 that stands for success.
        return rc == VASK_OK ? 0 : 100 + rc;
      },
      vasktest::RunAs::kNobody);
  EXPECT_EQ(0, status);
  const Attributes dir = attributesOf(folder());
  const Attributes db = attributesOf(file());
  EXPECT_EQ(01777u, dir.mode);
  EXPECT_EQ(0666u, db.mode);
  // Only the super-user may change an owner, so the items stay with the ordinary user. The call
  // still answers VASK_OK, because the modes it could set are set.
  EXPECT_EQ(kNobodyId, dir.uid);
  EXPECT_EQ(kNobodyId, db.uid);
}

TEST_F(SetDbAccessTest, OrdinaryUserLeavesOthersItemsAlone) {
  VASK_REQUIRE_ROOT("drops to an ordinary user");
  const int status = vasktest::runInChild(
      [&] {
        const int rc = vaskiSetDbAccess(folder(), "vask.db", true);
        return rc == VASK_OK ? 0 : 100 + rc;
      },
      vasktest::RunAs::kNobody);
  EXPECT_EQ(0, status);
  // The items still belong to the user who runs the test, as SetUp made them. The ordinary user
  // can neither enter the 0700 folder nor change its mode, and the call reports success without
  // touching anything.
  EXPECT_EQ(0700u, attributesOf(folder()).mode);
  EXPECT_EQ(0600u, attributesOf(file()).mode);
}

// A link planted where the store folder or the database file belongs must
// not lend the super-user's chown and chmod to whatever it points at.
TEST_F(SetDbAccessTest, PlantedLinksAreNotFollowed) {
  VASK_REQUIRE_ROOT("gives files to another user");
  struct Outside {
    std::string path;
    mode_t mode;
  };
  // The order matters: the folder must exist before the file inside it is written, and all three
  // are given away only after that.
  const Outside outside[] = {
      {at("outside-folder"), 0700},
      {at("outside-folder/vask.db"), 0600},
      {at("outside-file"), 0600},
  };
  makeFolder(outside[0].path, outside[0].mode);
  ASSERT_TRUE(vasktest::writeFile(outside[1].path, "theirs", outside[1].mode));
  ASSERT_TRUE(vasktest::writeFile(outside[2].path, "theirs", outside[2].mode));
  for (const Outside& o : outside) giveToNobody(o.path);

  struct Case {
    const char* name;
    bool folderIsLink;
    std::string target;
  };
  const Case cases[] = {
      {"store folder links to a folder", true, at("outside-folder")},
      {"database file links to a file", false, at("outside-file")},
      {"database file links to a folder", false, at("outside-folder")},
  };
  for (const Case& c : cases) {
    // The case before may have left a link at folder(), so the store is built afresh and holds one
    // planted link at a time. The removal must take the link and not its target: if the outside
    // items vanished, attributesOf would give mode 0 and the checks below would fail.
    vasktest::removeTree(folder());
    if (c.folderIsLink) {
      ASSERT_EQ(0, symlink(c.target.c_str(), folder().c_str())) << c.name;
    } else {
      makeFolder(folder(), 0700);
      ASSERT_EQ(0, symlink(c.target.c_str(), file().c_str())) << c.name;
    }
    // Both settings are tried because they set different modes. The targets have 0700 or 0600, so
    // any of the modes 0755, 01777, 0644 or 0666 reaching them would show.
    for (bool worldWritable : {false, true}) {
      EXPECT_VASK_OK(vaskiSetDbAccess(folder(), "vask.db", worldWritable)) << c.name;
    }
    for (const Outside& o : outside) {
      const Attributes target = attributesOf(o.path);
      EXPECT_EQ(kNobodyId, target.uid) << c.name << ": " << o.path;
      EXPECT_EQ(kNobodyId, target.gid) << c.name << ": " << o.path;
      EXPECT_EQ(o.mode, target.mode) << c.name << ": " << o.path;
    }
  }
}

TEST_F(SetDbAccessTest, LinkAboveANameWithAFolderIsNotFollowed) {
  VASK_REQUIRE_ROOT("gives files to another user");
  makeFolder(at("outside-folder"), 0700);
  ASSERT_TRUE(vasktest::writeFile(at("outside-folder/vask.db"), "theirs", 0600));
  giveToNobody(at("outside-folder/vask.db"));
  // Here the link is a middle part of the path and the file at its end is a real one. O_NOFOLLOW
  // guards only the last component, so opening "sub/vask.db" with that flag alone would still pass
  // through the link.
  ASSERT_EQ(0, symlink(at("outside-folder").c_str(), (folder() + "/sub").c_str()));
  EXPECT_VASK_OK(vaskiSetDbAccess(folder(), "sub/vask.db", false));
  const Attributes target = attributesOf(at("outside-folder/vask.db"));
  EXPECT_EQ(kNobodyId, target.uid);
  EXPECT_EQ(0600u, target.mode);
}

// Without /proc the C library cannot change a mode without following a
// link; the mode must still be set, and a link still be left alone.
TEST_F(SetDbAccessTest, ModesAreSetWithoutProc) {
  VASK_REQUIRE_ROOT("hides /proc in a mount namespace");
  makeFolder(at("outside-folder"), 0700);
  ASSERT_TRUE(vasktest::writeFile(at("outside-file"), "theirs", 0600));
  makeFolder(at("linked"), 0700);
  ASSERT_EQ(0, symlink(at("outside-file").c_str(), (at("linked") + "/vask.db").c_str()));
  // The last three values count on from kCannotHideProc, so none of them can be taken for it, and
  // the status names the check that failed first.
  enum { kDone = 0, kNoNamespace = vasktest::kCannotHideProc, kFileMode, kFolderMode, kFollowed };
  const int status = vasktest::runInChild([&] {
    if (!vasktest::hideProc()) return kNoNamespace;
    // The answers of the two calls are not looked at; the test judges only by the modes they leave
    // behind. The second folder holds a link as its database file, whose target must stay at 0600.
    vaskiSetDbAccess(folder(), "vask.db", true);
    vaskiSetDbAccess(at("linked"), "vask.db", true);
    if (attributesOf(file()).mode != 0666) return kFileMode;
    if (attributesOf(folder()).mode != 01777) return kFolderMode;
    if (attributesOf(at("outside-file")).mode != 0600) return kFollowed;
    return kDone;
  });
  ASSERT_NE(-1, status);
  if (status == kNoNamespace) GTEST_SKIP() << "cannot hide /proc here";
  EXPECT_EQ(kDone, status);
}

// Forks a child that asks whether another process holds a write lock on
// the whole of path: 0 held, 1 free, other values a failed probe.
int probeWriteLock(const std::string& path) {
  // F_GETLK never reports locks of the calling process, and a forked child does not inherit its
  // parent's, so the question has to be asked from a child.
  return vasktest::runInChild([&path] {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return 10;
    // The zeroed start and length mean the whole file, from its first byte to its end however far
    // it grows.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &lock) != 0) return 11;
    // F_GETLK overwrites the request with a lock that stands in its way, or sets the type to
    // F_UNLCK if there is none. Comparing the pid with the parent's makes sure it is the test's
    // own lock; one held by some other process counts as 1.
    return lock.l_type == F_WRLCK && lock.l_pid == getppid() ? 0 : 1;
  });
}

// Closing any descriptor of a file drops every POSIX lock the process holds
// on it, the database engine's included.
TEST_F(SetDbAccessTest, KeepsThisProcessesLocksOnTheFile) {
  const int fd = open(file().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(0, fcntl(fd, F_SETLK, &lock));
  ASSERT_EQ(0, probeWriteLock(file())) << "the probe does not see the lock";

  for (bool worldWritable : {false, true}) {
    EXPECT_VASK_OK(vaskiSetDbAccess(folder(), "vask.db", worldWritable));
    EXPECT_EQ(0, probeWriteLock(file())) << "lock lost, worldWritable " << worldWritable;
  }

  // The fault this guards against: a second descriptor opened and closed.
  close(open(file().c_str(), O_RDONLY | O_CLOEXEC));
  // Losing the lock on purpose must turn the probe's answer from 0 to 1. Only then do the zeros in
  // the loop above prove that vaskiSetDbAccess kept the lock.
  EXPECT_EQ(1, probeWriteLock(file())) << "the probe cannot tell a lost lock";
  close(fd);
}

TEST_F(FileHelpersTest, SetDBModGivesChmodsResult) {
  ASSERT_TRUE(vasktest::writeFile(at("file"), "x", 0600));
  EXPECT_EQ(0, vaskiSetDBMod(at("file")));
  EXPECT_EQ(0644u, attributesOf(at("file")).mode);
  // The answer is that of chmod itself, 0 or -1, and not one of the VASK codes.
  EXPECT_EQ(-1, vaskiSetDBMod(at("missing")));
}

// ---- Copies and reads ------------------------------------------------------

TEST_F(FileHelpersTest, CopyIsByteForByteAndEndsWithMode0644) {
  struct Case {
    const char* name;
    std::size_t sourceSize;
    std::size_t oldDestinationSize;  // 0: no destination yet
  };
  // The fourth case writes 33768 bytes over 81927 (5 * 16384 + 7), so a destination that was not
  // truncated would keep a tail of old bytes. The old contents come from another seed and cannot
  // pass for the new ones.
  const Case cases[] = {
      {"between two and three blocks", 2 * kBlock + 1000, 0},
      {"exactly one block", kBlock, 0},
      {"empty", 0, 0},
      {"over a longer destination", 2 * kBlock + 1000, 5 * kBlock + 7},
      {"empty over a destination", 0, 100},
  };
  // Under this mask a newly created file may get 0644 by itself, as 0666 less 022. An existing
  // destination keeps its 0600 when it is opened, so those cases show that the mode is set
  // explicitly.
  UmaskScope mask(022);
  for (const Case& c : cases) {
    const std::string source = at("source");
    const std::string destination = at("destination");
    const std::string bytes = pattern(c.sourceSize);
    ASSERT_TRUE(vasktest::writeFile(source, bytes, 0600));
    // Takes away the file left by the round before. The result is ignored, since in the first
    // round there is none.
    unlink(destination.c_str());
    if (c.oldDestinationSize > 0) {
      ASSERT_TRUE(vasktest::writeFile(destination, pattern(c.oldDestinationSize, 7), 0600));
    }
    ASSERT_TRUE(vaskiCopyDatabaseFile(source, destination)) << c.name;
    const std::string copied = vasktest::readFileBytes(destination);
    EXPECT_EQ(bytes.size(), copied.size()) << c.name;
    // Compared as a bool so that a failure does not print tens of thousands of raw bytes.
    EXPECT_TRUE(copied == bytes) << c.name;
    EXPECT_EQ(0644u, attributesOf(destination).mode) << c.name;
  }
}

TEST_F(FileHelpersTest, CopyFailures) {
  ASSERT_TRUE(vasktest::writeFile(at("source"), "data"));
  makeFolder(at("folder"));
  struct Case {
    const char* name;
    std::string source;
    std::string destination;
  };
  const Case cases[] = {
      {"missing source", at("missing"), at("destination-1")},
      {"destination folder missing", at("source"), at("no-folder/destination")},
      {"destination is a folder", at("source"), at("folder")},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(vaskiCopyDatabaseFile(c.source, c.destination)) << c.name;
  }
  // A missing source must not leave an empty destination behind.
  EXPECT_FALSE(vaskiPathExists(at("destination-1")));
  EXPECT_FALSE(vaskiPathExists(at("no-folder")));
}

TEST_F(FileHelpersTest, FailedReadLeavesThePartialDestination) {
  // A folder can be opened for reading, but read fails.
  makeFolder(at("folder"));
  ASSERT_TRUE(vasktest::writeFile(at("destination"), "old contents", 0600));
  EXPECT_FALSE(vaskiCopyDatabaseFile(at("folder"), at("destination")));
  EXPECT_TRUE(vaskiFileExists(at("destination")));
  // The old contents are gone although nothing was copied: the destination is truncated before the
  // first read of the source fails. Callers cannot count on the former file surviving a failed
  // copy.
  EXPECT_EQ("", vasktest::readFileBytes(at("destination")));
  EXPECT_EQ(0600u, attributesOf(at("destination")).mode) << "mode set after a failed copy";
}

TEST_F(FileHelpersTest, LoadFileContents) {
  // The explicit length is needed because a string built from the literal alone would stop at the
  // zero byte. The case shows that the contents are treated as bytes, not as text.
  ASSERT_TRUE(vasktest::writeFile(at("file"), std::string("a\0b", 3)));
  ASSERT_TRUE(vasktest::writeFile(at("empty"), ""));
  ASSERT_TRUE(vasktest::writeFile(at("private"), "secret", 0600));
  // A failed load must leave the caller's vector as it was, while an empty file is a success that
  // must clear it. Starting from {9, 9} tells the two apart.
  const std::vector<unsigned char> before = {9, 9};
  struct Case {
    const char* name;
    std::string path;
    bool asNobody;
    bool expected;
    std::vector<unsigned char> contents;
  };
  const Case cases[] = {
      {"file", at("file"), false, true, {'a', 0, 'b'}},
      {"empty file", at("empty"), false, true, {}},
      {"missing file", at("missing"), false, false, before},
      {"unreadable file", at("private"), true, false, before},
  };
  for (const Case& c : cases) {
    if (c.asNobody) {
      // The super-user can read a file of mode 0600 whoever owns it, so this case needs a child
      // without that right, and only root can drop to one.
      if (!vasktest::runningAsRoot()) continue;  // needed to drop to an ordinary user
      const int status = vasktest::runInChild(
          [&] {
            std::vector<unsigned char> contents = before;
            const bool ok = vaskiLoadFileContents(c.path, contents);
            // The child's checks are folded into its exit status, because a failed expectation in
            // a forked process would not reach the parent's test result.
            return ok == c.expected && contents == c.contents ? 0 : 1;
          },
          vasktest::RunAs::kNobody);
      EXPECT_EQ(0, status) << c.name;
      continue;
    }
    std::vector<unsigned char> contents = before;
    EXPECT_EQ(c.expected, vaskiLoadFileContents(c.path, contents)) << c.name;
    EXPECT_EQ(c.contents, contents) << c.name;
  }
}

TEST_F(FileHelpersTest, OpenFileReadsOrGivesNull) {
  ASSERT_TRUE(vasktest::writeFile(at("file"), "line"));
  FILE* stream = openFile(at("file"));
  ASSERT_NE(nullptr, stream);
  // The buffer is zeroed and longer than the file, so the four bytes read are followed by a
  // terminator and can be compared as a C string. Asking for 8 and getting 4 also shows that the
  // file ends there.
  char text[8] = {};
  EXPECT_EQ(4u, std::fread(text, 1, sizeof text, stream));
  EXPECT_STREQ("line", text);
  std::fclose(stream);
  EXPECT_EQ(nullptr, openFile(at("missing")));
  EXPECT_FALSE(vaskiPathExists(at("missing")));
}

}  // namespace
