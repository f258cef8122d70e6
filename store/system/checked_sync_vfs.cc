#include "store/system/checked_sync_vfs.h"

#include <unistd.h>

#include <cstddef>
#include <mutex>

namespace {

constexpr const char* kName = "vask-checked-sync";

// The folder syncs made while a call of a checked file or VFS runs on this
// thread: none are made otherwise through the replaced call below.
struct FolderSyncs {
  bool failed = false;
};
thread_local FolderSyncs* tRunning = nullptr;

class Watching {
 public:
  Watching() : previous_(tRunning) { tRunning = &syncs; }
  ~Watching() { tRunning = previous_; }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

  // The call's own answer, or the folder sync's failure behind an answer
  // of success.
  int answer(int rc) const { return rc == SQLITE_OK && syncs.failed ? SQLITE_IOERR_DIR_FSYNC : rc; }

  FolderSyncs syncs;

 private:
  FolderSyncs* previous_;
};

using OpenDirectoryCall = int (*)(const char*, int*);
OpenDirectoryCall realOpenDirectory = nullptr;

// The descriptor the default VFS's open makes while a checked main database
// file is being opened on this thread; null otherwise.
thread_local int* tOpening = nullptr;

using OpenCall = int (*)(const char*, int, int);
OpenCall realOpen = nullptr;

// The default VFS opens a file through this call; for a checked main
// database file the last descriptor it made is the file's (it may first
// park /dev/null on a low descriptor). No descriptor is opened or closed
// here beyond the default VFS's own.
int openNoted(const char* path, int flags, int mode) {
  const int fd = realOpen(path, flags, mode);
  vaski::noteOpenedDescriptor(fd);
  return fd;
}

// The default VFS opens the folder of a file to sync it, then syncs it and,
// after a journal's creation, ignores the sync's answer. Inside a checked
// call the sync is made here and its answer kept; "cannot open" then tells
// the default VFS there is nothing left to sync. Outside one (another
// VFS's files) the call is the default one.
int openDirectoryChecked(const char* file, int* fd) {
  FolderSyncs* running = tRunning;
  if (running == nullptr) return realOpenDirectory(file, fd);
  int folder = -1;
  if (realOpenDirectory(file, &folder) != SQLITE_OK || folder < 0 || ::fsync(folder) != 0) {
    running->failed = true;
  }
  if (folder >= 0) ::close(folder);
  *fd = -1;
  return SQLITE_CANTOPEN;
}

bool replaceOpenDirectory(sqlite3_vfs* real) {
  if (real->iVersion < 3 || real->xGetSystemCall == nullptr || real->xSetSystemCall == nullptr) {
    return false;
  }
  sqlite3_syscall_ptr found = real->xGetSystemCall(real, "openDirectory");
  if (found == nullptr) return false;
  if (found == reinterpret_cast<sqlite3_syscall_ptr>(openDirectoryChecked)) return true;
  realOpenDirectory = reinterpret_cast<OpenDirectoryCall>(found);
  return real->xSetSystemCall(real, "openDirectory",
                              reinterpret_cast<sqlite3_syscall_ptr>(openDirectoryChecked)) ==
         SQLITE_OK;
}

// Once: a file's descriptor is an optimisation, so a VFS that does not let
// the call be replaced only leaves every descriptor unknown.
void replaceOpen(sqlite3_vfs* real) {
  if (realOpen != nullptr) return;
  sqlite3_syscall_ptr found = real->xGetSystemCall(real, "open");
  if (found == nullptr) return;
  realOpen = reinterpret_cast<OpenCall>(found);
  if (real->xSetSystemCall(real, "open", reinterpret_cast<sqlite3_syscall_ptr>(openNoted)) !=
      SQLITE_OK) {
    realOpen = nullptr;
  }
}

// A checked file: its own methods first, the default VFS's file after them.
struct CheckedFile {
  sqlite3_file base;
  sqlite3_file* real;
  int descriptor;  // a main database file's, as the default VFS opened it; -1 unknown
};

constexpr std::size_t kRealOffset = (sizeof(CheckedFile) + alignof(std::max_align_t) - 1) /
                                    alignof(std::max_align_t) * alignof(std::max_align_t);

sqlite3_file* realOf(sqlite3_file* file) { return reinterpret_cast<CheckedFile*>(file)->real; }
const sqlite3_io_methods* methodsOf(sqlite3_file* file) { return realOf(file)->pMethods; }

int fileClose(sqlite3_file* file) { return methodsOf(file)->xClose(realOf(file)); }
int fileRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return methodsOf(file)->xRead(realOf(file), out, amount, offset);
}
int fileWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  return methodsOf(file)->xWrite(realOf(file), data, amount, offset);
}
int fileTruncate(sqlite3_file* file, sqlite3_int64 size) {
  return methodsOf(file)->xTruncate(realOf(file), size);
}
int fileSync(sqlite3_file* file, int flags) {
  Watching watching;
  return watching.answer(methodsOf(file)->xSync(realOf(file), flags));
}
int fileSize(sqlite3_file* file, sqlite3_int64* size) {
  return methodsOf(file)->xFileSize(realOf(file), size);
}
int fileLock(sqlite3_file* file, int level) { return methodsOf(file)->xLock(realOf(file), level); }
int fileUnlock(sqlite3_file* file, int level) {
  return methodsOf(file)->xUnlock(realOf(file), level);
}
int fileCheckReserved(sqlite3_file* file, int* out) {
  return methodsOf(file)->xCheckReservedLock(realOf(file), out);
}
int fileControl(sqlite3_file* file, int op, void* arg) {
  if (op == vaski::kFileControlDescriptor) {
    const int descriptor = reinterpret_cast<CheckedFile*>(file)->descriptor;
    if (descriptor < 0) return SQLITE_NOTFOUND;
    *static_cast<int*>(arg) = descriptor;
    return SQLITE_OK;
  }
  return methodsOf(file)->xFileControl(realOf(file), op, arg);
}
int fileSectorSize(sqlite3_file* file) { return methodsOf(file)->xSectorSize(realOf(file)); }
int fileCharacteristics(sqlite3_file* file) {
  return methodsOf(file)->xDeviceCharacteristics(realOf(file));
}
int fileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return methodsOf(file)->xShmMap(realOf(file), region, size, extend, out);
}
int fileShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return methodsOf(file)->xShmLock(realOf(file), offset, n, flags);
}
void fileShmBarrier(sqlite3_file* file) { methodsOf(file)->xShmBarrier(realOf(file)); }
int fileShmUnmap(sqlite3_file* file, int remove) {
  return methodsOf(file)->xShmUnmap(realOf(file), remove);
}
int fileFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return methodsOf(file)->xFetch(realOf(file), offset, amount, out);
}
int fileUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return methodsOf(file)->xUnfetch(realOf(file), offset, page);
}

// One table for each version of the default VFS's methods: a checked file
// offers what its file offers, no more.
constexpr sqlite3_io_methods methodsOfVersion(int version) {
  return {version,
          fileClose,
          fileRead,
          fileWrite,
          fileTruncate,
          fileSync,
          fileSize,
          fileLock,
          fileUnlock,
          fileCheckReserved,
          fileControl,
          fileSectorSize,
          fileCharacteristics,
          version >= 2 ? fileShmMap : nullptr,
          version >= 2 ? fileShmLock : nullptr,
          version >= 2 ? fileShmBarrier : nullptr,
          version >= 2 ? fileShmUnmap : nullptr,
          version >= 3 ? fileFetch : nullptr,
          version >= 3 ? fileUnfetch : nullptr};
}
const sqlite3_io_methods kMethods[] = {methodsOfVersion(1), methodsOfVersion(2),
                                       methodsOfVersion(3)};

// The default VFS, as the copy that is being checked was made of it.
sqlite3_vfs* gReal = nullptr;

int checkedOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* checked = reinterpret_cast<CheckedFile*>(file);
  checked->base.pMethods = nullptr;
  checked->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  checked->real->pMethods = nullptr;
  checked->descriptor = -1;
  int opened = -1;
  int* const previous = tOpening;
  tOpening = (flags & SQLITE_OPEN_MAIN_DB) != 0 ? &opened : nullptr;
  const int rc = gReal->xOpen(vfs, name, checked->real, flags, outFlags);
  tOpening = previous;
  // A descriptor the default VFS reused from a closed connection of the
  // same file was not opened here: it stays unknown.
  if (rc == SQLITE_OK) checked->descriptor = opened;
  const sqlite3_io_methods* methods = checked->real->pMethods;
  if (methods != nullptr) {
    const int version = methods->iVersion < 1 ? 1 : (methods->iVersion > 3 ? 3 : methods->iVersion);
    checked->base.pMethods = &kMethods[version - 1];
  }
  return rc;
}

int checkedDelete(sqlite3_vfs* vfs, const char* name, int syncFolder) {
  Watching watching;
  return watching.answer(gReal->xDelete(vfs, name, syncFolder));
}

sqlite3_vfs* registered() {
  sqlite3_vfs* real = sqlite3_vfs_find("unix");
  if (real == nullptr) real = sqlite3_vfs_find(nullptr);
  if (real == nullptr) return nullptr;
  static sqlite3_vfs copy = *real;
  copy.pNext = nullptr;
  copy.zName = kName;
  if (!vaski::checkFolderSyncs(copy, real) || sqlite3_vfs_register(&copy, 0) != SQLITE_OK) {
    return nullptr;
  }
  return &copy;
}

}  // namespace

namespace vaski {

bool checkFolderSyncs(sqlite3_vfs& copy, sqlite3_vfs* real) {
  static std::mutex settingUp;
  const std::lock_guard<std::mutex> held(settingUp);
  // One default VFS serves every copy: the files' methods find it here.
  if (gReal != nullptr && gReal != real) return false;
  if (!replaceOpenDirectory(real)) return false;
  replaceOpen(real);
  gReal = real;
  copy.szOsFile = static_cast<int>(kRealOffset) + real->szOsFile;
  copy.xOpen = checkedOpen;
  copy.xDelete = checkedDelete;
  return true;
}

void noteOpenedDescriptor(int fd) {
  if (tOpening != nullptr && fd >= 0) *tOpening = fd;
}

const char* checkedSyncVfs() {
  static sqlite3_vfs* vfs = registered();
  return vfs != nullptr ? kName : nullptr;
}

}  // namespace vaski
