// Symbolic links planted where the store keeps its folders and files, each
// pointing at something of another user outside the store: the super-user's
// opens, writes and backups never change owner, mode or content of what the
// link points at, and never copy it into the store's backup.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/file_bytes.h"
#include "support/raw_db.h"
#include "support/refusal.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/vask.h"

namespace {

constexpr unsigned kOther = vasktest::kNobodyId;
const char kKnown[] = "another user's bytes\n";

// Owner, mode and bytes of one item, and of everything in it for a folder.
struct ItemState {
  bool exists = false;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  std::string content;
  std::vector<std::string> entries;  // "name owner:group mode size" sorted
};

bool operator==(const ItemState& a, const ItemState& b) {
  return a.exists == b.exists && a.owner == b.owner && a.group == b.group && a.mode == b.mode &&
         a.content == b.content && a.entries == b.entries;
}

std::ostream& operator<<(std::ostream& out, const ItemState& s) {
  if (!s.exists) return out << "(missing)";
  out << s.owner << ":" << s.group << " " << std::oct << (s.mode & 07777) << std::dec << " "
      << s.content.size() << " bytes";
  for (const std::string& e : s.entries) out << " [" << e << "]";
  return out;
}

ItemState stateOf(const std::string& path) {
  ItemState state;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return state;
  state.exists = true;
  state.owner = info.st_uid;
  state.group = info.st_gid;
  state.mode = info.st_mode;
  if (S_ISREG(info.st_mode)) state.content = vasktest::readFileBytes(path);
  if (S_ISDIR(info.st_mode)) {
    if (DIR* dir = ::opendir(path.c_str())) {
      while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const ItemState inner = stateOf(path + "/" + name);
        state.entries.push_back(
            name + " " + std::to_string(inner.owner) + ":" + std::to_string(inner.group) + " " +
            std::to_string(inner.mode & 07777) + " " + std::to_string(inner.content.size()) + " " +
            std::to_string(std::hash<std::string>()(inner.content)));
      }
      ::closedir(dir);
    }
    std::sort(state.entries.begin(), state.entries.end());
  }
  return state;
}

// A file of the other user's.
void writeOthersFile(const std::string& path, const std::string& bytes, mode_t mode) {
  ASSERT_TRUE(vasktest::writeFile(path, bytes, mode)) << path;
  ASSERT_EQ(0, ::chown(path.c_str(), kOther, kOther));
}

void makePrivateDatabase(const std::string& path) {
  {
    vasktest::RawDb db(path);
    ASSERT_TRUE(db.ok());
    ASSERT_EQ(SQLITE_OK, db.exec("CREATE TABLE secrets (value TEXT);"
                                 "INSERT INTO secrets VALUES ('do not copy');"));
  }
  ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
  ASSERT_EQ(0, ::chown(path.c_str(), kOther, kOther));
}

// Another user's things in a folder of their own, beside the support folder.
class Outside {
 public:
  Outside() {
    char name[] = "/tmp/vask-outside-XXXXXX";
    if (::mkdtemp(name) != nullptr) path_ = name;
    ::chmod(path_.c_str(), 0755);
  }
  ~Outside() {
    if (!path_.empty()) vasktest::removeTree(path_);
  }
  Outside(const Outside&) = delete;
  Outside& operator=(const Outside&) = delete;

  // A folder 0700 holding a plain file and a database named like the
  // store's, and a file 0600 that is a database of its own: a copy of
  // either would open.
  void populate() {
    ASSERT_FALSE(path_.empty());
    ASSERT_EQ(0, ::mkdir(folder().c_str(), 0700));
    writeOthersFile(folder() + "/keep.txt", kKnown, 0600);
    ASSERT_NO_FATAL_FAILURE(makePrivateDatabase(folder() + "/vask.db"));
    ASSERT_EQ(0, ::chown(folder().c_str(), kOther, kOther));
    ASSERT_NO_FATAL_FAILURE(makePrivateDatabase(file()));
  }

  std::string folder() const { return path_ + "/folder"; }
  std::string file() const { return path_ + "/private.db"; }
  std::vector<ItemState> snapshot() const {
    return {stateOf(path_), stateOf(folder()), stateOf(folder() + "/vask.db"), stateOf(file())};
  }

 private:
  std::string path_;
};

struct LinkCase {
  const char* name;
  bool storeFirst;   // make a sound store before planting the link
  const char* link;  // below the store root
  bool toFolder;     // points at the outside folder, else at the file
  int openResult;    // what vaskOpenSession answers
  int backupResult;  // what vaskBackup answers
  // What each refusal names, below the support folder (0: none).
  int openKind;
  const char* openItem;
  int backupKind;
  const char* backupItem;
};

class SymlinkTest : public vasktest::StoreTest {
 protected:
  std::string below(const char* relative) const { return support_.root() + "/" + relative; }

  void makeStore() {
    vaskSession* session = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&session));
    ASSERT_VASK_OK(vaskAddCollection(session, "before", "{before}"));
    ASSERT_VASK_OK(vaskCloseSession(session));
  }
};

TEST_F(SymlinkTest, LinksAtTheStorePlacesNeverReachWhatTheyPointAt) {
  VASK_REQUIRE_ROOT("links at other users' folders and files");
  const LinkCase cases[] = {
      {"store folder", false, "vask", true, VASK_ERR_ACCESS, VASK_ERR_ACCESS, VASK_REFUSED_LINK,
       "Quillon/vask", VASK_REFUSED_LINK, "Quillon/vask"},
      {"database file", true, "vask/vask.db", false, VASK_ERR_ACCESS, VASK_ERR_ACCESS,
       VASK_REFUSED_LINK, "Quillon/vask/vask.db", VASK_REFUSED_LINK, "Quillon/vask/vask.db"},
      {"backup folder", true, "backup", true, VASK_OK, VASK_ERR_ACCESS, 0, "", VASK_REFUSED_LINK,
       "Quillon/backup"},
      // Moved aside, kept under another name, and the backup goes on.
      {"backup file", true, "backup/vask.db", false, VASK_OK, VASK_OK, 0, "", 0, ""},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    vasktest::removeTree(support_.root());
    if (c.storeFirst) {
      ASSERT_NO_FATAL_FAILURE(makeStore());
      ASSERT_EQ(0, ::mkdir(support_.backupDir().c_str(), 0775));
    } else {
      ASSERT_EQ(0, ::mkdir(support_.root().c_str(), 0755));
    }
    Outside outside;
    ASSERT_NO_FATAL_FAILURE(outside.populate());
    const std::string target = c.toFolder ? outside.folder() : outside.file();
    const std::string link = below(c.link);
    std::remove(link.c_str());
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str())) << link;
    const std::vector<ItemState> before = outside.snapshot();

    // What installers do: open (the super-user's open resets owner and
    // modes), write, commit, close; back up; look at the store.
    const auto refused = [this](int kind, const char* item) {
      return kind == 0 ? vasktest::Refused{}
                       : vasktest::Refused{kind, support_.path() + "/" + item};
    };
    vaskSession* session = nullptr;
    const int opened = vaskOpenSession(&session);
    EXPECT_VASK(c.openResult, opened);
    EXPECT_EQ(refused(c.openKind, c.openItem), vasktest::lastRefused()) << "the open";
    if (opened == VASK_OK) {
      EXPECT_VASK_OK(vaskAddCollection(session, "after", "{after}"));
      EXPECT_VASK_OK(vaskSessionCommit(session));
      EXPECT_VASK_OK(vaskCloseSession(session));
    } else {
      EXPECT_EQ(nullptr, session);
    }
    session = nullptr;
    const int reopened = vaskOpenSessionNoCreate(&session);
    if (reopened == VASK_OK) vaskCloseSession(session);
    EXPECT_VASK(c.backupResult, vaskBackup());
    EXPECT_EQ(refused(c.backupKind, c.backupItem), vasktest::lastRefused()) << "the backup";
    time_t modTime = 0;
    (void)vaskGetLastModTime(&modTime);
    (void)vaskVerifyIntegrity();

    const std::vector<ItemState> after = outside.snapshot();
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(before[i], after[i]) << "item " << i << " outside the store changed";
    }
    // Nothing of the other user's reached the store's backup either (a
    // backup is only what is really there, not what a link leads to).
    struct stat folderInfo, fileInfo;
    if (::lstat(support_.backupDir().c_str(), &folderInfo) == 0 && S_ISDIR(folderInfo.st_mode) &&
        ::lstat(support_.backupPath().c_str(), &fileInfo) == 0 && S_ISREG(fileInfo.st_mode)) {
      const std::string backup = vasktest::readFileBytes(support_.backupPath());
      EXPECT_TRUE(backup.find("do not copy") == std::string::npos)
          << "the backup holds the linked file's content";
      EXPECT_TRUE(backup == vasktest::readFileBytes(support_.dbPath()))
          << "the backup is not the store";
    }
    if (HasFailure()) return;
  }
}

}  // namespace
