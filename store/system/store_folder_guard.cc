#include "store/system/store_folder_guard.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "store/system/backup_folder.h"
#include "store/system/checked_sync_vfs.h"
#include "store/system/database_header.h"
#include "store/system/folder_chain.h"
#include "store/system/folder_names.h"
#include "store/system/identity.h"
#include "store/system/last_refusal.h"
#include "store/system/location.h"
#include "store/system/random_bytes.h"
#include "store/system/schema_objects.h"
#include "store/system/sqlite_handles.h"
#include "store/system/store_access.h"
#include "store/system/verbatim_path_vfs.h"
#include "store/system/whole_write.h"
#include "vask/error_map.h"
#include "vask/file_helpers.h"
#include "vask/store_layout.h"
#include "vask/vask.h"

namespace vaski {

namespace {

// Whatever SQLite may open or replay beside the database file.
constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};
constexpr const char* kCollation = "vask_store_folder";

// The folder's last component is the store root's "Quillon", as walked.
bool belowStoreRoot(const std::string& parentPath) {
  const std::string::size_type slash = parentPath.rfind('/');
  return slash != std::string::npos &&
         parentPath.compare(slash + 1, std::string::npos, kVaskiStoreRootName) == 0;
}

// The backup folder beside the store is the library's too: others may
// still make entries in it but no longer rename or remove the super-user's.
void stickBackupFolder(int storeRoot) {
  struct stat info;
  if (::fstatat(storeRoot, kVaskiBackupFolderName, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(info.st_mode) || info.st_uid != kSuperUser || (info.st_mode & S_ISVTX) != 0) {
    return;
  }
  Descriptor folder(::openat(storeRoot, kVaskiBackupFolderName, kWalkFolderFlags));
  if (folder.valid() && ::fstat(folder.get(), &info) == 0 && info.st_uid == kSuperUser) {
    (void)!::fchmod(folder.get(), (info.st_mode & 07777) | S_ISVTX);
  }
}

// Something SQLite would open or replay: absent, or a regular file of the
// super-user's with one link. Only looked at, never opened: a pipe would
// block the open.
int examineCompanion(int folder, const std::string& folderPath, const std::string& name) {
  struct stat info;
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? VASK_OK : systemFailure(errno);
  }
  // Removed between the look-up and the look (a journal at its commit).
  if (info.st_nlink == 0) return VASK_OK;
  int kind = 0;
  if (S_ISLNK(info.st_mode)) {
    kind = VASK_REFUSED_LINK;
  } else if (!S_ISREG(info.st_mode)) {
    kind = VASK_REFUSED_NOT_REGULAR;
  } else if (info.st_uid != kSuperUser) {
    kind = VASK_REFUSED_OWNER;
  } else if (info.st_nlink > 1) {
    kind = VASK_REFUSED_HARD_LINKS;
  }
  if (kind == 0) return VASK_OK;
  noteRefusal(kind, folderPath, name.c_str(), info.st_uid);
  return VASK_ERR_ACCESS;
}

int compareBytes(void*, int leftSize, const void* left, int rightSize, const void* right) {
  const int common = leftSize < rightSize ? leftSize : rightSize;
  const int order = std::memcmp(left, right, static_cast<size_t>(common));
  if (order != 0) return order;
  return leftSize < rightSize ? -1 : (leftSize > rightSize ? 1 : 0);
}

void closeHeld(void* held) { delete static_cast<Descriptor*>(held); }

constexpr const char* kAdoptedPrefix = ".vask.db.adopt-";

// The page size a header names; 0 when it names none SQLite writes.
std::size_t pageSizeOf(const unsigned char* header) {
  const std::size_t named =
      (static_cast<std::size_t>(header[kPageSizeOffset]) << 8) | header[kPageSizeOffset + 1];
  const std::size_t size = named == 1 ? 65536 : named;
  return size >= 512 && size <= 65536 && (size & (size - 1)) == 0 ? size : 0;
}

// What a file read as an image may be: empty, or a database that asks
// for a rollback journal. Looked at through SQLite's own handle of it,
// before SQLite reads anything: a header that asks for a WAL would make
// SQLite look for one, and make it. VASK_OK; VASK_ERR_ACCESS (recorded)
// for a WAL's header; VASK_ERR_IO for anything that is no database.
int checkHeader(sqlite3_file* file, sqlite3_int64 size, const std::string& folder,
                const std::string& name, unsigned char* header, std::size_t* pageSize) {
  *pageSize = 4096;
  if (size == 0) return VASK_OK;
  if (size < static_cast<sqlite3_int64>(kHeaderSize) ||
      file->pMethods->xRead(file, header, kHeaderSize, 0) != SQLITE_OK ||
      std::memcmp(header, kHeaderMagic, sizeof kHeaderMagic) != 0) {
    return VASK_ERR_IO;
  }
  const unsigned char write = header[kWriteVersionOffset];
  const unsigned char read = header[kReadVersionOffset];
  if (write == kWalFormat || read == kWalFormat) {
    noteRefusal(VASK_REFUSED_JOURNAL_MODE, folder, name.c_str(), 0);
    return VASK_ERR_ACCESS;
  }
  *pageSize = pageSizeOf(header);
  if (write != kRollbackJournalFormat || read != kRollbackJournalFormat || *pageSize == 0)
    return VASK_ERR_IO;
  return VASK_OK;
}

// SQLite's own handle of a connection's file, and its size.
sqlite3_file* fileOf(sqlite3* db, sqlite3_int64* size) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr ||
      file->pMethods->xFileSize(file, size) != SQLITE_OK) {
    return nullptr;
  }
  return file;
}

// Under the lock no other adoption is under way: a copy left in the folder
// is one an interrupted adoption never put in place.
void removeAdoptionLeftovers(int folder) {
  std::vector<std::string> names;
  if (!namesStartingWith(folder, kAdoptedPrefix, names)) return;
  for (const std::string& name : names) {
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == kSuperUser) {
      ::unlinkat(folder, name.c_str(), 0);
    }
  }
}

int openImage(const std::string& uri, const char* vfs, Connection& db) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, vfs);
  db.reset(raw);
  return rc == SQLITE_OK && db ? VASK_OK : vaskiSQLiteErrorMap(rc);
}

// The copy an adoption makes, removed on every way out unless it was put
// in the file's place.
class AdoptedCopy {
 public:
  explicit AdoptedCopy(int folder) : folder_(folder) {}
  ~AdoptedCopy() {
    fd_.reset(-1);
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }
  AdoptedCopy(const AdoptedCopy&) = delete;
  AdoptedCopy& operator=(const AdoptedCopy&) = delete;

  // A fresh file of the super-user's, under a name nobody can guess.
  int create() {
    for (int attempt = 0; attempt < 16; ++attempt) {
      unsigned long long random = 0;
      if (!randomBytes(&random, sizeof random)) break;
      char name[48];
      std::snprintf(name, sizeof name, "%s%016llx", kAdoptedPrefix, random);
      fd_.reset(::openat(folder_, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd_.valid()) {
        name_ = name;
        return VASK_OK;
      }
      if (errno != EEXIST) return systemFailure(errno);
    }
    return VASK_ERR_IO;
  }

  bool write(const unsigned char* data, std::size_t size) {
    return writeAll(fd_.get(), data, size);
  }

  // The store's owner and mode, synced; a failed close may have lost bytes.
  bool finish() {
    return ::fchown(fd_.get(), kStoreOwner, kStoreGroup) == 0 &&
           ::fchmod(fd_.get(), kStoreFileMode) == 0 && ::fsync(fd_.get()) == 0 && fd_.close() == 0;
  }

  const std::string& name() const { return name_; }

  bool placeAt(const std::string& target) {
    if (::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0) return false;
    name_.clear();
    return true;
  }

 private:
  int folder_;
  Descriptor fd_{-1};
  std::string name_;
};

}  // namespace

std::string imageUri(const std::string& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string uri = "file:";
  for (const char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || c == '/' || c == '.' || c == '-' || c == '_';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xf];
    }
  }
  return uri + "?immutable=1";
}

bool StoreFolderGuard::applies() { return ::geteuid() == kSuperUser; }

int StoreFolderGuard::open(const std::string& dirPath, const std::string& fileName,
                           const GuardOptions& options) {
  clearRefusal();
  try {
    // The file's own folder: a name with folders in it is walked too.
    std::string filePath;
    if (!vaskiPathAppend(dirPath, fileName, filePath)) {
      return dirPath.size() + fileName.size() > kMaxAppendLength ? VASK_ERR_INVALID_ARG
                                                                 : VASK_ERR_NO_MEMORY;
    }
    std::string folderPath;
    if (!splitLastComponent(filePath, folderPath, fileName_)) return VASK_ERR_ACCESS;
    if (filePath.back() == '/') return VASK_ERR_FAILED;  // names a folder, not a file
    mayChange_ = options.mayChange;

    ChainRepairs repairs;
    repairs.create = options.mayChange;
    repairs.stickyStoreRoot = options.mayChange;
    repairs.lastMode = options.mayChange ? options.resetMode : 0;
    FolderChain chain;
    int rc = chain.open(folderPath, repairs);
    // A file where a folder should be: no store, and no folder can be made.
    if (rc == VASK_ERR_FAILED) rc = options.mayChange ? VASK_ERR_IO : VASK_ERR_NOT_FOUND;
    if (rc != VASK_OK) return rc;
    if (options.mayChange && belowStoreRoot(chain.parentPath())) stickBackupFolder(chain.parent());
    held_ = chain.info();
    folderPath_ = chain.path();
    folder_.reset(chain.held().release());
    folderNumber_ = folder_.get();

    rc = examineFolder(options);
    if (rc == VASK_OK) rc = choosePath();
    if (rc == VASK_OK && mustAdmit_ && mayChange_) rc = adopt(options.schemas);
    if (rc == VASK_OK && mustAdmit_) {
      image_ = true;
      path_ = imageUri(path_);
    }
    if (rc != VASK_OK) folder_.reset(-1);
    return rc;
  } catch (const std::bad_alloc&) {
    return VASK_ERR_NO_MEMORY;
  }
}

int StoreFolderGuard::examineFolder(const GuardOptions& options) {
  const int folder = folder_.get();
  const struct stat& info = held_;
  const bool folderAsSet = info.st_gid == kStoreGroup && (info.st_mode & 07777) == kStoreFolderMode;
  // A backup is read as an image: nothing beside it is opened or replayed.
  for (const char* suffix : kCompanions) {
    if (options.ownFileOnly) break;
    const int rc = examineCompanion(folder, folderPath_, fileName_ + suffix);
    if (rc != VASK_OK) return rc;
  }
  struct stat file;
  if (::fstatat(folder, fileName_.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return systemFailure(errno);
    return options.mayChange ? VASK_OK : VASK_ERR_NOT_FOUND;
  }
  if (S_ISLNK(file.st_mode)) {
    noteRefusal(VASK_REFUSED_LINK, folderPath_, fileName_.c_str(), 0);
    return VASK_ERR_ACCESS;
  }
  if (!S_ISREG(file.st_mode)) return VASK_ERR_FAILED;
  // A second name may stand in a folder of another user's, who can change
  // or remove it there.
  if (file.st_nlink > 1 && mendRestoreLink(file) != VASK_OK) {
    noteRefusal(VASK_REFUSED_HARD_LINKS, folderPath_, fileName_.c_str(), 0);
    return VASK_ERR_ACCESS;
  }
  if (file.st_uid != kSuperUser) {
    // In a folder others may write, anyone may have put it there.
    const bool shared = (info.st_mode & 022) != 0;
    if (shared || options.ownFileOnly) {
      noteRefusal(VASK_REFUSED_OWNER, folderPath_, fileName_.c_str(), file.st_uid);
      return VASK_ERR_ACCESS;
    }
    mustAdmit_ = true;
  }
  if (options.ownFileOnly) mustAdmit_ = true;
  file_ = file;
  // Only the super-user can change either of them now, so what was seen
  // still holds after the open.
  accessAsSet_ = !mustAdmit_ && folderAsSet && file.st_uid == kSuperUser &&
                 file.st_gid == kStoreGroup && (file.st_mode & 07777) == kStoreFileMode;
  return VASK_OK;
}

int StoreFolderGuard::mendRestoreLink(struct stat& file) {
  // A restore of an older build linked the store file to a pending name in
  // this folder before it replaced it; killed in between, it left the
  // store with that second name. Only a write open in a folder nobody else
  // can change removes it, and only when it is this very file.
  if (!mayChange_ || (held_.st_mode & 022) != 0 || file.st_nlink != 2) return VASK_ERR_ACCESS;
  std::vector<std::string> names;
  if (!namesStartingWith(folder_.get(), kVaskiRestorePendingPrefix, names)) return VASK_ERR_ACCESS;
  for (const std::string& name : names) {
    struct stat other;
    if (::fstatat(folder_.get(), name.c_str(), &other, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(other.st_mode) || !sameItem(other, file) ||
        ::unlinkat(folder_.get(), name.c_str(), 0) != 0) {
      continue;
    }
    if (::fsync(folder_.get()) != 0) return VASK_ERR_IO;
    if (::fstatat(folder_.get(), fileName_.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
      return VASK_ERR_ACCESS;
    }
    return file.st_nlink == 1 ? VASK_OK : VASK_ERR_ACCESS;
  }
  return VASK_ERR_ACCESS;
}

std::string StoreFolderGuard::pathOf(const std::string& name) const {
  if (vfs_ != nullptr) return "/proc/self/fd/" + std::to_string(folderNumber_) + "/" + name;
  return folderPath_ == "/" ? "/" + name : folderPath_ + "/" + name;
}

int StoreFolderGuard::adopt(const char*** schemas) {
  const int folder = folder_.get();
  // A journal beside another user's file is not the super-user's to
  // replay, and the copy would leave it behind.
  for (const char* suffix : {"-journal", "-wal"}) {
    const std::string name = fileName_ + suffix;
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        (info.st_size > 0 || std::strcmp(suffix, "-wal") == 0)) {
      noteRefusal(VASK_REFUSED_HOT_JOURNAL, folderPath_, name.c_str(), info.st_uid);
      return VASK_ERR_ACCESS;
    }
  }
  // Two openers adopting at once would each put a copy in place, the later
  // one over the store the first already writes.
  BackupLock lock;
  int rc = lock.take(folder, folderPath_);
  if (rc != VASK_OK) return rc;
  removeAdoptionLeftovers(folder);
  struct stat now;
  if (::fstatat(folder, fileName_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return systemFailure(errno);
  }
  if (!sameItem(now, file_)) {
    // Adopted by another opener meanwhile: only the super-user can put a
    // file here now, and it must be one the open would take.
    if (!S_ISREG(now.st_mode) || now.st_uid != kSuperUser || now.st_nlink != 1) {
      return VASK_ERR_BUSY;
    }
    file_ = now;
    mustAdmit_ = false;
    return VASK_OK;
  }

  Connection source;
  rc = openImage(imageUri(path_), vfs(), source);
  if (rc != VASK_OK) return rc;
  sqlite3_int64 size = 0;
  sqlite3_file* file = fileOf(source.get(), &size);
  if (file == nullptr) return VASK_ERR_IO;
  unsigned char header[kHeaderSize] = {};
  std::size_t pageSize = 0;
  rc = checkHeader(file, size, folderPath_, fileName_, header, &pageSize);
  if (rc != VASK_OK) return rc;
  AdoptedCopy copy(folder);
  rc = copy.create();
  if (rc != VASK_OK) return rc;
  std::vector<unsigned char> page(pageSize);
  for (sqlite3_int64 offset = 0; offset < size; offset += static_cast<sqlite3_int64>(pageSize)) {
    const sqlite3_int64 left = size - offset;
    const int length = static_cast<int>(
        left < static_cast<sqlite3_int64>(pageSize) ? left : static_cast<sqlite3_int64>(pageSize));
    if (file->pMethods->xRead(file, page.data(), length, offset) != SQLITE_OK ||
        !copy.write(page.data(), static_cast<std::size_t>(length))) {
      return VASK_ERR_IO;
    }
  }
  source.reset();

  // Judged on the copy, which nobody else can reach: what the owner writes
  // into their file from now on is no longer read.
  Connection image;
  rc = openImage(imageUri(pathOf(copy.name())), vfs(), image);
  if (rc != VASK_OK) return rc;
  if (size > 0) {
    sqlite3_int64 copied = 0;
    sqlite3_file* made = fileOf(image.get(), &copied);
    if (made == nullptr || copied != size) return VASK_ERR_IO;
    rc = checkHeader(made, copied, folderPath_, fileName_, header, &pageSize);
    if (rc != VASK_OK) return rc;
  }
  rc = holdsOnlySchemaObjects(image.get(), schemas);
  image.reset();
  if (rc == VASK_ERR_ACCESS) noteRefusal(VASK_REFUSED_SCHEMA, folderPath_, fileName_.c_str(), 0);
  if (rc != VASK_OK) return rc;
  if (!copy.finish() || !copy.placeAt(fileName_) || ::fsync(folder) != 0) return VASK_ERR_IO;
  if (::fstatat(folder, fileName_.c_str(), &file_, AT_SYMLINK_NOFOLLOW) != 0) {
    return systemFailure(errno);
  }
  mustAdmit_ = false;
  accessAsSet_ = held_.st_gid == kStoreGroup && (held_.st_mode & 07777) == kStoreFolderMode;
  return VASK_OK;
}

int StoreFolderGuard::openFlags() const { return image_ ? SQLITE_OPEN_URI : 0; }

const char* StoreFolderGuard::vfs() const { return vfs_ != nullptr ? vfs_ : checkedSyncVfs(); }

int StoreFolderGuard::choosePath() {
  const std::string procFolder = "/proc/self/fd/" + std::to_string(folder_.get());
  struct stat seen;
  const char* verbatim = verbatimPathVfs();
  if (verbatim != nullptr && (heldFolderNamesWork() ||
                              (::stat(procFolder.c_str(), &seen) == 0 && sameItem(held_, seen)))) {
    vfs_ = verbatim;
    path_ = pathOf(fileName_);
    return VASK_OK;
  }
  // Else the walked path: every folder on it is the super-user's
  // and closed to others (or sticky, holding the super-user's folder), so
  // nobody else can make it lead elsewhere.
  if (::lstat(folderPath_.c_str(), &seen) != 0) return systemFailure(errno);
  if (!sameItem(held_, seen)) return VASK_ERR_ACCESS;
  vfs_ = nullptr;
  path_ = pathOf(fileName_);
  return VASK_OK;
}

int StoreFolderGuard::handTo(sqlite3* db) {
  if (!folder_.valid()) return VASK_OK;
  // A collation nobody uses carries the descriptor: SQLite destroys it
  // only after the connection's files are closed, also for a connection
  // whose close had to wait for its statements.
  Descriptor* held = new (std::nothrow) Descriptor(-1);
  if (held == nullptr) return VASK_ERR_NO_MEMORY;
  const int rc =
      sqlite3_create_collation_v2(db, kCollation, SQLITE_UTF8, held, compareBytes, closeHeld);
  if (rc != SQLITE_OK) {
    // Unlike its other interfaces, SQLite does not destroy it on failure.
    delete held;
    return vaskiSQLiteErrorMap(rc);
  }
  held->reset(folder_.release());
  return VASK_OK;
}

int StoreFolderGuard::admit(sqlite3* db, const char*** schemas) {
  if (!mustAdmit_) return VASK_OK;
  sqlite3_int64 size = 0;
  sqlite3_file* file = fileOf(db, &size);
  if (file == nullptr) return VASK_ERR_IO;
  unsigned char header[kHeaderSize] = {};
  std::size_t pageSize = 0;
  int rc = checkHeader(file, size, folderPath_, fileName_, header, &pageSize);
  if (rc != VASK_OK) return rc;
  rc = holdsOnlySchemaObjects(db, schemas);
  if (rc == VASK_ERR_ACCESS) noteRefusal(VASK_REFUSED_SCHEMA, folderPath_, fileName_.c_str(), 0);
  return rc;
}

}  // namespace vaski
