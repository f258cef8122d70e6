#include "lock_holder.h"

#include <fcntl.h>
#include <vask/store_layout.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "file_descriptor.h"
#include "terminal_text.h"

namespace vasktools {

namespace {

// SQLite's lock bytes in a database file (its unix file locking).
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kReservedByte = kPendingByte + 1;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

// The process whose lock conflicts with a write lock on the range: a write
// lock conflicts with every lock of another process.
std::optional<pid_t> holderOf(int fd, off_t start, off_t length) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0) {
    return std::nullopt;
  }
  return probe.l_pid;
}

// The whole file: a name may hold any byte but NUL, a newline included.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The kernel's short name, else the first word of the command line.
std::string programOf(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  // The kernel ends the name with one newline of its own.
  std::string name = contents(folder + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  if (name.empty()) {
    std::string command = contents(folder + "/cmdline");
    command = command.substr(0, command.find('\0'));
    const std::string::size_type slash = command.rfind('/');
    name = slash == std::string::npos ? command : command.substr(slash + 1);
  }
  return name;
}

}  // namespace

std::optional<LockHolder> findLockHolder(const std::string& dbPath) {
  try {
    // Non-blocking: a FIFO planted at the path must not stop the look-up.
    Descriptor fd(::open(dbPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    const off_t ranges[][2] = {{kPendingByte, 1}, {kReservedByte, 1}, {kSharedFirst, kSharedSize}};
    for (const auto& range : ranges) {
      if (std::optional<pid_t> pid = holderOf(fd.get(), range[0], range[1])) {
        return LockHolder{*pid, programOf(*pid)};
      }
    }
  } catch (...) {
    // Naming the holder is a courtesy; its failure changes no outcome.
  }
  return std::nullopt;
}

std::string describeLockHolder(const LockHolder& holder) {
  std::string text = "process " + std::to_string(holder.pid);
  // Any process chooses its own name: it is shown escaped, never as it is.
  if (!holder.program.empty()) text += " (" + terminalText(holder.program) + ")";
  return text;
}

std::string storeFileFromEnvironment() {
  const char* folder = ::secure_getenv(kVaskiSupportFolderVariable);
  if (folder == nullptr || *folder == '\0') folder = kVaskiSupportFolder;
  return std::string(folder) + "/" + kVaskiStoreRootName + "/" + kVaskiStoreFolderName + "/" +
         kVaskiStoreFileName;
}

}  // namespace vasktools
