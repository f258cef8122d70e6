#include "vask_cli/spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/vask.h>

#include <cerrno>
#include <cstring>

#include "vask_cli/output.h"
#include "vask_cli/results.h"
#include "whole_write.h"

namespace vaskcli {

namespace {

constexpr std::size_t kFileBlock = std::size_t{1} << 16;
constexpr std::size_t kSendBlock = std::size_t{1} << 24;

Failure folderFailure(const std::string& folder, int error) {
  const std::string shown = escapeText(folder);
  const std::string words =
      error == ENOSPC || error == EDQUOT
          ? "cannot hold the output: the temporary folder " + shown + " is full"
          : "cannot hold the output in the temporary folder " + shown;
  return Failure::told(words + " (" + std::strerror(error) + ")", VASK_ERR_IO, kExitFailure);
}

// A file of this process alone, with no name from the start; where the
// file system cannot make one, a named one unlinked at once.
vasktools::Descriptor unnamedFile(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    std::string name = folder + "/vask-output-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) throw folderFailure(folder, errno);
  return vasktools::Descriptor(fd);
}

// The temporary folder: $TMPDIR when set, else /tmp.
std::string temporaryFolder() {
  const char* set = ::secure_getenv("TMPDIR");
  return set != nullptr && *set != '\0' ? std::string(set) : std::string("/tmp");
}

}  // namespace

void Spool::append(const char* bytes, std::size_t size) {
  if (size == 0 || broken_) return;
  if (!file_.valid()) {
    const std::size_t room = kMemoryBound - memory_.size();
    if (size <= room) {
      memory_.append(bytes, size);
      return;
    }
    memory_.append(bytes, room);
    bytes += room;
    size -= room;
    folder_ = temporaryFolder();
    try {
      file_ = unnamedFile(folder_);
    } catch (...) {
      broken_ = true;
      throw;
    }
    pending_.reserve(kFileBlock);
  }
  spill(bytes, size);
}

// A block or more goes to the file straight from the caller's bytes.
void Spool::spill(const char* bytes, std::size_t size) {
  if (pending_.empty() && size >= kFileBlock) {
    toFile(bytes, size);
    return;
  }
  pending_.append(bytes, size);
  if (pending_.size() >= kFileBlock) flushPending();
}

void Spool::flushPending() {
  toFile(pending_.data(), pending_.size());
  pending_.clear();
}

void Spool::toFile(const char* bytes, std::size_t size) {
  const int error = vasktools::writeAll(file_.get(), bytes, size);
  if (error != 0) {
    broken_ = true;
    pending_.clear();
    throw folderFailure(folder_, error);
  }
}

int Spool::sendTo(int fd) {
  if (int error = vasktools::writeAll(fd, memory_.data(), memory_.size())) return error;
  if (!file_.valid()) return 0;
  if (!broken_) flushPending();
  // The file's pages go out without passing through this process where
  // the kernel can; where it cannot for this output, block by block.
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::sendfile(fd, file_.get(), &at, kSendBlock);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == ENOSYS) break;
    return errno;
  }
  int error = 0;
  forEachBlockFrom(at, [&](const char* bytes, std::size_t size) {
    if (error == 0) error = vasktools::writeAll(fd, bytes, size);
  });
  return error;
}

void Spool::forEachBlock(const std::function<void(const char*, std::size_t)>& each) {
  if (!memory_.empty()) each(memory_.data(), memory_.size());
  if (!file_.valid()) return;
  if (!broken_) flushPending();
  forEachBlockFrom(0, each);
}

void Spool::forEachBlockFrom(off_t at, const std::function<void(const char*, std::size_t)>& each) {
  std::string block(kFileBlock, '\0');
  for (;;) {
    const ssize_t n = ::pread(file_.get(), block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw folderFailure(folder_, errno);
    if (n == 0) return;
    each(block.data(), static_cast<std::size_t>(n));
    at += n;
  }
}

}  // namespace vaskcli
