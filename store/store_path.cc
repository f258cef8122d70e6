/*
 * Builds database paths in which links are resolved with realpath() down to the store folder's
 * parent, while the last two components stay as given so that a link there can still be noticed.
 */
#include "store/store_path.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace vaski {

bool isSymbolicLink(const std::string& path) {
  struct stat info {};
  // lstat() looks at the link itself; a path that cannot be examined, such as a missing one,
  // counts as no link.
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool resolvedStorePath(const std::string& dirPath, const std::string& fileName, std::string& out) {
  std::string folder = dirPath;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string::size_type slash = folder.rfind('/');
  // "/a/b//" gives parent "/a" and name "b"; "b" gives "." and "b"; "/b" gives "/" and "b".
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
  const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  // Both "" and "/" end up here.
  if (name.empty()) return false;
  if (name == "." || name == "..") {
    // The folder has no name of its own here: it is the one the path
    // leads to, resolved whole.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr),
                                                     &std::free);
    if (!real) return false;
    std::string resolved = real.get();
    if (resolved.back() != '/') resolved += '/';
    out = resolved + fileName;
    return true;
  }

  // Only the parent has to exist; the folder and file may still be missing.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(parent.c_str(), nullptr), &std::free);
  if (!real) return false;
  std::string resolved = real.get();
  // The root resolves to "/", which already ends in a slash.
  if (resolved.back() != '/') resolved += '/';
  out = resolved + name + "/" + fileName;
  return true;
}

}  // namespace vaski
