#include <sys/stat.h>
#include <unistd.h>
#include <vask/vask.h>

#include <cerrno>
#include <ctime>
#include <ostream>

#include "vask_cli/commands.h"
#include "vask_cli/results.h"
#include "vask_cli/sections.h"
#include "vask_cli/store_file.h"
#include "vask_cli/store_files.h"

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
  int rc = vaskBackup();
  if (rc == VASK_ERR_NOT_FOUND) throw nothingToCopy("cannot back the store up");
  if (rc != VASK_OK) throw backupRefused("cannot back the store up", rc);
  if (options.json) {
    out << jsonText(resultJson(rc));
  } else {
    out << "backed the store up\n";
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
