#include "vask_cli/results.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/data_store.h>
#include <vask/result_names.h>
#include <vask/store_layout.h>
#include <vask/vask.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "primary_code.h"
#include "vask_cli/store_files.h"

namespace vaskcli {

namespace {

std::string userName(uid_t uid) {
  const struct passwd* entry = ::getpwuid(uid);
  const std::string number = "user " + std::to_string(uid);
  return entry != nullptr ? number + " (" + entry->pw_name + ")" : number;
}

// What an item the library names is to the administrator.
std::string itemWords(const std::string& item) {
  static constexpr std::pair<StoreItem, const char*> kWords[] = {
      {StoreItem::kRoot, "the store root "},
      {StoreItem::kStoreFolder, "the store folder "},
      {StoreItem::kStoreFile, "the store's database file "},
      {StoreItem::kBackupFolder, "the backup folder "},
      {StoreItem::kBackupFile, "the backup file "},
  };
  const StoreItem which = storeItemOf(item);
  for (const auto& [place, words] : kWords) {
    if (place == which) return words;
  }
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

// The other name of a store file with two, when it is one a restore of an
// older vask gave it before it was killed (only its names are read).
std::string restoreSecondName(const std::string& item) {
  StoreFiles files;
  struct stat store {};
  if (!findStoreFiles(files) || item != files.storeFile || ::lstat(item.c_str(), &store) != 0 ||
      store.st_nlink != 2) {
    return "";
  }
  std::string found;
  if (DIR* folder = ::opendir(files.storeFolder.c_str())) {
    while (const struct dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      struct stat info {};
      const std::string path = files.storeFolder + "/" + name;
      if (name.rfind(kVaskiRestorePendingPrefix, 0) == 0 && ::lstat(path.c_str(), &info) == 0 &&
          info.st_dev == store.st_dev && info.st_ino == store.st_ino) {
        found = path;
      }
    }
    ::closedir(folder);
  }
  return found;
}

// The library says which item stood in the way of the super-user and why;
// the words here only name it and say what to do.
std::string superUserRefusal() {
  VaskRefusal refusal{};
  if (vaskLastRefusal(&refusal) != VASK_OK) return "";
  const std::string item = refusal.item;
  struct stat info {};
  const bool folder = ::lstat(item.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (refusal.kind == VASK_REFUSED_HARD_LINKS) {
    const std::string other = restoreSecondName(item);
    if (!other.empty()) {
      return ": " + itemWords(item) + item + " " + refusal.reason + ": its other name " + other +
             " is left by a restore an older vask did not finish; root's next write session "
             "or vask restore removes that name";
    }
  }
  std::string reason = refusal.reason;
  if (refusal.kind == VASK_REFUSED_OWNER && ::lstat(item.c_str(), &info) == 0) {
    const std::string number = "user " + std::to_string(info.st_uid);
    const std::string::size_type at = reason.find(number);
    if (at != std::string::npos) reason.replace(at, number.size(), userName(info.st_uid));
  }
  return ": " + itemWords(item) + item + " " + reason + advice(refusal, folder);
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// A journal beside the file after a refused open is a hot one: a writer
// died before it committed or rolled back. A read cannot roll it back, and
// a write would replay whatever it holds, also what someone else put in
// it: the step named is one that replays nothing.
std::string hotJournal() {
  StoreFiles files;
  if (!findStoreFiles(files)) return "";
  const std::string journal = hotJournalPath(files);
  if (journal.empty()) return "";
  return ": a writer that did not finish left the hot journal " + journal +
         ", which a read cannot roll back and a write session would replay as it stands. " +
         kHotJournalStep +
         "; `vask check` run as root reports the journal and checks the store "
         "file without it";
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

// The first folder on the way to path that this user may not enter.
std::optional<std::string> unenterableFolder(const std::string& path) {
  for (std::string::size_type end = path.find('/', 1); end != std::string::npos;
       end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    if (::access(folder.c_str(), X_OK) != 0) {
      if (errno == EACCES) return folder;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Failure> unseenStore(const std::string& doing) {
  StoreFiles files;
  if (!findStoreFiles(files)) return std::nullopt;
  for (const std::string* file : {&files.storeFile, &files.backupFile}) {
    struct stat info;
    if (::lstat(file->c_str(), &info) == 0 || errno != EACCES) continue;
    const std::optional<std::string> folder = unenterableFolder(*file);
    if (!folder) continue;
    return Failure::told(doing + ": access refused: " + userName(::geteuid()) +
                             " may not enter the folder " + *folder + ", so " + *file +
                             " cannot be seen",
                         VASK_ERR_ACCESS, kExitAccess);
  }
  return std::nullopt;
}

std::string resultName(int code) {
  const VaskiResultName* r = vaskiFindResultName(code);
  return r ? r->name : "unknown result code";
}

std::string resultWords(int code) {
  const VaskiResultName* r = vaskiFindResultName(code);
  return r ? r->words : "result code " + std::to_string(code);
}

int resultCodeFor(int sqliteCode) {
  return vaskiSQLiteErrorMap(vasktools::primaryCode(sqliteCode));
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
  if (std::optional<Failure> unseen = unseenStore(doing)) return *unseen;
  std::string words = doing + ": there is no store: " + files.storeFile + " does not exist";
  if (exists(files.backupFile)) {
    words +=
        "; its backup " + files.backupFile + " does, and `vask restore` (as root) puts it back";
  }
  return Failure::told(words, VASK_ERR_NOT_FOUND, kExitNoStore);
}

void requireSuperUser(const std::string& words) {
  if (::geteuid() != 0) throw Failure::told(words, VASK_ERR_ACCESS, kExitAccess);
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
