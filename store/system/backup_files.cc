#include "store/system/backup_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "store/system/database_header.h"
#include "store/system/folder_names.h"
#include "store/system/identity.h"
#include "store/system/random_bytes.h"
#include "store/system/whole_write.h"
#include "vask/store_layout.h"

namespace vaski {

namespace {

// An ordinary user's backups wait for each other as the super-user's do
// (backup_folder.h).
constexpr int kLockWaitMs = kVaskiBackupLockWaitMs;
constexpr int kLockPollMs = kVaskiBackupLockPollMs;
constexpr mode_t kBackupMode = 0644;
constexpr int kNameAttempts = 100;
// The most one kernel copy is asked for; the kernel may copy less.
constexpr std::int64_t kKernelCopyMax = std::int64_t{1} << 30;

}  // namespace

PendingCopy::~PendingCopy() {
  fd_.reset(-1);
  if (name_[0] != '\0') ::unlinkat(folder_, name_, 0);
}

bool PendingCopy::create() {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    unsigned long long random = 0;
    if (!randomBytes(&random, sizeof random)) return false;
    std::snprintf(name_, sizeof name_, ".%s.%016llx", kVaskiStoreFileName, random);
    fd_.reset(
        ::openat(folder_, name_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kBackupMode));
    if (fd_.valid()) return true;
    if (errno != EEXIST) break;
  }
  name_[0] = '\0';
  return false;
}

bool PendingCopy::append(const void* data, std::size_t size) {
  return writeAll(fd_.get(), data, size);
}

PendingCopy::Copied PendingCopy::copyFrom(int source, std::int64_t* offset, std::int64_t end) {
  while (*offset < end) {
    const std::size_t amount =
        static_cast<std::size_t>(std::min<std::int64_t>(end - *offset, kKernelCopyMax));
    loff_t from = *offset;
    // The copy's own file offset moves on, as append's writes move it.
    const ssize_t copied = ::copy_file_range(source, &from, fd_.get(), nullptr, amount, 0);
    if (copied < 0) {
      if (errno == EINTR) continue;
      const bool unsupported =
          errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
      return unsupported ? Copied::kUnsupported : Copied::kFailed;
    }
    // The file ends before its size: it is not the file that was sized.
    if (copied == 0) return Copied::kFailed;
    *offset += copied;
  }
  return Copied::kAll;
}

bool PendingCopy::markCommittedFile(std::int64_t cookie) {
  unsigned char header[kHeaderSize] = {};
  if (::pread(fd_.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    return false;
  }
  for (int shift = 0; shift < 4; ++shift) {
    header[kSchemaCookieOffset + 3 - shift] = static_cast<unsigned char>(cookie >> (8 * shift));
  }
  header[kWriteVersionOffset] = kRollbackJournalFormat;
  header[kReadVersionOffset] = kRollbackJournalFormat;
  return ::pwrite(fd_.get(), header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
}

bool PendingCopy::seal() {
  if (::fchmod(fd_.get(), kBackupMode) != 0 || ::fsync(fd_.get()) != 0) return false;
  // A failed close may have lost written bytes: such a copy is no backup.
  return fd_.close() == 0;
}

bool PendingCopy::install(const char* target) {
  if (::renameat(folder_, name_, folder_, target) != 0) return false;
  name_[0] = '\0';
  return ::fsync(folder_) == 0;
}

void removeLeftoverCopies(int folder) {
  const std::string prefix = std::string(".") + kVaskiStoreFileName + ".";
  std::vector<std::string> names;
  if (!namesStartingWith(folder, prefix, names)) return;
  for (const std::string& name : names) {
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode)) ::unlinkat(folder, name.c_str(), 0);
  }
}

int openUserBackupFolder(const std::string& path) { return ::open(path.c_str(), kHeldFolderFlags); }

bool lockUserBackupFolder(int folder) {
  for (int waited = 0;; waited += kLockPollMs) {
    if (::flock(folder, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= kLockWaitMs) return false;
    struct timespec pause = {0, kLockPollMs * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace vaski
