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
    : Failure(
          Told{},
          doing + ": " + resultWords(code) + (code == VASK_ERR_ACCESS ? superUserRefusal() : ""),
          code, exitStatus) {}

Failure::Failure(Told, const std::string& words, int code, int exitStatus)
    : std::runtime_error(words), code_(code), exitStatus_(exitStatus) {}

Failure Failure::told(const std::string& words, int code, int exitStatus) {
  return Failure(Told{}, words, code, exitStatus);
}

std::string Failure::message() const {
  return std::string(what()) + " (" + resultName(code_) + ")";
}

}  // namespace vaskcli
