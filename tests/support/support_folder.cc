/*
 * Makes a uniquely named folder and points VASK_SUPPORT_DIR at it; the destructor puts the
 * variable back and removes the tree. The variable belongs to the whole process, so objects whose
 * lives overlap must go in the reverse order of their making.
 */
#include "support/support_folder.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace vasktest {

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  // The result is dropped and 0 returned so that nftw goes on to the other entries when one cannot
  // be removed.
  std::remove(path);
  return 0;
}

// Makes each folder in turn (mode 0755) unless the process is the
// super-user; a folder already there is kept.
bool makeFoldersUnlessRoot(std::initializer_list<std::string> folders) {
  if (geteuid() == 0) return true;
  for (const std::string& folder : folders) {
    struct stat info;
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    // EEXIST is also given for a file or a link of that name; lstat does not follow links, so just
    // a real folder passes.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    chmod(folder.c_str(), 0755);  // whatever the umask
  }
  return true;
}

}  // namespace

void removeTree(const std::string& path) {
  // Depth-first order empties a folder before its own removal, which remove() needs.
  nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

SupportFolder::SupportFolder(const std::string& base, const char* prefix) {
  std::string folder = base;
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    folder = (tmp && *tmp) ? tmp : "/tmp";
  }
  std::vector<char> name(folder.begin(), folder.end());
  const std::string suffix = "/" + std::string(prefix) + "-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  // mkdtemp writes the final name over the six X's, so it needs a writable, terminated buffer and
  // not a string constant.
  name.push_back('\0');
  if (mkdtemp(name.data()) != nullptr) {
    path_ = name.data();
    chmod(path_.c_str(), 0755);
  }
  if (const char* old = std::getenv("VASK_SUPPORT_DIR")) {
    previous_ = old;
    hadPrevious_ = true;
  }
  setenv("VASK_SUPPORT_DIR", ok() ? path_.c_str() : "/nonexistent/vask-support", 1);
}

bool SupportFolder::prepareStoreFolder() const {
  // The parent comes first, as mkdir makes one level at a time.
  return ok() && makeFoldersUnlessRoot({root(), storeDir()});
}

bool SupportFolder::prepareBackupFolder() const {
  return ok() && makeFoldersUnlessRoot({root(), backupDir()});
}

SupportFolder::~SupportFolder() {
  if (hadPrevious_) {
    setenv("VASK_SUPPORT_DIR", previous_.c_str(), 1);
  } else {
    unsetenv("VASK_SUPPORT_DIR");
  }
  if (ok()) removeTree(path_);
}

}  // namespace vasktest
