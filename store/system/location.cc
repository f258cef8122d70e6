/*
 * Works out where the store and its backup lie, and resolves links in a given store path.
 * platformSupportFolder picks the base folder, storeRoot adds the root's name, and belowRoot
 * appends a folder and perhaps a file for the path functions built on it. Separately,
 * resolvedStorePath uses splitLastComponent to resolve what lies above the last folder while
 * keeping that folder's own name as given.
 */
#include "store/system/location.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

#include "vask/file_helpers.h"

namespace vaski {

namespace {

constexpr std::size_t kFirstFolderBuffer = 1024;

// A null `file` asks for the folder itself. `out` changes only on success, since the path is built
// aside and swapped in last.
bool belowRoot(const char* folder, const char* file, std::string& out) {
  std::string root;
  if (!storeRoot(root)) return false;
  std::string path;
  if (!vaskiPathAppend(root, folder, path)) return false;
  if (file != nullptr) {
    std::string filePath;
    if (!vaskiPathAppend(path, file, filePath)) return false;
    path.swap(filePath);
  }
  out.swap(path);
  return true;
}

// The whole path with every link resolved, with a slash at its end.
bool resolvedFolder(const std::string& path, std::string& out) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return false;
  out = real.get();
  if (out.back() != '/') out += '/';
  return true;
}

}  // namespace

int platformSupportFolder(char* buffer, std::size_t size) {
  // Read afresh each time so tests and tools can move the store; a
  // set-user-ID program gets null here and keeps the machine's folder.
  const char* folder = secure_getenv(kVaskiSupportFolderVariable);
  if (folder == nullptr || *folder == '\0') folder = kVaskiSupportFolder;
  const std::size_t length = std::strlen(folder);
  // The terminator needs a byte too: 1023 characters fit a buffer of 1024, but 1024 do not, and
  // storeRoot then tries again with 2048.
  if (buffer == nullptr || length >= size) return kFolderBufferTooSmall;
  std::memcpy(buffer, folder, length + 1);
  return kFolderFound;
}

bool storeRoot(std::string& root) {
  try {
    std::vector<char> buffer(kFirstFolderBuffer, '\0');
    int rc = platformSupportFolder(buffer.data(), buffer.size());
    while (rc == kFolderBufferTooSmall) {
      // Doubling a size above this limit would wrap around.
      if (buffer.size() > std::numeric_limits<std::size_t>::max() / 2) return false;
      buffer.resize(buffer.size() * 2, '\0');
      rc = platformSupportFolder(buffer.data(), buffer.size());
    }
    if (rc != kFolderFound) return false;
    std::string found(buffer.data());
    found += '/';
    found += kVaskiStoreRootName;
    root.swap(found);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool storeFolderPath(std::string& out) { return belowRoot(kVaskiStoreFolderName, nullptr, out); }

bool databaseFilePath(std::string& out) {
  return belowRoot(kVaskiStoreFolderName, kVaskiStoreFileName, out);
}

bool backupFolderPath(std::string& out) { return belowRoot(kVaskiBackupFolderName, nullptr, out); }

bool backupFilePath(std::string& out) {
  return belowRoot(kVaskiBackupFolderName, kVaskiStoreFileName, out);
}

// "/a/b//" gives "/a" and "b", "b" gives "." and "b", and "/" gives "/" and an empty name. Both
// outputs are set even when the result is false; resolvedStorePath reads `name` in that case.
bool splitLastComponent(const std::string& path, std::string& parent, std::string& name) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::string::size_type slash = trimmed.rfind('/');
  if (slash == std::string::npos) {
    parent = ".";
    name = trimmed;
  } else {
    parent = slash == 0 ? "/" : trimmed.substr(0, slash);
    name = trimmed.substr(slash + 1);
  }
  return !name.empty() && name != "." && name != "..";
}

bool isSymbolicLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool resolvedStorePath(const std::string& dirPath, const std::string& fileName, std::string& out) {
  std::string parent;
  std::string name;
  std::string resolved;
  if (!splitLastComponent(dirPath, parent, name)) {
    // The name is empty for "" and "/", which are turned down; a path ending in "." or ".." goes
    // on.
    if (name.empty()) return false;
    // The folder has no name of its own here: it is the one the path
    // leads to, resolved whole.
    if (!resolvedFolder(dirPath, resolved)) return false;
    out = resolved + fileName;
    return true;
  }
  // Only the parent has to exist. The last folder may be missing or be a link, and a link stays
  // unresolved in the result: with "/a" linked to "/c", "/a/b" becomes "/c/b/" plus the file name.
  if (!resolvedFolder(parent, resolved)) return false;
  out = resolved + name + "/" + fileName;
  return true;
}

}  // namespace vaski
