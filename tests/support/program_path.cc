/*
 * Walks the colon-separated folders of PATH in order and gives back the first regular file there
 * that may be executed.
 */
#include "support/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vasktest {

std::string programPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  // The `<=` lets a trailing colon count as an empty entry: for "/bin:" start reaches 5, the size,
  // and "./name" is tried.
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

}  // namespace vasktest
