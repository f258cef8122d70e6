#include "vask_cli/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/vask.h>

#include <cstring>
#include <optional>

#include "vask_cli/output.h"
#include "vask_cli/statement.h"
#include "vask_cli/store_damage.h"
#include "vask_cli/store_files.h"

namespace vaskcli {

namespace {

const char* const kEmptyWords = "is empty (0 bytes)";

// lstat looks at the entry itself rather than its target. A path that cannot be examined counts as
// no link.
bool isLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// What the first bytes of a regular file say; nothing when they are a
// database header or the file cannot be read.
std::optional<std::string> contentsWords(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> words;
  if (::fstat(fd, &st) != 0) {
    words = std::nullopt;
  } else if (!S_ISREG(st.st_mode)) {
    words = "is not a regular file";
  } else if (st.st_size == 0) {
    words = kEmptyWords;
  } else if (!startsWithDatabaseHeader(fd)) {
    words = "is not an SQLite database";
  }
  ::close(fd);
  return words;
}

}  // namespace

bool startsWithDatabaseHeader(int fd) {
  static constexpr char kDatabaseHeader[] = "SQLite format 3";  // with its NUL: 16 bytes
  char header[sizeof kDatabaseHeader] = {};
  // A shorter file gives a short read: with 10 bytes, 10 differs from 16 and the answer is false.
  // pread leaves the descriptor's offset alone.
  return ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
         std::memcmp(header, kDatabaseHeader, sizeof header) == 0;
}

Failure notAStore(const std::string& path, const std::string& words, int code) {
  return Failure::told(
      "the store's database file " + escapeText(path) + " " + words + ": it is not a vask store",
      code, kExitNotAStore);
}

Failure storeRefused(const std::string& doing, int rc) {
  StoreFiles files;
  if (!findStoreFiles(files)) return Failure(doing, rc);
  const std::string& file = files.storeFile;
  const std::string& folder = files.storeFolder;
  const char* refused = ", which the library refuses to follow";
  if (isLink(folder)) {
    return Failure::told(
        doing + ": the store folder " + escapeText(folder) + " is a symbolic link" + refused, rc,
        kExitAccess);
  }
  if (isLink(file)) {
    return Failure::told(
        doing + ": the store's database file " + escapeText(file) + " is a symbolic link" + refused,
        rc, kExitAccess);
  }
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0) return Failure(doing, rc);
  std::optional<std::string> words = S_ISREG(st.st_mode)
                                         ? contentsWords(file)
                                         : std::optional<std::string>("is not a regular file");
  if (!words) {
    // A database header, and SQLite could not read on: damage, told in
    // SQLite's words, not the input/output failure its code also covers.
    if (rc == VASK_ERR_IO) {
      if (const std::optional<std::string> damage = damageSeenOnOpen()) return damaged(*damage);
    }
    return Failure(doing, rc);
  }
  // An empty file is told alike whichever command meets it.
  return notAStore(file, *words, *words == kEmptyWords ? VASK_ERR_MISSING : rc);
}

void requireDatabaseFile(sqlite3* db, const std::string& doing) {
  const std::string path = storeFilePath();
  Statement pages(db, "PRAGMA page_count", doing);
  if (pages.prepareCode() == SQLITE_NOTADB) {
    throw notAStore(path, "is not an SQLite database", VASK_ERR_IO);
  }
  const int rc = pages.stepCode();
  if (isDamage(rc)) throw damaged(sqlite3_errmsg(db));
  if (rc == SQLITE_ROW && pages.integer(0) == 0) {
    throw notAStore(path, kEmptyWords, VASK_ERR_MISSING);
  }
  if (rc != SQLITE_ROW) throw Failure(doing, resultCodeFor(rc));
}

}  // namespace vaskcli
