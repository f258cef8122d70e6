/*
 * Keeps dated copies of the backup in a folder beneath the store's and judges whether a copy is a
 * usable store. An addition copies the source into a locked temporary file, checks it with SQLite,
 * renames it to a stamped name and only then removes generations beyond the number kept. A
 * generation's time and sequence live in its name alone: one function writes them, another reads
 * them back, and listings sort by them. Entries are reached through the folder's descriptor,
 * except that SQLite opens a copy by its path.
 */
#include "vask_cli/generations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/store_layout.h>
#include <vask/vask.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "vask_cli/database_image.h"
#include "vask_cli/folder_files.h"
#include "vask_cli/output.h"
#include "vask_cli/results.h"
#include "vask_cli/statement.h"
#include "vask_cli/store_folder.h"
#include "whole_write.h"

namespace vaskcli {

namespace {

using vasktools::Descriptor;

constexpr std::size_t kStampLength = 16;  // YYYYMMDDTHHMMSSZ
// The largest sequence that fits the three digits parseStampedName accepts; a longer tail would
// make files the listing skips.
constexpr int kMaxSequence = 999;
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

Failure generationFailed(const std::string& what, int code) {
  return Failure::told("the backup was made, but no generation was added: " + what, code,
                       exitStatusFor(code));
}

// The range must lie within text; parseStampedName checks the length before it asks.
bool digits(const std::string& text, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Call it only on checked digits: stoi would throw on anything else. At most four are read, so the
// value cannot overflow.
int number(const std::string& text, std::size_t from, std::size_t count) {
  return std::stoi(text.substr(from, count));
}

// The bytes of source into fd, through one buffer (plain reads and writes,
// which the power-loss explorer follows).
bool copyAll(int source, int fd) {
  // The descriptor's position may be anywhere, so the copy starts from the first byte; a source
  // that cannot seek fails here.
  if (::lseek(source, 0, SEEK_SET) != 0) return false;
  std::string buffer(kCopyChunk, '\0');
  for (;;) {
    const ssize_t got = ::read(source, buffer.data(), buffer.size());
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (vasktools::writeAll(fd, buffer.data(), static_cast<std::size_t>(got)) != 0) return false;
  }
}

// The temporary file a new generation is written in. It stays locked
// while this process works on it: a later addition removes only those no
// process holds, left by one that was interrupted.
class TemporaryGeneration {
 public:
  explicit TemporaryGeneration(int folder) : folder_(folder) {}
  ~TemporaryGeneration() {
    // The name is empty when no file was made or placeAt has renamed it. Otherwise the unfinished
    // file goes, also when an exception unwinds addGeneration.
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }
  TemporaryGeneration(const TemporaryGeneration&) = delete;
  TemporaryGeneration& operator=(const TemporaryGeneration&) = delete;

  bool create() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = kVaskiGenerationTemporaryPrefix + std::to_string(::getpid()) + "-" +
                               std::to_string(attempt);
      // O_EXCL refuses a name already there, even a link, and the loop then tries the next number.
      // Mode 0600 keeps the copy private until its final owner and mode are set.
      Descriptor fd(::openat(folder_, name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd.valid()) {
        // Recorded before the lock is tried, so that the destructor removes the file even if
        // locking fails.
        name_ = name;
        fd_ = std::move(fd);
        return ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }

  // Under its lasting name, after every one made in that second: a name
  // freed by pruning is not taken again, so the newest has the highest.
  bool placeAt(std::time_t made, int after, std::string& placed) {
    // EEXIST moves on to the next sequence; another error ends the search. Past 999 in one second
    // the placing fails.
    for (int sequence = after + 1; sequence <= kMaxSequence; ++sequence) {
      const std::string target = generationName(made, sequence);
      if (renameNoReplace(folder_, name_, target)) {
        name_.clear();
        placed = target;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

 private:
  // Borrowed: the caller's descriptor must stay open longer than this object, whose destructor
  // still uses it.
  int folder_;
  Descriptor fd_;
  std::string name_;
};

// A listing of the folder through its descriptor; closedir closes it.
DIR* openListing(int folder) {
  // Opening "." gives a separate read position, so each listing starts at the beginning and
  // closedir leaves the caller's descriptor open.
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* entries = ::fdopendir(fd);
  if (entries == nullptr) ::close(fd);
  return entries;
}

// Temporary files no process holds any more.
void removeLeftovers(int folder) {
  DIR* entries = openListing(folder);
  if (entries == nullptr) return;
  // Names are gathered first, so that no entry is removed while readdir is still walking the
  // folder.
  std::vector<std::string> names;
  while (const struct dirent* entry = ::readdir(entries)) {
    if (std::strncmp(entry->d_name, kVaskiGenerationTemporaryPrefix,
                     std::strlen(kVaskiGenerationTemporaryPrefix)) == 0) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(entries);
  for (const std::string& name : names) {
    Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) continue;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // LOCK_NB makes a held lock fail at once, so an addition still running keeps its file and is
    // not waited for.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) ::unlinkat(folder, name.c_str(), 0);
  }
}

}  // namespace

// The time is written in UTC, so a name means the same in any time zone. Sequence 1 adds no tail:
// 3 February 2027, 04:05:06 gives the prefix and 20270203T040506Z, and the next one in that second
// ends in "-2".
std::string stampedName(const std::string& prefix, std::time_t made, int sequence) {
  struct tm utc {};
  ::gmtime_r(&made, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string name = prefix + stamp;
  if (sequence > 1) name += "-" + std::to_string(sequence);
  return name;
}

// The inverse of stampedName. The outputs are written only on success.
bool parseStampedName(const std::string& name, const std::string& prefix, std::time_t* made,
                      int* sequence) {
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::size_t at = prefix.size();
  // The length is tested first, which keeps the fixed positions after it in range.
  if (name.size() < at + kStampLength || !digits(name, at, 8) || name[at + 8] != 'T' ||
      !digits(name, at + 9, 6) || name[at + 15] != 'Z') {
    return false;
  }
  int seq = 1;
  const std::size_t tail = at + kStampLength;
  if (name.size() > tail) {
    const std::size_t count = name.size() - tail - 1;
    if (name[tail] != '-' || count == 0 || count > 3 || !digits(name, tail + 1, count) ||
        name[tail + 1] == '0') {
      return false;
    }
    seq = number(name, tail + 1, count);
    // "-1" is refused, since stampedName writes the first sequence without a tail.
    if (seq < 2) return false;
  }
  struct tm utc {};
  // struct tm counts years from 1900 and months from 0.
  utc.tm_year = number(name, at, 4) - 1900;
  utc.tm_mon = number(name, at + 4, 2) - 1;
  utc.tm_mday = number(name, at + 6, 2);
  utc.tm_hour = number(name, at + 9, 2);
  utc.tm_min = number(name, at + 11, 2);
  utc.tm_sec = number(name, at + 13, 2);
  // timegm carries fields that are out of range into the next unit: 30 February 2027 becomes 2
  // March, which is written back as 20270302 and so no longer matches the name.
  const std::time_t time = ::timegm(&utc);
  // Only a name this tool would make: 20270230 is no date.
  if (time == static_cast<std::time_t>(-1) || stampedName(prefix, time, seq) != name) return false;
  *made = time;
  *sequence = seq;
  return true;
}

std::string generationName(std::time_t made, int sequence) {
  return stampedName(kVaskiGenerationPrefix, made, sequence);
}

std::string generationsFolderPath(const StoreFiles& files) {
  return files.storeFolder + "/" + kVaskiGenerationsFolderName;
}

// On failure the descriptor returned is invalid, and the reason goes to problem unless that is
// null.
Descriptor openGenerationsFolder(const StoreFiles& files, std::string* problem) {
  FolderProblem found = FolderProblem::kNone;
  struct stat info {};
  Descriptor folder = openOwnFolder(files.storeFolder, kVaskiGenerationsFolderName, &found, &info);
  if (!folder.valid() && problem != nullptr) {
    *problem = "the generations folder " + generationsFolderPath(files) + " " +
               folderProblemText(found, info);
  }
  return folder;
}

std::vector<StampedFile> listStamped(int folder, const std::string& prefix) {
  std::vector<StampedFile> found;
  DIR* entries = openListing(folder);
  // A folder that cannot be listed looks the same to the caller as an empty one.
  if (entries == nullptr) return found;
  while (const struct dirent* entry = ::readdir(entries)) {
    StampedFile file;
    file.name = entry->d_name;
    if (!parseStampedName(file.name, prefix, &file.made, &file.sequence)) continue;
    struct stat info {};
    // A symbolic link is judged as itself, not by its target, and so is left out.
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    file.size = static_cast<std::int64_t>(info.st_size);
    found.push_back(std::move(file));
  }
  ::closedir(entries);
  // Newest first, which pruning and the search for the newest sound generation rely on. Sequences
  // compare as numbers: "-10" counts as newer than "-9", where text order would reverse them.
  std::sort(found.begin(), found.end(), [](const StampedFile& a, const StampedFile& b) {
    return a.made != b.made ? a.made > b.made : a.sequence > b.sequence;
  });
  return found;
}

std::vector<Generation> listGenerations(int folder, const std::string& folderPath) {
  std::vector<Generation> found;
  for (StampedFile& file : listStamped(folder, kVaskiGenerationPrefix)) {
    Generation generation;
    // Built before the name is moved out of file.
    generation.path = folderPath + "/" + file.name;
    generation.name = std::move(file.name);
    generation.made = file.made;
    generation.sequence = file.sequence;
    generation.size = file.size;
    found.push_back(std::move(generation));
  }
  return found;
}

// Stops at the first test that fails and puts the reason in problem; sound is set only once all
// have passed.
GenerationState inspectGeneration(const std::string& path) {
  GenerationState state;
  // immutable: no lock and no journal, nothing written beside the file.
  const std::string uri = "file:" + path + "?immutable=1";
  sqlite3* opened = nullptr;
  const int openRc =
      sqlite3_open_v2(uri.c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  // Wrapped before the result is checked, because SQLite usually hands back a handle even when
  // opening fails.
  Connection db(opened);
  if (openRc != SQLITE_OK || !db) {
    state.problem = "SQLite cannot open it: " + std::string(sqlite3_errstr(openRc));
    return state;
  }
  int code = SQLITE_OK;
  // A database without faults answers with the single row "ok"; otherwise the rows describe the
  // damage, and the first is quoted.
  const std::vector<Row> check = selectRows(db.get(), "PRAGMA quick_check", &code);
  if (code != SQLITE_OK) {
    state.problem = "it is damaged: " + std::string(sqlite3_errstr(code));
    return state;
  }
  if (check.empty() || check[0].empty() || !check[0][0] || *check[0][0] != "ok") {
    const std::string first =
        !check.empty() && !check[0].empty() && check[0][0] ? *check[0][0] : "";
    state.problem = "it is damaged: quick_check says " + escapeText(first);
    return state;
  }
  std::set<std::string> tables;
  for (const Row& row :
       selectRows(db.get(), "SELECT name FROM sqlite_master WHERE type = 'table'", &code)) {
    if (!row.empty() && row[0]) tables.insert(*row[0]);
  }
  for (const char* table : kVaskiStoreTables) {
    if (tables.count(table) == 0) {
      state.problem = "it is not a store: it lacks the table " + std::string(table);
      return state;
    }
  }
  // count(*) gives one row even for an empty table, so a missing row or a null means the count
  // failed.
  const std::vector<Row> count = selectRows(db.get(), "SELECT count(*) FROM tolm_payload", &code);
  if (code != SQLITE_OK || count.empty() || count[0].empty() || !count[0][0]) {
    state.problem = "its payloads cannot be counted: " + std::string(sqlite3_errstr(code));
    return state;
  }
  state.payloads = std::stoll(*count[0][0]);
  state.sound = true;
  return state;
}

// Expects the list newest first, as listGenerations returns it, and opens no more files once one
// passes.
std::optional<Generation> newestSoundGeneration(const std::vector<Generation>& generations) {
  for (const Generation& generation : generations) {
    if (inspectGeneration(generation.path).sound) return generation;
  }
  return std::nullopt;
}

// The source stays the caller's to close. Up to the placing a failure throws; after it, a
// generation that cannot be removed is merely absent from the removed list.
AddedGeneration addGeneration(const StoreFiles& files, int source, int keep) {
  struct stat info {};
  const FolderProblem made = makeOwnFolder(files.storeFolder, kVaskiGenerationsFolderName, &info);
  if (made != FolderProblem::kNone) {
    throw generationFailed("the generations folder " + generationsFolderPath(files) + " " +
                               folderProblemText(made, info),
                           made == FolderProblem::kUnusable ? VASK_ERR_IO : VASK_ERR_ACCESS);
  }
  std::string problem;
  Descriptor folder = openGenerationsFolder(files, &problem);
  if (!folder.valid()) throw generationFailed(problem, VASK_ERR_ACCESS);
  const std::string folderPath = generationsFolderPath(files);
  // Done before the copy, which may need the space the leftovers take.
  removeLeftovers(folder.get());

  // Declared after folder, so it is destroyed first, while the descriptor its destructor needs is
  // still open.
  TemporaryGeneration temporary(folder.get());
  if (!temporary.create()) {
    throw generationFailed("a new file cannot be made in " + folderPath, VASK_ERR_IO);
  }
  // Owner, mode and content are settled, and flushed by fsync, before the file gets its lasting
  // name; otherwise a power loss could leave that name on an incomplete copy. The chain stops at
  // the first failure, so errno describes that step.
  if (!copyAll(source, temporary.fd()) || ::fchown(temporary.fd(), 0, kVaskiGenerationGroup) != 0 ||
      ::fchmod(temporary.fd(), kVaskiGenerationMode) != 0 || ::fsync(temporary.fd()) != 0) {
    throw generationFailed(
        "the copy into " + folderPath + " failed: " + std::string(std::strerror(errno)),
        VASK_ERR_IO);
  }
  // Checked under its temporary name, so an unsound copy is discarded and never pushes out an
  // older generation.
  const GenerationState state = inspectGeneration(folderPath + "/" + temporary.name());
  if (!state.sound) throw generationFailed("the copy " + state.problem, VASK_ERR_IO);

  AddedGeneration added;
  std::string placed;
  const std::time_t now = std::time(nullptr);
  // The highest sequence already used in this second: with 1 and 3 present it becomes 3, and the
  // new file takes 4, not the free 2.
  int after = 0;
  for (const Generation& generation : listGenerations(folder.get(), folderPath)) {
    if (generation.made == now) after = std::max(after, generation.sequence);
  }
  // The rename is synced before anything is removed, so a power loss cannot keep the removals yet
  // lose the new name.
  if (!temporary.placeAt(now, after, placed) || !syncFolder(folder.get())) {
    throw generationFailed("the copy cannot be put in place in " + folderPath, VASK_ERR_IO);
  }
  // Listed again so that the new file counts towards the number kept.
  std::vector<Generation> all = listGenerations(folder.get(), folderPath);
  for (const Generation& generation : all) {
    if (generation.name == placed) added.made = generation;
  }
  // At least one is kept, even for zero or a negative keep. With keep 3 and five files listed,
  // indexes 3 and 4 are removed. If the clock was set back, the new file may sort among those; it
  // is skipped, and one more than keep remains.
  const std::size_t kept = static_cast<std::size_t>(std::max(keep, 1));
  for (std::size_t i = kept; i < all.size(); ++i) {
    // Never the one just made, whatever clocks say.
    if (all[i].name == placed) continue;
    if (::unlinkat(folder.get(), all[i].name.c_str(), 0) == 0) added.removed.push_back(all[i].name);
  }
  // The result is ignored: the new generation is already synced, and a removal undone by a power
  // loss can be repeated by a later addition.
  if (!added.removed.empty()) (void)syncFolder(folder.get());
  return added;
}

}  // namespace vaskcli
