#include "store/verbatim_path_vfs.h"

#include <sqlite3.h>

#include <cstring>

namespace {

constexpr const char* kName = "vask-verbatim-path";

sqlite3_vfs* base() {
  sqlite3_vfs* plain = sqlite3_vfs_find("unix");
  return plain != nullptr ? plain : sqlite3_vfs_find(nullptr);
}

int keepName(sqlite3_vfs*, const char* name, int size, char* out) {
  if (name[0] != '/') {
    sqlite3_vfs* real = base();
    return real->xFullPathname(real, name, size, out);
  }
  const size_t length = std::strlen(name);
  if (length >= static_cast<size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

// The default VFS's methods work on this copy as on the original: they
// take their settings from the structure they are given.
sqlite3_vfs* registered() {
  sqlite3_vfs* real = base();
  if (real == nullptr) return nullptr;
  static sqlite3_vfs copy = *real;
  copy.pNext = nullptr;
  copy.zName = kName;
  copy.xFullPathname = keepName;
  return sqlite3_vfs_register(&copy, 0) == SQLITE_OK ? &copy : nullptr;
}

}  // namespace

namespace vaski {

const char* verbatimPathVfs() {
  static sqlite3_vfs* vfs = registered();
  return vfs != nullptr ? kName : nullptr;
}

}  // namespace vaski
