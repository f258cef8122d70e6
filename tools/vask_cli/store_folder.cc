#include "vask_cli/store_folder.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace vaskcli {

Descriptor openOwnFolder(const std::string& root, const char* name, FolderProblem* problem,
                         struct stat* info) {
  // Links above the store root are the machine's own; the folder's own
  // place is the one another user could swap.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(root.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    *problem = errno == ENOENT ? FolderProblem::kMissing : FolderProblem::kUnusable;
    return Descriptor();
  }
  const std::string path = std::string(resolved.get()) + "/" + name;
  Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    *problem = errno == ENOENT                        ? FolderProblem::kMissing
               : (errno == ELOOP || errno == ENOTDIR) ? FolderProblem::kNotAFolder
                                                      : FolderProblem::kUnusable;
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
    case FolderProblem::kUnusable:
      break;
  }
  return "cannot be opened";
}

bool syncFolder(int folder) { return ::fsync(folder) == 0; }

}  // namespace vaskcli
