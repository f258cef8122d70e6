#include "vask_cli/spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/vask.h>

#include <cerrno>
#include <cstring>

#include "vask_cli/output.h"
#include "vask_cli/results.h"

namespace vaskcli {

namespace {

constexpr std::size_t kFileBlock = std::size_t{1} << 16;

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

}  // namespace

std::string temporaryFolder() {
  const char* set = ::secure_getenv("TMPDIR");
  return set != nullptr && *set != '\0' ? std::string(set) : std::string("/tmp");
}

void Spool::append(const char* bytes, std::size_t size) {
  if (size == 0 || broken_) return;
  size_ += size;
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

void Spool::spill(const char* bytes, std::size_t size) {
  pending_.append(bytes, size);
  if (pending_.size() >= kFileBlock) flushPending();
}

void Spool::flushPending() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(file_.get(), pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      broken_ = true;
      pending_.clear();
      throw folderFailure(folder_, error);
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
}

void Spool::forEachBlock(const std::function<void(const char*, std::size_t)>& each) {
  if (!memory_.empty()) each(memory_.data(), memory_.size());
  if (!file_.valid()) return;
  if (!broken_) flushPending();
  std::string block(kFileBlock, '\0');
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(file_.get(), block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw folderFailure(folder_, errno);
    if (n == 0) return;
    each(block.data(), static_cast<std::size_t>(n));
    at += n;
  }
}

}  // namespace vaskcli
