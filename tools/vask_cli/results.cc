#include "vask_cli/results.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/result_names.h>
#include <vask/vask.h>

namespace vaskcli {

namespace {

std::string userName(uid_t uid) {
  const struct passwd* entry = ::getpwuid(uid);
  const std::string number = "user " + std::to_string(uid);
  return entry != nullptr ? number + " (" + entry->pw_name + ")" : number;
}

// What an item the library names is to the administrator.
std::string itemWords(const std::string& item) {
  const auto endsWith = [&item](const std::string& tail) {
    return item.size() >= tail.size() &&
           item.compare(item.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (endsWith("/Quillon")) return "the store root ";
  if (endsWith("/Quillon/vask")) return "the store folder ";
  if (endsWith("/Quillon/vask/vask.db")) return "the store's database file ";
  if (endsWith("/Quillon/backup")) return "the backup folder ";
  if (endsWith("/Quillon/backup/vask.db")) return "the backup file ";
  return "";
}

// What to do about it that hands another user nothing: what someone else
// made is moved aside, never given to root.
std::string advice(const VaskRefusal& refusal, bool folder) {
  switch (refusal.kind) {
    case VASK_REFUSED_OWNER:
      return folder ? "; its owner may have planted what is in it: move it aside (root's next "
                      "write then makes a new store, or vask restore puts the backup back); never "
                      "give it to root"
                    : "; move it aside (root's next write then makes a new store, or vask restore "
                      "puts the backup back); never give it to root";
    case VASK_REFUSED_WRITABLE:
      return "; root's next write gives Quillon and backup the sticky bit and the store folder "
             "mode 0755 (a read or a backup changes nothing); any other folder: chmod go-w, or "
             "o+t";
    case VASK_REFUSED_SCHEMA:
      return ", which root does not run: move it aside and let root make a new store (or vask "
             "restore)";
    default:
      return "; check it, then move it aside";
  }
}

// The library says which item stood in the way of the super-user and why;
// the words here only name it and say what to do.
std::string superUserRefusal() {
  VaskRefusal refusal{};
  if (vaskLastRefusal(&refusal) != VASK_OK) return "";
  const std::string item = refusal.item;
  struct stat info {};
  const bool folder = ::lstat(item.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  std::string reason = refusal.reason;
  if (refusal.kind == VASK_REFUSED_OWNER && ::lstat(item.c_str(), &info) == 0) {
    const std::string number = "user " + std::to_string(info.st_uid);
    const std::string::size_type at = reason.find(number);
    if (at != std::string::npos) reason.replace(at, number.size(), userName(info.st_uid));
  }
  return ": " + itemWords(item) + item + " " + reason + advice(refusal, folder);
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
