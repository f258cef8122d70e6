/*
 * Turns the name of one side of a comparison into an open connection with the store's tables. The
 * constructor tries the fixed names first, then a generation's number, then a path, and hands over
 * to an opener that leaves db_ pointing into store_ or connection_. openDatabase opens a file once
 * and makes its checks and reads through that one descriptor; content without a database header
 * may go on to the export loader. kind_ has to be set before openDatabase runs, as it picks the
 * exit status and whether an export is accepted.
 */
#include "vask_cli/diff_sides.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/vask.h>

#include <cerrno>
#include <cstring>

#include "file_descriptor.h"
#include "vask_cli/export_loading.h"
#include "vask_cli/folder_files.h"
#include "vask_cli/kept_backups.h"
#include "vask_cli/output.h"
#include "vask_cli/results.h"
#include "vask_cli/statement.h"
#include "vask_cli/store_file.h"
#include "vask_cli/store_files.h"

namespace vaskcli {

namespace {

// At most nine digits, so std::stoul cannot overflow. A longer run of digits is taken as a path,
// and a file named 12 can be reached as ./12.
bool wholeNumber(const std::string& text) {
  return !text.empty() && text.size() < 10 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

DiffSide::DiffSide(const std::string& named) {
  StoreFiles files;
  if (!findStoreFiles(files)) {
    throw Failure::told(std::string(kComparing) + ": the support folder's path is unusable",
                        VASK_ERR_NOT_FOUND, kExitNoStore);
  }
  if (named == "store") {
    openStore();
    return;
  }
  if (named == "backup") {
    kind_ = "backup";
    openDatabase(files.backupFile);
    return;
  }
  if (wholeNumber(named)) {
    const std::vector<KeptGeneration> generations = keptGenerations();
    const std::size_t n = std::stoul(named);
    // Zero has to be refused here, or n - 1 below would wrap around; generation 1 is the first
    // element.
    if (n == 0 || n > generations.size()) {
      throw Failure::told(std::string(kComparing) + ": there is no generation " + named + " (" +
                              std::to_string(generations.size()) + " kept, 1 the newest)",
                          VASK_ERR_NOT_FOUND, kExitUsage);
    }
    kind_ = "generation";
    openDatabase(generations[n - 1].path);
    return;
  }
  // The store's own file named by its path is the store: a second
  // descriptor of it, closed, would drop the locks of the session.
  struct stat named_ {};
  struct stat live {};
  // stat follows symbolic links, so a link to the store counts as the store. A path that cannot be
  // examined falls through to openDatabase, which reports why.
  if (::stat(named.c_str(), &named_) == 0 && ::stat(files.storeFile.c_str(), &live) == 0 &&
      sameFile(named_, live)) {
    openStore();
    return;
  }
  kind_ = "database";
  openDatabase(named);
}

void DiffSide::openStore() {
  kind_ = "store";
  store_.emplace();
  path_ = store_->path();
  db_ = store_->db();
}

void DiffSide::openDatabase(const std::string& path) {
  path_ = path;
  // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer; the check for a
  // regular file then refuses it.
  vasktools::Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!file.valid()) {
    if (errno == ENOENT) {
      throw Failure::told(std::string(kComparing) + ": " + escapeText(path) + " does not exist",
                          VASK_ERR_NOT_FOUND, kind_ == "database" ? kExitNotAStore : kExitNoStore);
    }
    if (errno == ELOOP) throw notComparable(path, "is a symbolic link, which is not followed");
    throw Failure::told(std::string(kComparing) + ": " + escapeText(path) +
                            " cannot be opened: " + std::strerror(errno),
                        errno == EACCES ? VASK_ERR_ACCESS : VASK_ERR_IO,
                        errno == EACCES ? kExitAccess : kExitFailure);
  }
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw notComparable(path, "is not a regular file");
  }
  if (!startsWithDatabaseHeader(file.get())) {
    if (kind_ != "database") throw notComparable(path, "is not an SQLite database");
    openExport(path, file.get());
    return;
  }
  // The super-user lets SQLite read only a file no other user can change;
  // another's is copied and read from memory.
  const bool trusted = ::geteuid() != 0 || (info.st_uid == 0 && info.st_nlink == 1 &&
                                            (info.st_mode & (S_IWGRP | S_IWOTH)) == 0);
  int code = SQLITE_OK;
  if (trusted) {
    // Read through the descriptor held: the path may name another file by
    // now. immutable: no lock is taken and no journal looked for, since no
    // one writes a kept copy.
    const std::string uri =
        "file:/proc/self/fd/" + std::to_string(file.get()) + "?mode=ro&immutable=1";
    sqlite3* raw = nullptr;
    code = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // Taken over before the code is looked at: SQLite can hand back a connection even when opening
    // fails, and it still has to be closed.
    connection_.reset(raw);
    if (code == SQLITE_OK) {
      // The descriptor SQLite opened stays; ours may go.
      sqlite3_exec(raw, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    }
  }
  if (!trusted || code != SQLITE_OK) {
    std::string bytes;
    // The copy has to start at the first byte, wherever earlier reads left the offset.
    if (::lseek(file.get(), 0, SEEK_SET) != 0 || !readAll(file.get(), bytes)) {
      throw notComparable(path, "cannot be read");
    }
    connection_ = openImage(bytes, &code);
    if (!connection_) throw notComparable(path, "cannot be read as a database");
  }
  db_ = connection_.get();
  // A database header alone does not make a store. A missing pcd_meta table fails in the prepare,
  // a missing row in the step.
  Statement compat(db_, "SELECT value FROM pcd_meta WHERE key = 'schema_compatibility_version'",
                   kComparing);
  if (compat.prepareCode() != SQLITE_OK || compat.stepCode() != SQLITE_ROW) {
    throw notComparable(path, "is not a vask store: it has no schema_compatibility_version");
  }
}

void DiffSide::openExport(const std::string& path, int fd) {
  kind_ = "export";
  connection_ = loadExport(path, fd);
  db_ = connection_.get();
}

}  // namespace vaskcli
