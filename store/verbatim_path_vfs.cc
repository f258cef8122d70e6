#include "store/verbatim_path_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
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

// The descriptor N and the entry name of "/proc/self/fd/N/NAME"; false for
// any other name.
bool heldFolderEntry(const char* path, int& folder, const char*& name) {
  constexpr const char kPrefix[] = "/proc/self/fd/";
  if (std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* at = path + sizeof kPrefix - 1;
  long number = 0;
  const char* digits = at;
  while (*at >= '0' && *at <= '9' && number < INT_MAX / 10) number = number * 10 + (*at++ - '0');
  if (at == digits || *at != '/' || at[1] == '\0' || std::strchr(at + 1, '/') != nullptr) {
    return false;
  }
  folder = static_cast<int>(number);
  name = at + 1;
  return true;
}

// What the default VFS answers for a journal or WAL file, looked up through
// the folder's descriptor itself instead of through /proc: the same item,
// without the walk through /proc on every transaction.
int accessInFolder(sqlite3_vfs* vfs, const char* path, int flags, int* result) {
  int folder = -1;
  const char* name = nullptr;
  const bool known = flags == SQLITE_ACCESS_EXISTS || flags == SQLITE_ACCESS_READWRITE;
  if (!known || !heldFolderEntry(path, folder, name)) {
    sqlite3_vfs* real = base();
    return real->xAccess(vfs, path, flags, result);
  }
  if (flags == SQLITE_ACCESS_EXISTS) {
    struct stat info;
    *result =
        ::fstatat(folder, name, &info, 0) == 0 && (!S_ISREG(info.st_mode) || info.st_size > 0);
  } else {
    *result = ::faccessat(folder, name, W_OK | R_OK, 0) == 0;
  }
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
  copy.xAccess = accessInFolder;
  return sqlite3_vfs_register(&copy, 0) == SQLITE_OK ? &copy : nullptr;
}

}  // namespace

namespace vaski {

const char* verbatimPathVfs() {
  static sqlite3_vfs* vfs = registered();
  return vfs != nullptr ? kName : nullptr;
}

}  // namespace vaski
