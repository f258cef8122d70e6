/*
 * Carries one new file through create, then fill, then moveTo, rename or keep, with every name
 * resolved in the folder descriptor, which stays the caller's to close.
 */
#include "vask_cli/pending_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vask_cli/folder_files.h"
#include "whole_write.h"

namespace vaskcli {

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
}

bool PendingFile::create(const std::string& name) {
  fd_ = ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  name_ = name;
  return true;
}

bool PendingFile::fill(const std::string& bytes, uid_t owner, gid_t group, mode_t mode) {
  // The owner is set first, since fchown may clear set-id bits that fchmod then puts back; fsync
  // comes after both.
  return vasktools::writeAll(fd_, bytes) == 0 && ::fchown(fd_, owner, group) == 0 &&
         ::fchmod(fd_, mode & 07777) == 0 && ::fsync(fd_) == 0 && closeFile();
}

bool PendingFile::moveTo(const char* target) {
  if (::renameat(folder_, name_.c_str(), folder_, target) != 0) return false;
  name_.clear();
  return true;
}

bool PendingFile::rename(const std::string& name) {
  if (!renameNoReplace(folder_, name_, name)) return false;
  name_ = name;
  return true;
}

bool PendingFile::closeFile() {
  const int fd = fd_;
  // Forgotten before the close, so the destructor never closes the same number twice, even when
  // close fails.
  fd_ = -1;
  return ::close(fd) == 0;
}

}  // namespace vaskcli
