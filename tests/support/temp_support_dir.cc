#include "support/temp_support_dir.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vasktest {

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}
}  // namespace

void removeTree(const std::string& path) {
  nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

TempSupportDir::TempSupportDir() {
  const char* tmp = std::getenv("TMPDIR");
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
    previous_ = old;
    hadPrevious_ = true;
  }
  setenv("VASK_SUPPORT_DIR", path_.c_str(), 1);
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
