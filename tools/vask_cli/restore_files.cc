#include "vask_cli/restore_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vask/store_layout.h>
#include <vask/vask.h>

#include <cerrno>
#include <optional>

#include "vask_cli/folder_files.h"
#include "vask_cli/generations.h"
#include "vask_cli/results.h"
#include "vask_cli/store_files.h"
#include "vask_cli/store_folder.h"

namespace vaskcli {

namespace {

// A folder sync that failed is never tried again (its pages may be gone):
// the restore fails, and says what is not known.
void syncOrThrow(int folder) {
  if (!syncFolder(folder)) {
    throw Failure(
        "cannot restore: the store folder cannot be synced; whether its last change is on the "
        "disk is not known",
        VASK_ERR_IO);
  }
}

// Makes the file under the first of this process's pending names that is
// free (never a kept copy's); the attempt that made it, kNameAttempts when
// none could be had.
int createPending(PendingFile& file) {
  int attempt = 0;
  while (attempt < kNameAttempts && !file.create(pendingName(attempt, false))) ++attempt;
  // The number is returned so that writePendingCopy can build the matching kept name: attempt 3
  // gives "...-3", then "...-3-kept".
  return attempt;
}

// Renames the kept copy to the first free lasting name, which says when it
// was made; the name, empty when none could be had.
std::string renameToLastingName(int folder, const std::string& pending, std::time_t made) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = stampedName(kReplacedPrefix, made, attempt + 1);
    errno = 0;
    if (renameNoReplace(folder, pending, name)) return name;
    if (errno != EEXIST) break;
  }
  return std::string();
}

}  // namespace

std::string pendingName(int attempt, bool kept) {
  return kPendingPrefix + std::to_string(::getpid()) + "-" + std::to_string(attempt) +
         (kept ? kKeptSuffix : "");
}

std::string keepAs(int folder, const std::string& pending, std::time_t made) {
  const std::string name = renameToLastingName(folder, pending, made);
  if (name.empty()) {
    throw Failure("cannot restore: the replaced file cannot be kept beside the store", VASK_ERR_IO);
  }
  syncOrThrow(folder);
  return name;
}

std::string keepReplaced(int folder, const std::string& pending) {
  const std::string name = renameToLastingName(folder, pending, std::time(nullptr));
  // Renamed or not, the restore ends with this sync: it must have happened.
  syncOrThrow(folder);
  return name.empty() ? pending : name;
}

bool writeNewStore(PendingFile& file, const std::string& bytes) {
  // Owner and mode before the file's sync: they are durable with its bytes.
  return createPending(file) != kNameAttempts &&
         file.fill(bytes, kVaskiStoreOwner, kVaskiStoreGroup, kVaskiStoreFileMode);
}

bool writePendingCopy(int folder, PendingFile& copy, const std::string& bytes,
                      const struct stat& like) {
  // Filled under a name of its own: only a whole copy is ever a pending
  // kept one.
  const int attempt = createPending(copy);
  return attempt != kNameAttempts && copy.fill(bytes, like.st_uid, like.st_gid, like.st_mode) &&
         copy.rename(pendingName(attempt, true)) && syncFolder(folder);
}

std::string replaceStoreKeepingIt(int folder, const std::string& bytes, const std::string& old,
                                  const struct stat& like) {
  // Copied, never linked: at every moment the store file has one name, so
  // a restore killed anywhere leaves nothing that root's opens refuse.
  PendingFile kept(folder);
  if (!writePendingCopy(folder, kept, old, like)) {
    throw Failure("cannot restore: the replaced file cannot be kept beside the store", VASK_ERR_IO);
  }
  PendingFile fresh(folder);
  if (!writeNewStore(fresh, bytes) || !fresh.moveTo(kVaskiStoreFileName) || !syncFolder(folder)) {
    throw Failure(
        "cannot restore: the new store file cannot be put in place; the store is as it was",
        VASK_ERR_IO);
  }
  const std::string pending = kept.name();
  kept.keep();
  return keepReplaced(folder, pending);
}

std::vector<std::string> settleLeftovers(int folder, const struct stat* store,
                                         const std::string* committed) {
  std::vector<std::string> names;
  {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
      if (listing >= 0) ::close(listing);
      return {};
    }
    // closedir closes the descriptor.
    while (const struct dirent* entry = ::readdir(entries)) names.push_back(entry->d_name);
    ::closedir(entries);
  }
  std::vector<std::string> recovered;
  bool changed = false;
  for (const std::string& name : names) {
    const bool pending = name.rfind(kPendingPrefix, 0) == 0;
    const bool keptCopy =
        pending ? endsWith(name, kKeptSuffix) : name.rfind(kReplacedPrefix, 0) == 0;
    if (!pending && !keptCopy) continue;
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    bool redundant = !keptCopy || (store != nullptr && sameFile(info, *store));
    if (!redundant && committed != nullptr &&
        static_cast<std::size_t>(info.st_size) == committed->size()) {
      const std::optional<std::string> bytes = contentOf(folder, name, info);
      redundant = bytes && *bytes == *committed;
    }
    if (redundant) {
      changed = ::unlinkat(folder, name.c_str(), 0) == 0 || changed;
    } else if (pending) {
      recovered.push_back(keepAs(folder, name, info.st_mtime));
    }
  }
  if (changed) syncOrThrow(folder);
  return recovered;
}

std::vector<std::string> settleLeftoversBesideStore(int folder, const std::string& committed) {
  struct stat store {};
  const bool haveStore = ::fstatat(folder, kVaskiStoreFileName, &store, AT_SYMLINK_NOFOLLOW) == 0;
  return settleLeftovers(folder, haveStore ? &store : nullptr, &committed);
}

}  // namespace vaskcli
