// Result codes in words, the program's exit statuses, and the failure that
// ends a command.
#ifndef VASK_TOOLS_VASK_CLI_RESULTS_H_
#define VASK_TOOLS_VASK_CLI_RESULTS_H_

#include <optional>
#include <stdexcept>
#include <string>

namespace vaskcli {

// Exit statuses of the program. They are part of its interface: scripts
// branch on them, so a value never changes its meaning.
enum ExitStatus : int {
  kExitOk = 0,            // done
  kExitFailure = 1,       // any failure not listed below
  kExitDiffers = 1,       // diff: the two states differ (as diff(1) says it)
  kExitUsage = 2,         // the command line is wrong
  kExitNoStore = 3,       // there is no store file
  kExitNotFound = 4,      // the named collection or payload is not in the store
  kExitBusy = 5,          // the store stayed locked (VASK_ERR_BUSY)
  kExitAccess = 6,        // access refused (VASK_ERR_ACCESS)
  kExitIncompatible = 7,  // the store needs a newer library (VASK_ERR_INCOMPATIBLE)
  kExitStoreLost = 8,     // verify: the store file is gone, a backup exists
  kExitFindings = 9,      // check: the record breaks one of its rules
  kExitBadBackup = 10,    // restore: no backup, or one that fails its checks
  kExitStoreSound = 11,   // restore: the store is sound; --force replaces it
  kExitNotAStore = 12,    // the file is not a vask store (empty, foreign, damaged)
};

// What to do about a hot journal beside the store, safe whoever wrote it:
// nothing in it is replayed.
inline constexpr const char* kHotJournalStep =
    "Move it aside (mv vask.db-journal vask.db-journal.aside in the store folder) and run "
    "`vask restore --force` as root, which puts the backup back and replays nothing";

// "VASK_ERR_BUSY" for 14; "unknown result code" for a code the interface
// does not define.
std::string resultName(int code);

// "the store is busy" for 14.
std::string resultWords(int code);

// The result code the library gives for an SQLite result (an extended code
// by its primary one).
int resultCodeFor(int sqliteCode);

// The exit status a failing result code gives when nothing more specific
// applies: busy, access and incompatible have their own, the rest is 1.
int exitStatusFor(int code);

// Ends a command: what went wrong in words, the result code behind it, and
// the exit status the program leaves with. what() holds the words without
// the constant's name.
class Failure : public std::runtime_error {
 public:
  // doing is what was attempted ("cannot list the collections"); the code's
  // words follow it. The exit status defaults to exitStatusFor(code).
  Failure(const std::string& doing, int code);
  Failure(const std::string& doing, int code, int exitStatus);
  // A failure told in words of its own ("there is no store").
  static Failure told(const std::string& words, int code, int exitStatus);

  int code() const { return code_; }
  int exitStatus() const { return exitStatus_; }
  // "cannot list the collections: the store is busy (VASK_ERR_BUSY)"
  std::string message() const;

 private:
  struct Told {};
  Failure(Told, const std::string& words, int code, int exitStatus);

  int code_;
  int exitStatus_;
};

// No store file: "DOING: there is no store: PATH does not exist" (unless a
// folder this user may not enter hides it: unseenStore), and when a
// backup is present, where it is and that `vask restore` puts it back.
// VASK_ERR_NOT_FOUND, kExitNoStore.
Failure noStore(const std::string& doing);

// When the store file or its backup cannot be seen for a folder this user
// may not enter: "DOING: access refused: user 65534 (nobody) may not enter
// the folder PATH, so FILE cannot be seen", VASK_ERR_ACCESS, kExitAccess.
// Without it such a store would be told as absent.
std::optional<Failure> unseenStore(const std::string& doing);

// For the commands only the super-user may run: unless it runs them, the
// words ("cannot restore: only the super-user may replace the store") are
// thrown with VASK_ERR_ACCESS and kExitAccess, before anything is touched.
void requireSuperUser(const std::string& words);

// "DOING: access refused: user 65534 (nobody) may not write in the folder
// PATH", with kExitAccess.
Failure writeRefused(const std::string& doing, int code, const std::string& folder);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_RESULTS_H_
