/*
 * Lists a folder through readdir, dropping the two dot entries.
 */
#include "support/folder_names.h"

#include <dirent.h>

#include <algorithm>

namespace vasktest {

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  // readdir promises no order, so sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vasktest
