// Preloaded into a unit of work (LD_PRELOAD): records every file-system
// call that changes what is under VASK_CRASH_ROOT (owner and mode changes
// included), with the bytes written (a copy_file_range as the write of the
// bytes it copied),
// into the trace file VASK_CRASH_TRACE, then makes the call. The calls go
// to the kernel directly, so nothing here depends on the C library's own
// entry points. An unlink of "/vask-crash-mark/LABEL" is not made: it puts
// the mark LABEL in the trace (a unit's call returned). VASK_CRASH_FAIL_SYNC
// makes one sync fail (failsNow).
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reliability/crash_trace.h"

namespace {

using vasktest::Op;

// The environment is read once and the pointer kept. With the variable unset this stays null,
// underRoot is false for every path, and file-system calls pass through unrecorded; marks do not
// depend on it.
const char* rootPrefix() {
  static const char* root = std::getenv("VASK_CRASH_ROOT");
  return root;
}

int traceFd() {
  // -2 means not tried yet, -1 means no trace. A failed open also leaves -1, so it is not tried
  // again and record() returns early from then on.
  static int fd = -2;
  if (fd == -2) {
    const char* path = std::getenv("VASK_CRASH_TRACE");
    // There is no O_CREAT, so the trace file must exist before the unit starts. O_APPEND puts each
    // record at the current end even when several processes write to the file.
    fd = path == nullptr ? -1
                         : static_cast<int>(syscall(SYS_openat, AT_FDCWD, path,
                                                    O_WRONLY | O_APPEND | O_CLOEXEC, 0));
  }
  return fd;
}

void rawWriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // The kernel may take fewer bytes than asked, so the loop goes on from where it stopped.
    const long n = syscall(SYS_write, fd, bytes, size);
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool underRoot(const std::string& path) {
  const char* root = rootPrefix();
  if (root == nullptr) return false;
  const std::size_t length = std::strlen(root);
  // The character after the prefix must be a slash: with root /tmp/a, /tmp/a and /tmp/a/x match
  // but /tmp/ab does not. For the same reason the root must be given without a trailing slash.
  return path.compare(0, length, root) == 0 && (path.size() == length || path[length] == '/');
}

std::string linkTarget(const std::string& link) {
  char buffer[4096];
  const long n = syscall(SYS_readlinkat, AT_FDCWD, link.c_str(), buffer, sizeof buffer);
  // readlinkat does not end the text with a NUL, so the length comes from its result. A failure
  // gives an empty string.
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// This is the kernel's own resolved name for the open file, so a root reached through a symbolic
// link would not match it.
std::string fdPath(int fd) { return linkTarget("/proc/self/fd/" + std::to_string(fd)); }

// The absolute path a (dirfd, name) pair names, its folder resolved
// (/proc/self/fd/N/NAME included); the last component is kept as written.
std::string pathAt(int dirfd, const char* name) {
  if (name == nullptr) return std::string();
  std::string path = name;
  // 14 is the length of the prefix. For /proc/self/fd/7/x the next slash is at 15, so the link
  // /proc/self/fd/7 is resolved and /x appended; with no further slash the descriptor's own target
  // is the answer.
  if (path.compare(0, 14, "/proc/self/fd/") == 0) {
    const std::size_t slash = path.find('/', 14);
    if (slash == std::string::npos) return linkTarget(path);
    return linkTarget(path.substr(0, slash)) + path.substr(slash);
  }
  if (!path.empty() && path[0] == '/') return path;
  std::string base;
  if (dirfd == AT_FDCWD) {
    char cwd[4096];
    if (syscall(SYS_getcwd, cwd, sizeof cwd) <= 0) return std::string();
    base = cwd;
  } else {
    base = fdPath(dirfd);
  }
  // The parts are only joined: a ".." or "." in the name stays in the recorded path.
  return base + "/" + path;
}

// 0 stands for an inode that could not be read; records made from names alone carry 0 as well.
std::uint64_t inodeOf(int fd) {
  struct stat info;
  return syscall(SYS_fstat, fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

void record(Op op, const std::string& path, const std::string& other, std::uint64_t inode,
            std::int64_t offset, const void* data, std::uint64_t size) {
  const int fd = traceFd();
  if (fd < 0) return;
  vasktest::RecordHeader header{};
  header.op = static_cast<std::uint32_t>(op);
  header.pathSize = static_cast<std::uint32_t>(path.size());
  header.otherSize = static_cast<std::uint32_t>(other.size());
  header.inode = inode;
  header.offset = offset;
  // A call without data leaves dataSize at 0, so the header always matches the bytes that follow
  // it.
  header.dataSize = data != nullptr ? size : 0;
  // Header, path, other path and data are gathered into one buffer and handed over in one write,
  // so that with O_APPEND another process's record does not land between the parts. The sizes in
  // the header are what separates them.
  std::string all(reinterpret_cast<const char*>(&header), sizeof header);
  all += path;
  all += other;
  if (data != nullptr) all.append(static_cast<const char*>(data), size);
  rawWriteAll(fd, all.data(), all.size());
}

// Turns a result from kernel() back into the C library's form: -2 becomes errno 2 and a return of
// -1. Called last, so the system calls made for the record cannot change the errno the caller
// sees. An int is wide enough for byte counts, since Linux moves at most 0x7ffff000 bytes per
// call.
int saveErrno(long rc) {
  if (rc < 0) {
    errno = static_cast<int>(-rc);
    return -1;
  }
  return static_cast<int>(rc);
}

// syscall() reports failure as -1 and errno. Folding both into one negative number at once keeps
// the error while the recording makes further system calls.
long kernel(long rc) { return rc == -1 ? -errno : rc; }

int openAt(int dirfd, const char* name, int flags, mode_t mode) {
  const std::string path = pathAt(dirfd, name);
  const bool watched = underRoot(path);
  // Stays true unless O_CREAT is given and the name is not found, so an ordinary open is not taken
  // for a creation.
  bool existed = true;
  if (watched && (flags & O_CREAT) != 0) {
    struct stat info;
    // This has to be asked before the open, after which the name exists either way.
    existed = syscall(SYS_newfstatat, dirfd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
  }
  const long fd = kernel(syscall(SYS_openat, dirfd, name, flags, mode));
  if (fd >= 0 && watched) {
    const std::string opened = fdPath(static_cast<int>(fd));
    const std::uint64_t inode = inodeOf(static_cast<int>(fd));
    if (!existed) record(Op::kCreate, opened, "", inode, 0, nullptr, 0);
    // A file just created is empty already, so O_CREAT with O_TRUNC gives kCreate for a new file
    // and kTruncate, to length 0, for an old one.
    if ((flags & O_TRUNC) != 0 && existed) record(Op::kTruncate, opened, "", inode, 0, nullptr, 0);
  }
  return saveErrno(fd);
}

mode_t modeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

void recordWrite(int fd, std::int64_t offset, const void* data, long written) {
  // Failed and empty writes change no bytes and leave no record. A short write is recorded at its
  // real length: 1000 of 4096 bytes asked gives a record of 1000.
  if (written <= 0) return;
  const std::string path = fdPath(fd);
  if (!underRoot(path)) return;
  record(Op::kWrite, path, "", inodeOf(fd), offset, data, static_cast<std::uint64_t>(written));
}

void recordSync(int fd) {
  const std::string path = fdPath(fd);
  if (underRoot(path)) record(Op::kSync, path, "", inodeOf(fd), 0, nullptr, 0);
}

// With VASK_CRASH_FAIL_SYNC=K the K-th sync (from 0) of an item under the
// root fails with EIO, as a disk that lost the pages makes it fail, and
// reaches neither the disk nor the trace but as the mark "sync-failed".
bool failsNow(int fd) {
  static const char* chosen = std::getenv("VASK_CRASH_FAIL_SYNC");
  static long syncs = 0;
  // Syncs outside the root return here before the counter moves, so K counts only items under the
  // root.
  if (chosen == nullptr || !underRoot(fdPath(fd))) return false;
  // With K=2 the calls see 0, 1, 2 and the third one fails. The counter moves on past K, so later
  // syncs go through again.
  if (syncs++ != std::strtol(chosen, nullptr, 10)) return false;
  record(Op::kMark, "sync-failed", fdPath(fd), 0, 0, nullptr, 0);
  // Set after record(), whose own system calls could overwrite it.
  errno = EIO;
  return true;
}

void recordNames(Op op, const std::string& from, const std::string& to) {
  // One side under the root is enough, so a move into or out of it is recorded too, with both
  // paths.
  if (underRoot(from) || underRoot(to)) record(op, from, to, 0, 0, nullptr, 0);
}

}  // namespace

extern "C" {

int open(const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openAt(AT_FDCWD, name, flags, mode);
}

// Programs built for 64-bit file offsets call the names ending in 64, so both spellings must be
// caught; all of them end in openAt.
int open64(const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openAt(AT_FDCWD, name, flags, mode);
}

int openat(int dirfd, const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openAt(dirfd, name, flags, mode);
}

int openat64(int dirfd, const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openAt(dirfd, name, flags, mode);
}

// The C library's fortified headers call these forms when open is used without a mode, hence the
// 0.
int __open_2(const char* name, int flags) { return openAt(AT_FDCWD, name, flags, 0); }
int __open64_2(const char* name, int flags) { return openAt(AT_FDCWD, name, flags, 0); }
int __openat_2(int dirfd, const char* name, int flags) { return openAt(dirfd, name, flags, 0); }
int __openat64_2(int dirfd, const char* name, int flags) { return openAt(dirfd, name, flags, 0); }

ssize_t write(int fd, const void* data, size_t size) {
  // Asked before the write, which moves the position. A pipe or socket has no position: lseek
  // fails and the write goes unrecorded.
  const long offset = syscall(SYS_lseek, fd, 0, SEEK_CUR);
  const long written = kernel(syscall(SYS_write, fd, data, size));
  if (offset >= 0) recordWrite(fd, offset, data, written);
  return saveErrno(written);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  const long written = kernel(syscall(SYS_pwrite64, fd, data, size, offset));
  // The position of the descriptor plays no part here; the caller's offset goes into the record as
  // it is.
  recordWrite(fd, offset, data, written);
  return saveErrno(written);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  return pwrite(fd, data, size, offset);
}

// A copy inside the kernel is recorded as the write of the bytes it
// copied, read back from the source where they came from.
ssize_t copy_file_range(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t size,
                        unsigned flags) {
  // Both starting points are taken before the call, because the kernel advances the given offsets,
  // or the file positions where the pointer is null.
  const long from = inOffset != nullptr ? *inOffset : syscall(SYS_lseek, in, 0, SEEK_CUR);
  const long to = outOffset != nullptr ? *outOffset : syscall(SYS_lseek, out, 0, SEEK_CUR);
  const long copied =
      kernel(syscall(SYS_copy_file_range, in, inOffset, out, outOffset, size, flags));
  if (copied > 0 && from >= 0 && to >= 0 && underRoot(fdPath(out))) {
    std::string bytes(static_cast<std::size_t>(copied), '\0');
    long got = 0;
    while (got < copied) {
      // pread leaves the source's position alone, so the caller finds it where the copy put it. It
      // may return less than asked; got counts what has arrived.
      const long n =
          syscall(SYS_pread64, in, &bytes[static_cast<std::size_t>(got)], copied - got, from + got);
      if (n <= 0) break;
      got += n;
    }
    // Bytes it cannot read back would make the trace lie: the copy fails.
    if (got != copied) std::abort();
    recordWrite(out, to, bytes.data(), copied);
  }
  return saveErrno(copied);
}

int ftruncate(int fd, off_t length) {
  const long rc = kernel(syscall(SYS_ftruncate, fd, length));
  if (rc == 0) {
    const std::string path = fdPath(fd);
    // The new length travels in the record's offset field; a call that lengthens the file is
    // recorded the same way.
    if (underRoot(path)) record(Op::kTruncate, path, "", inodeOf(fd), length, nullptr, 0);
  }
  return saveErrno(rc);
}

int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

int fsync(int fd) {
  // Decided before the system call, so a sync chosen to fail never reaches the kernel. errno is
  // already set.
  if (failsNow(fd)) return -1;
  const long rc = kernel(syscall(SYS_fsync, fd));
  // Only a sync that succeeded is recorded, as nothing may be counted on after a failed one. A
  // folder's descriptor is recorded like a file's.
  if (rc == 0) recordSync(fd);
  return saveErrno(rc);
}

int fdatasync(int fd) {
  if (failsNow(fd)) return -1;
  const long rc = kernel(syscall(SYS_fdatasync, fd));
  if (rc == 0) recordSync(fd);
  return saveErrno(rc);
}

// Owner and mode changes, recorded with the item they changed.
void recordAttr(const std::string& path, std::uint64_t inode) {
  // The record says that the item's attributes changed, not what the new owner or mode is.
  if (underRoot(path)) record(Op::kAttr, path, "", inode, 0, nullptr, 0);
}

std::uint64_t inodeAt(int dirfd, const char* name, int flags) {
  struct stat info;
  // Only the no-follow flag is passed on, so the inode is that of the link or of its target,
  // whichever the flags select.
  return syscall(SYS_newfstatat, dirfd, name, &info, flags & AT_SYMLINK_NOFOLLOW) == 0
             ? static_cast<std::uint64_t>(info.st_ino)
             : 0;
}

int fchmod(int fd, mode_t mode) {
  const long rc = kernel(syscall(SYS_fchmod, fd, mode));
  if (rc == 0) recordAttr(fdPath(fd), inodeOf(fd));
  return saveErrno(rc);
}

int fchown(int fd, uid_t owner, gid_t group) {
  const long rc = kernel(syscall(SYS_fchown, fd, owner, group));
  if (rc == 0) recordAttr(fdPath(fd), inodeOf(fd));
  return saveErrno(rc);
}

int fchmodat(int dirfd, const char* name, mode_t mode, int flags) {
  // The system call takes no flags; a link is refused as the C library does.
  if ((flags & AT_SYMLINK_NOFOLLOW) != 0) {
    struct stat info;
    if (syscall(SYS_newfstatat, dirfd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode)) {
      errno = EOPNOTSUPP;
      return -1;
    }
  }
  const long rc = kernel(syscall(SYS_fchmodat, dirfd, name, mode));
  if (rc == 0) recordAttr(pathAt(dirfd, name), inodeAt(dirfd, name, flags));
  return saveErrno(rc);
}

int fchownat(int dirfd, const char* name, uid_t owner, gid_t group, int flags) {
  const long rc = kernel(syscall(SYS_fchownat, dirfd, name, owner, group, flags));
  if (rc == 0) recordAttr(pathAt(dirfd, name), inodeAt(dirfd, name, flags));
  return saveErrno(rc);
}

int mkdir(const char* name, mode_t mode) {
  const std::string path = pathAt(AT_FDCWD, name);
  const long rc = kernel(syscall(SYS_mkdirat, AT_FDCWD, name, mode));
  if (rc == 0) recordNames(Op::kMkdir, path, "");
  return saveErrno(rc);
}

int mkdirat(int dirfd, const char* name, mode_t mode) {
  const std::string path = pathAt(dirfd, name);
  const long rc = kernel(syscall(SYS_mkdirat, dirfd, name, mode));
  if (rc == 0) recordNames(Op::kMkdir, path, "");
  return saveErrno(rc);
}

int unlinkat(int dirfd, const char* name, int flags) {
  // 17 is the length of the prefix, so "/vask-crash-mark/a" records the label "a". The test comes
  // before any path work and the root is not consulted; the caller gets 0 as if a file had been
  // removed.
  if (dirfd == AT_FDCWD && std::strncmp(name, "/vask-crash-mark/", 17) == 0) {
    record(Op::kMark, name + 17, "", 0, 0, nullptr, 0);
    return 0;
  }
  // Resolved before the call: if the folder removed is the working folder, getcwd fails
  // afterwards.
  const std::string path = pathAt(dirfd, name);
  const long rc = kernel(syscall(SYS_unlinkat, dirfd, name, flags));
  if (rc == 0) recordNames((flags & AT_REMOVEDIR) != 0 ? Op::kRmdir : Op::kUnlink, path, "");
  return saveErrno(rc);
}

int unlink(const char* name) { return unlinkat(AT_FDCWD, name, 0); }

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  // Both paths are resolved first, since the rename may move the very folder a descriptor or the
  // working directory refers to, and its name would then read differently.
  const std::string fromPath = pathAt(fromDir, from);
  const std::string toPath = pathAt(toDir, to);
  const long rc = kernel(syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
  if (rc == 0) recordNames(Op::kRename, fromPath, toPath);
  return saveErrno(rc);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  return renameat2(fromDir, from, toDir, to, 0);
}

// All rename forms go through renameat2, with flags 0 for the plain ones, so one place makes the
// record.
int rename(const char* from, const char* to) { return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0); }

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  const std::string fromPath = pathAt(fromDir, from);
  const std::string toPath = pathAt(toDir, to);
  const long rc = kernel(syscall(SYS_linkat, fromDir, from, toDir, to, flags));
  // The existing name comes first and the new one second, the same order as for a rename.
  if (rc == 0) recordNames(Op::kLink, fromPath, toPath);
  return saveErrno(rc);
}

int link(const char* from, const char* to) { return linkat(AT_FDCWD, from, AT_FDCWD, to, 0); }

}  // extern "C"
