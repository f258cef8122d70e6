#include "store/system/verbatim_path_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "store/system/checked_sync_vfs.h"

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

// The descriptor N at the start of "/proc/self/fd/N...": where the digits
// end, or null for any other name.
const char* afterHeldFolder(const char* path, int& folder) {
  constexpr const char kPrefix[] = "/proc/self/fd/";
  if (std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return nullptr;
  const char* at = path + sizeof kPrefix - 1;
  long number = 0;
  const char* digits = at;
  while (*at >= '0' && *at <= '9' && number < INT_MAX / 10) number = number * 10 + (*at++ - '0');
  if (at == digits) return nullptr;
  folder = static_cast<int>(number);
  return at;
}

// The descriptor N and the entry name of "/proc/self/fd/N/NAME"; false for
// any other name.
bool heldFolderEntry(const char* path, int& folder, const char*& name) {
  const char* at = afterHeldFolder(path, folder);
  if (at == nullptr || *at != '/' || at[1] == '\0' || std::strchr(at + 1, '/') != nullptr) {
    return false;
  }
  name = at + 1;
  return true;
}

// The descriptor N of "/proc/self/fd/N" itself (the folder SQLite opens to
// make a deletion durable); false for any other name.
bool heldFolderItself(const char* path, int& folder) {
  const char* at = afterHeldFolder(path, folder);
  return at != nullptr && *at == '\0';
}

// The default VFS's own calls, kept when they are replaced below.
using OpenCall = int (*)(const char*, int, int);
using StatCall = int (*)(const char*, struct stat*);
using NameCall = int (*)(const char*);
using AccessCall = int (*)(const char*, int);
OpenCall realOpen = nullptr;
StatCall realStat = nullptr;
StatCall realLstat = nullptr;
NameCall realUnlink = nullptr;
AccessCall realAccess = nullptr;

// Names in a held folder are reached through the folder's descriptor
// itself: the same item as through /proc, without the walk through /proc
// on every open, and where /proc is missing as well. Every other name goes
// to the system as before.
// What they open is noted as the call they replace notes it
// (checked_sync_vfs.h).
int openHeld(const char* path, int flags, int mode) {
  int folder = -1;
  const char* name = nullptr;
  int fd = -1;
  if (heldFolderEntry(path, folder, name)) {
    fd = ::openat(folder, name, flags, mode);
  } else if (heldFolderItself(path, folder)) {
    fd = ::openat(folder, ".", flags, mode);
  } else {
    return realOpen(path, flags, mode);
  }
  vaski::noteOpenedDescriptor(fd);
  return fd;
}

int statHeld(const char* path, struct stat* info) {
  int folder = -1;
  const char* name = nullptr;
  if (heldFolderEntry(path, folder, name)) return ::fstatat(folder, name, info, 0);
  return realStat(path, info);
}

int lstatHeld(const char* path, struct stat* info) {
  int folder = -1;
  const char* name = nullptr;
  if (heldFolderEntry(path, folder, name)) {
    return ::fstatat(folder, name, info, AT_SYMLINK_NOFOLLOW);
  }
  return realLstat(path, info);
}

int unlinkHeld(const char* path) {
  int folder = -1;
  const char* name = nullptr;
  if (heldFolderEntry(path, folder, name)) return ::unlinkat(folder, name, 0);
  return realUnlink(path);
}

int accessHeld(const char* path, int how) {
  int folder = -1;
  const char* name = nullptr;
  if (heldFolderEntry(path, folder, name)) return ::faccessat(folder, name, how, 0);
  return realAccess(path, how);
}

template <typename Call>
bool replaceCall(sqlite3_vfs* vfs, const char* name, Call& real, Call held) {
  if (vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr || vfs->xSetSystemCall == nullptr) {
    return false;
  }
  sqlite3_syscall_ptr found = vfs->xGetSystemCall(vfs, name);
  if (found == nullptr) return false;
  real = reinterpret_cast<Call>(found);
  return vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(held)) == SQLITE_OK;
}

// All or nothing: a VFS that reached some names through the folder and
// others through the system would not be one file system. What was there
// before (the system's calls, or a program's own) is put back on failure.
bool replaceCalls(sqlite3_vfs* vfs) {
  const bool replaced = replaceCall(vfs, "open", realOpen, openHeld) &&
                        replaceCall(vfs, "stat", realStat, statHeld) &&
                        replaceCall(vfs, "lstat", realLstat, lstatHeld) &&
                        replaceCall(vfs, "unlink", realUnlink, unlinkHeld) &&
                        replaceCall(vfs, "access", realAccess, accessHeld);
  if (replaced) return true;
  const auto restore = [vfs](const char* name, sqlite3_syscall_ptr real) {
    if (real != nullptr) vfs->xSetSystemCall(vfs, name, real);
  };
  restore("open", reinterpret_cast<sqlite3_syscall_ptr>(realOpen));
  restore("stat", reinterpret_cast<sqlite3_syscall_ptr>(realStat));
  restore("lstat", reinterpret_cast<sqlite3_syscall_ptr>(realLstat));
  restore("unlink", reinterpret_cast<sqlite3_syscall_ptr>(realUnlink));
  restore("access", reinterpret_cast<sqlite3_syscall_ptr>(realAccess));
  return false;
}

bool callsReplaced = false;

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
  if (!vaski::checkFolderSyncs(copy, real) || sqlite3_vfs_register(&copy, 0) != SQLITE_OK) {
    return nullptr;
  }
  callsReplaced = replaceCalls(real);
  return &copy;
}

}  // namespace

namespace vaski {

const char* verbatimPathVfs() {
  static sqlite3_vfs* vfs = registered();
  return vfs != nullptr ? kName : nullptr;
}

bool heldFolderNamesWork() { return verbatimPathVfs() != nullptr && callsReplaced; }

}  // namespace vaski
