#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/vask.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "file_descriptor.h"
#include "vask_cli/commands.h"
#include "vask_cli/generations.h"
#include "vask_cli/output.h"
#include "vask_cli/replaced_copies.h"
#include "vask_cli/results.h"
#include "vask_cli/sections.h"
#include "vask_cli/store_damage.h"
#include "vask_cli/store_file.h"
#include "vask_cli/store_files.h"
#include "vask_cli/store_folder.h"

namespace vaskcli {

namespace {

Json resultJson(int code) { return Json{{"code", code}, {"name", resultName(code)}}; }

// The library answers VASK_ERR_NOT_FOUND for anything in the store's place
// that it will not copy; only an absent file is no store.
Failure nothingToCopy(const std::string& doing) {
  Failure refused = storeRefused(doing, VASK_ERR_NOT_FOUND);
  return refused.exitStatus() == kExitFailure ? noStore(doing) : refused;
}

// An ordinary user's backup fails where it may not write: the backup
// folder, or the folder it would be made in; and only the super-user makes
// a missing backup folder. A store file that is empty or damaged comes
// first, told as the other commands tell it.
Failure backupRefused(const std::string& doing, int rc) {
  if (rc == VASK_ERR_IO) {
    Failure told = storeRefused(doing, rc);
    if (told.exitStatus() != kExitFailure) return told;
  }
  StoreFiles files;
  if (::geteuid() != 0 && findStoreFiles(files)) {
    struct stat info;
    const bool folderThere = ::stat(files.backupFolder.c_str(), &info) == 0;
    const int missing = folderThere ? 0 : errno;
    const std::string& folder = folderThere ? files.backupFolder : files.root;
    if (::access(folder.c_str(), W_OK | X_OK) != 0 && errno == EACCES) {
      return writeRefused(doing, VASK_ERR_ACCESS, folder);
    }
    if (missing == ENOENT) {
      return Failure::told(doing + ": the backup folder " + files.backupFolder +
                               " does not exist, and only the super-user makes it (`vask backup` "
                               "run as root)",
                           VASK_ERR_ACCESS, kExitAccess);
    }
  }
  return Failure(doing, rc);
}

// Tries again while the store stays busy (an installer at work), pausing
// 1, 2, 4, ... seconds (at most a minute) between the tries.
int backupRetrying(int retries) {
  int rc = vaskBackup();
  for (int attempt = 0; rc == VASK_ERR_BUSY && attempt < retries; ++attempt) {
    std::this_thread::sleep_for(std::chrono::seconds(std::min(1 << std::min(attempt, 6), 60)));
    rc = vaskBackup();
  }
  return rc;
}

// The store the backup found damaged, told as the reads tell it (an empty
// file, one that is not a database, damage in SQLite's words), with what
// was kept and the next step.
std::optional<Failure> damagedStore(const std::string& doing) {
  VaskRefusal refusal{};
  if (vaskLastRefusal(&refusal) != VASK_OK || refusal.kind != VASK_REFUSED_DAMAGED) {
    return std::nullopt;
  }
  const std::string kept = "; the previous backup and the kept generations are left as they were";
  // No session is open here: the file's first bytes may be read.
  const Failure told = storeRefused(doing, VASK_ERR_IO);
  std::string words = told.what();
  if (told.exitStatus() != kExitNotAStore) {
    // Damage only the check of the copy found: the library's words.
    const std::string reason = refusal.reason;
    const std::string prefix = "is damaged: ";
    words = damaged(reason.rfind(prefix, 0) == 0 ? reason.substr(prefix.size()) : reason).what();
  }
  if (words.rfind(doing, 0) != 0) words = doing + ": " + words;
  if (words.find("vask restore") == std::string::npos) words += restoreAdvice();
  return Failure::told(words + kept, VASK_ERR_IO, kExitNotAStore);
}

// A new generation from the backup just made, which only the super-user's
// backup replaces (by a rename): read through a descriptor of the file
// found there, the super-user's and regular.
AddedGeneration keepGeneration(const StoreFiles& files, int keep) {
  vasktools::Descriptor backup(
      ::open(files.backupFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!backup.valid() || ::fstat(backup.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != 0) {
    throw Failure::told(
        "the backup was made, but no generation was added: " + escapeText(files.backupFile) +
            " is no longer the super-user's regular file",
        VASK_ERR_ACCESS, kExitAccess);
  }
  return addGeneration(files, backup.get(), keep);
}

// The replaced stores the rule removes (replaced_copies.h).
std::vector<std::string> pruneReplaced(const StoreFiles& files) {
  FolderProblem problem = FolderProblem::kNone;
  struct stat info {};
  vasktools::Descriptor folder = openOwnFolder(files.root, kVaskiStoreFolderName, &problem, &info);
  if (!folder.valid()) return {};
  return pruneReplacedCopies(folder.get(), std::time(nullptr));
}

}  // namespace

int runVerify(const Options& options, std::ostream& out) {
  int rc = vaskVerifyIntegrity();
  if (rc != VASK_OK && rc != VASK_ERR_MISSING) throw Failure("cannot verify the store", rc);
  // Verify only reports a lost file; whether there is a store at all comes
  // from the modification-time query, which looks at the file alone too.
  std::time_t modified = 0;
  bool present = vaskGetLastModTime(&modified) == VASK_OK;
  bool lost = rc == VASK_ERR_MISSING;
  // What this user cannot see is neither present nor absent.
  if (!present && !lost) {
    if (std::optional<Failure> unseen = unseenStore("cannot verify the store")) throw *unseen;
  }

  if (options.json) {
    Json document = resultJson(rc);
    document["storeLost"] = lost;
    document["storePresent"] = present;
    document["path"] = storeFilePath();
    out << jsonText(document);
  } else if (lost) {
    out << "the store file is missing while a backup exists (" << resultName(rc) << ")\n"
        << "`vask restore`, run as root, puts the backup back in place of " << storeFilePath()
        << "\n";
  } else if (present) {
    out << "the store file is present\n";
  } else {
    out << "there is no store file (" << storeFilePath() << ") and no backup\n";
  }
  return lost ? kExitStoreLost : kExitOk;
}

int runBackup(const Options& options, std::ostream& out) {
  int rc = backupRetrying(options.retryBusy);
  if (rc == VASK_ERR_NOT_FOUND) throw nothingToCopy("cannot back the store up");
  if (rc == VASK_ERR_IO) {
    if (std::optional<Failure> damaged = damagedStore("cannot back the store up")) throw *damaged;
  }
  if (rc != VASK_OK) throw backupRefused("cannot back the store up", rc);

  // Only the super-user keeps generations: their folder is its own.
  std::optional<AddedGeneration> added;
  std::vector<std::string> pruned;
  StoreFiles files;
  if (::geteuid() == 0 && findStoreFiles(files)) {
    added = keepGeneration(files, options.keep);
    pruned = pruneReplaced(files);
  }
  if (options.json) {
    Json document = resultJson(rc);
    document["generation"] = added ? generationJson(added->made) : Json(nullptr);
    document["removed"] = added ? Json(added->removed) : Json::array();
    document["removedReplaced"] = pruned;
    out << jsonText(document);
  } else {
    out << "backed the store up\n";
    if (added) {
      out << "kept it as " << escapeText(added->made.path) << " (keeping the newest "
          << std::max(options.keep, 1) << ")\n";
      for (const std::string& name : added->removed) {
        out << "removed the oldest generation " << escapeText(name) << '\n';
      }
    }
    for (const std::string& name : pruned) {
      out << "removed " << escapeText(files.storeFolder + "/" + name) << ", a replaced store older "
          << "than " << kReplacedCopyDays << " days\n";
    }
  }
  return kExitOk;
}

int runMtime(const Options& options, std::ostream& out) {
  std::time_t modified = 0;
  int rc = vaskGetLastModTime(&modified);
  if (rc == VASK_ERR_NOT_FOUND) throw noStore("cannot read the modification time");
  if (rc != VASK_OK) throw Failure("cannot read the modification time", rc);
  if (options.json) {
    out << jsonText(Json{{"mtime", static_cast<std::int64_t>(modified)},
                         {"modified", isoTime(modified)},
                         {"path", storeFilePath()}});
  } else {
    out << isoTime(modified) << '\n';
  }
  return kExitOk;
}

}  // namespace vaskcli
