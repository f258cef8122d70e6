#include "vask_cli/store_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/store_layout.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

namespace vaskcli {

namespace {

// Links above the store root are the machine's own; the folder's own
// place is the one another user could swap.
std::optional<std::string> resolvedRoot(const std::string& root) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(root.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Why a folder could not be opened without following a link.
FolderProblem openProblem(int error) {
  return error == ENOENT                        ? FolderProblem::kMissing
         : (error == ELOOP || error == ENOTDIR) ? FolderProblem::kNotAFolder
                                                : FolderProblem::kUnusable;
}

}  // namespace

Descriptor openOwnFolder(const std::string& root, const char* name, FolderProblem* problem,
                         struct stat* info) {
  const std::optional<std::string> resolved = resolvedRoot(root);
  if (!resolved) {
    *problem = errno == ENOENT ? FolderProblem::kMissing : FolderProblem::kUnusable;
    return Descriptor();
  }
  const std::string path = *resolved + "/" + name;
  Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    *problem = openProblem(errno);
    return folder;
  }
  if (::fstat(folder.get(), info) != 0) {
    *problem = FolderProblem::kUnusable;
    return Descriptor();
  }
  if (info->st_uid != 0) {
    *problem = FolderProblem::kForeign;
  } else if ((info->st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info->st_mode & S_ISVTX) == 0) {
    *problem = FolderProblem::kOpen;
  } else {
    *problem = FolderProblem::kNone;
    return folder;
  }
  return Descriptor();
}

FolderProblem makeOwnFolder(const std::string& root, const char* name, struct stat* info) {
  const std::optional<std::string> resolved = resolvedRoot(root);
  if (!resolved) return FolderProblem::kUnusable;
  Descriptor rootFolder(::open(resolved->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!rootFolder.valid()) return FolderProblem::kUnusable;
  struct stat seen {};
  if (::fstatat(rootFolder.get(), name, &seen, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
    return FolderProblem::kNone;
  }
  if (::mkdirat(rootFolder.get(), name, 0700) != 0) {
    return errno == EEXIST ? FolderProblem::kNone : FolderProblem::kUnusable;
  }
  // Another user who may make entries in the root can have put something
  // at the place since: only the folder made here is given its mode.
  Descriptor made(
      ::openat(rootFolder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.valid()) return openProblem(errno);
  if (::fstat(made.get(), info) != 0) return FolderProblem::kUnusable;
  if (!S_ISDIR(info->st_mode)) return FolderProblem::kNotAFolder;
  if (info->st_uid != 0) return FolderProblem::kForeign;
  // The new folder has no folder in it and no mode bit beyond those it was
  // made with, or those a root open making the store gives it meanwhile;
  // anything else was moved there by someone else.
  const mode_t mode = info->st_mode & 07777;
  if (info->st_nlink != 2 || ((mode & ~mode_t{0700}) != 0 && mode != 0755)) {
    return FolderProblem::kReplaced;
  }
  if (::fchmod(made.get(), 0755) != 0 || !syncFolder(rootFolder.get())) {
    return FolderProblem::kUnusable;
  }
  return FolderProblem::kNone;
}

std::string folderProblemText(FolderProblem problem, const struct stat& info) {
  switch (problem) {
    case FolderProblem::kNone:
      return "is usable";
    case FolderProblem::kMissing:
      return "does not exist";
    case FolderProblem::kNotAFolder:
      return "is a symbolic link or not a folder";
    case FolderProblem::kForeign:
      return "belongs to user " + std::to_string(info.st_uid) + ", not to the super-user";
    case FolderProblem::kOpen:
      return "can be changed by other users than the super-user";
    case FolderProblem::kReplaced:
      return "was replaced by another while it was being made";
    case FolderProblem::kUnusable:
      break;
  }
  return "cannot be opened";
}

bool syncFolder(int folder) { return ::fsync(folder) == 0; }

bool giveStoreFolderAccess(int folder) {
  return ::fchown(folder, kVaskiStoreOwner, kVaskiStoreGroup) == 0 &&
         ::fchmod(folder, kVaskiStoreFolderMode) == 0;
}

}  // namespace vaskcli
