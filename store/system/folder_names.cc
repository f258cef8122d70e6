#include "store/system/folder_names.h"

#include <dirent.h>
#include <fcntl.h>

#include <cstring>
#include <memory>

#include "store/system/descriptor.h"
#include "store/system/identity.h"

namespace vaski {

namespace {

struct ListingCloser {
  void operator()(DIR* listing) const noexcept { ::closedir(listing); }
};

}  // namespace

bool namesStartingWith(int folder, const std::string& prefix, std::vector<std::string>& names) {
  Descriptor reopened(::openat(folder, ".", kReopenFolderFlags));
  if (!reopened.valid()) return false;
  std::unique_ptr<DIR, ListingCloser> listing(::fdopendir(reopened.get()));
  if (!listing) return false;
  reopened.release();  // closedir closes it
  while (const struct dirent* entry = ::readdir(listing.get())) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
      names.emplace_back(entry->d_name);
    }
  }
  return true;
}

}  // namespace vaski
