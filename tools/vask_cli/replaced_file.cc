/*
 * Writes the new content to a temporary neighbour in the target's own folder and renames it over
 * the target. The path is split into an upper folder, the folder itself and the file name, so that
 * the folder can be opened without following a link. PendingFile then carries the temporary file
 * through create, fill and moveTo, and the folder is synced last. A system call that fails ends in
 * fail, which turns its errno into the thrown Failure.
 */
#include "vask_cli/replaced_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/vask.h>

#include <cerrno>
#include <cstring>

#include "file_descriptor.h"
#include "vask_cli/output.h"
#include "vask_cli/pending_file.h"
#include "vask_cli/results.h"
#include "vask_cli/store_folder.h"

namespace vaskcli {

namespace {

// Tries at making a temporary file before giving up: a taken random name
// means someone planted it, and a few more draws do not change that.
constexpr int kNameDraws = 4;

[[noreturn]] void fail(const std::string& path, const std::string& what, int error) {
  const bool refused = error == EACCES || error == EPERM || error == EROFS;
  throw Failure::told(
      "cannot write " + escapeText(path) + ": " + what + ": " + std::strerror(error),
      refused ? VASK_ERR_ACCESS : VASK_ERR_IO, refused ? kExitAccess : kExitFailure);
}

std::string randomHex() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from what
  // it has. An empty result means failure, which temporaryNameFor passes on as an empty name.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    // The high half comes first: byte 0xa7 gives "a7", and 16 bytes give 32 digits.
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xf];
  }
  return hex;
}

}  // namespace

std::string temporaryNameFor(const std::string& name) {
  const std::string hex = randomHex();
  return hex.empty() ? std::string() : "." + name + "." + hex + ".tmp";
}

void replaceFile(const std::string& path, const std::string& bytes, mode_t mode) {
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
  if (name.empty() || name == "." || name == "..") {
    throw Failure::told("cannot write " + escapeText(path) + ": it names no file",
                        VASK_ERR_INVALID_ARG, kExitUsage);
  }
  if (parent.empty()) parent = "/";
  // The folder above is the caller's to choose; the folder's own place is
  // the one another user may swap for a link.
  const std::size_t above = parent.find_last_of('/');
  // For /srv/data/x the parent is /srv/data, upper is /srv and last is data. For /x the parent is
  // /, which leaves last empty, so upper itself is opened as the folder.
  const std::string upper = above == std::string::npos ? "."
                            : above == 0               ? "/"
                                                       : parent.substr(0, above);
  const std::string last = above == std::string::npos ? parent : parent.substr(above + 1);
  vasktools::Descriptor upperFolder(::open(upper.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!upperFolder.valid()) fail(path, "its folder cannot be opened", errno);
  vasktools::Descriptor folder(last.empty()
                                   ? ::open(upper.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                   : ::openat(upperFolder.get(), last.c_str(),
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    // Saved because fstatat may overwrite errno. The second look only serves to name a link as the
    // cause, told as EPERM so that it counts as an access failure.
    const int error = errno;
    struct stat place {};
    if (!last.empty() &&
        ::fstatat(upperFolder.get(), last.c_str(), &place, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(place.st_mode)) {
      fail(path, "its folder is a symbolic link, which is not followed", EPERM);
    }
    fail(path, "its folder cannot be opened", error);
  }

  // Declared after folder, so it is destroyed first and can still unlink the temporary file
  // through the open descriptor.
  PendingFile pending(folder.get());
  bool made = false;
  for (int draw = 0; draw < kNameDraws && !made; ++draw) {
    const std::string temporary = temporaryNameFor(name);
    if (temporary.empty()) fail(path, "no random name could be drawn", errno);
    made = pending.create(temporary);
    // Only a taken name is worth another draw; other errors would meet the next name too.
    if (!made && errno != EEXIST) fail(path, "the temporary file cannot be made", errno);
  }
  if (!made) fail(path, "every temporary name drawn was taken", EEXIST);
  if (!pending.fill(bytes, ::geteuid(), ::getegid(), mode)) {
    fail(path, "the temporary file cannot be written and synced", errno);
  }
  if (!pending.moveTo(name.c_str())) fail(path, "the file cannot be renamed into place", errno);
  // The rename is durable only once the folder is synced. A failure here is thrown with the new
  // content already in place.
  if (!syncFolder(folder.get())) fail(path, "its folder cannot be synced", errno);
}

}  // namespace vaskcli
