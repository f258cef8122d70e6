#include "vask_cli/results.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/result_names.h>
#include <vask/vask.h>

#include "vask_cli/store_files.h"

namespace vaskcli {

namespace {

std::string userName(uid_t uid) {
  const struct passwd* entry = ::getpwuid(uid);
  const std::string number = "user " + std::to_string(uid);
  return entry != nullptr ? number + " (" + entry->pw_name + ")" : number;
}

// The super-user's open refuses a store folder that is not root's alone,
// whatever is in it: says which item stood in the way and what to do.
std::string superUserRefusal() {
  StoreFiles files;
  if (::geteuid() != 0 || !findStoreFiles(files)) return "";
  const std::string& root = files.root;
  const std::string& folder = files.storeFolder;
  struct stat info;
  if (::lstat(root.c_str(), &info) == 0 && info.st_uid != 0) {
    return ": the folder " + root + " belongs to " + userName(info.st_uid) +
           ", who could rename anything in it, so root does not use the store below it; check "
           "what is in it, then give it to root (chown 0) or move it aside";
  }
  if (::lstat(folder.c_str(), &info) != 0) return "";
  if (S_ISLNK(info.st_mode)) {
    return ": the store folder " + folder +
           " is a symbolic link, which root does not follow; "
           "move it aside";
  }
  if (info.st_uid != 0) {
    return ": the store folder " + folder + " belongs to " + userName(info.st_uid) +
           ", so root does not use it (its owner made what is in it); check what is in it, then "
           "move it aside or give it to root (chown 0:80, chmod 0755)";
  }
  if ((info.st_mode & 022) != 0) {
    return ": the store folder " + folder +
           " can be changed by other users; a root open "
           "that may write sets it to 0755, a read does not (chmod 0755)";
  }
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string companion = files.storeFile + suffix;
    if (::lstat(companion.c_str(), &info) == 0 && (!S_ISREG(info.st_mode) || info.st_uid != 0)) {
      return ": " + companion +
             " is not a regular file of root's, so root does not replay it; "
             "check it, then remove it";
    }
  }
  return "";
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// A journal beside the file after a refused open is a hot one: a writer
// died before it committed or rolled back, and only a session that may
// write can roll it back. Every read is refused until then.
std::string hotJournal() {
  StoreFiles files;
  if (!findStoreFiles(files)) return "";
  const std::string journal = files.storeFile + "-journal";
  struct stat info;
  if (::lstat(journal.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    return "";
  }
  return ": a writer that crashed left the hot journal " + journal +
         ", which a read cannot roll back; the next write session opened by root rolls it back "
         "(an installer's, or vask-host's), and `vask check` run as root reports it";
}

// An ordinary user's open refused: the first folder on the way that this
// user may not enter, or the file itself when it may not be read.
std::string userRefusal() {
  StoreFiles files;
  if (!findStoreFiles(files)) return "";
  const std::string who = userName(::geteuid());
  for (const std::string* folder : {&files.root, &files.storeFolder}) {
    if (exists(*folder) && ::access(folder->c_str(), X_OK) != 0) {
      return ": " + who + " may not enter the folder " + *folder;
    }
  }
  if (exists(files.storeFile) && ::access(files.storeFile.c_str(), R_OK) != 0) {
    return ": " + who + " may not read " + files.storeFile;
  }
  return "";
}

// What stood in the way of an open refused with VASK_ERR_ACCESS. The
// super-user's folder checks come first: a journal there is trusted only
// once they pass.
std::string accessRefusal() {
  std::string why = ::geteuid() == 0 ? superUserRefusal() : "";
  if (why.empty()) why = hotJournal();
  if (why.empty() && ::geteuid() != 0) why = userRefusal();
  return why;
}

// "DOING at PATH: WORDS[: what stood in the way]": where the store was
// looked for, unless what stood in the way names its own path.
std::string doingAt(const std::string& doing, int code) {
  const std::string why = code == VASK_ERR_ACCESS ? accessRefusal() : "";
  const std::string store = why.empty() ? storeFilePath() : std::string();
  return doing + (store.empty() ? "" : " at " + store) + ": " + resultWords(code) + why;
}

}  // namespace

std::string resultName(int code) {
  const VaskiResultName* r = vaskiFindResultName(code);
  return r ? r->name : "unknown result code";
}

std::string resultWords(int code) {
  const VaskiResultName* r = vaskiFindResultName(code);
  return r ? r->words : "result code " + std::to_string(code);
}

std::string describeResult(int code) {
  const VaskiResultName* r = vaskiFindResultName(code);
  if (!r) return "unknown result code " + std::to_string(code);
  return std::string(r->words) + " (" + r->name + ")";
}

int exitStatusFor(int code) {
  switch (code) {
    case VASK_OK:
      return kExitOk;
    case VASK_ERR_BUSY:
      return kExitBusy;
    case VASK_ERR_ACCESS:
      return kExitAccess;
    case VASK_ERR_INCOMPATIBLE:
      return kExitIncompatible;
    default:
      return kExitFailure;
  }
}

Failure::Failure(const std::string& doing, int code) : Failure(doing, code, exitStatusFor(code)) {}

Failure::Failure(const std::string& doing, int code, int exitStatus)
    : Failure(Told{}, doingAt(doing, code), code, exitStatus) {}

Failure::Failure(Told, const std::string& words, int code, int exitStatus)
    : std::runtime_error(words), code_(code), exitStatus_(exitStatus) {}

Failure Failure::told(const std::string& words, int code, int exitStatus) {
  return Failure(Told{}, words, code, exitStatus);
}

Failure noStore(const std::string& doing) {
  StoreFiles files;
  if (!findStoreFiles(files)) {
    return Failure::told(doing + ": there is no store: the support folder's path is unusable",
                         VASK_ERR_NOT_FOUND, kExitNoStore);
  }
  std::string words = doing + ": there is no store: " + files.storeFile + " does not exist";
  if (exists(files.backupFile)) {
    words +=
        "; its backup " + files.backupFile + " does, and `vask restore` (as root) puts it back";
  }
  return Failure::told(words, VASK_ERR_NOT_FOUND, kExitNoStore);
}

Failure writeRefused(const std::string& doing, int code, const std::string& folder) {
  return Failure::told(doing + ": access refused: " + userName(::geteuid()) +
                           " may not write in the folder " + folder,
                       code, kExitAccess);
}

std::string Failure::message() const {
  return std::string(what()) + " (" + resultName(code_) + ")";
}

}  // namespace vaskcli
