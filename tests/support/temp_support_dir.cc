/*
 * Builds a folder name from TMPDIR, has mkdtemp make the folder and publishes its path through
 * VASK_SUPPORT_DIR. A folder that cannot be made is recorded as a test failure and leaves path_
 * empty, which the prepare functions answer with false.
 */
#include "support/temp_support_dir.h"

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
  std::remove(path);
  return 0;
}

// Makes each folder in turn (mode 0755) unless the process is the
// super-user; a folder already there is kept.
bool makeFoldersUnlessRoot(std::initializer_list<std::string> folders) {
  // For the super-user true means that nothing was attempted, not that the folders exist.
  if (geteuid() == 0) return true;
  for (const std::string& folder : folders) {
    struct stat info;
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    // mkdir's mode is cut by the umask: under 077 the folder would start as 0700.
    chmod(folder.c_str(), 0755);  // whatever the umask
  }
  return true;
}
}  // namespace

void removeTree(const std::string& path) {
  // FTW_PHYS reports a symbolic link itself, so the link is removed and its target left alone.
  nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

TempSupportDir::TempSupportDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the template would name a folder directly below
  // "/".
  std::string base = (tmp && *tmp) ? tmp : "/tmp";
  std::vector<char> name(base.begin(), base.end());
  const std::string suffix = "/vask-test-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  path_ = name.data();
  // The folder stands for a machine-wide one: every user may look in.
  chmod(path_.c_str(), 0755);
  if (const char* old = std::getenv("VASK_SUPPORT_DIR")) {
    // Copied before setenv below, which may invalidate the pointer getenv gave. The flag tells a
    // variable set to "" from one that was not set.
    previous_ = old;
    hadPrevious_ = true;
  }
  setenv("VASK_SUPPORT_DIR", path_.c_str(), 1);
}

bool TempSupportDir::prepareStoreFolder() const {
  return !path_.empty() && makeFoldersUnlessRoot({root(), storeDir()});
}

bool TempSupportDir::prepareBackupFolder() const {
  return !path_.empty() && makeFoldersUnlessRoot({root(), backupDir()});
}

TempSupportDir::~TempSupportDir() {
  if (hadPrevious_) {
    setenv("VASK_SUPPORT_DIR", previous_.c_str(), 1);
  } else {
    unsetenv("VASK_SUPPORT_DIR");
  }
  if (!path_.empty()) removeTree(path_);
}

}  // namespace vasktest
