#include "support/as_user.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/temp_support_dir.h"

namespace vasktest {

namespace {

bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  bool ok = out >= 0;
  char buffer[65536];
  while (ok) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write(out, buffer, static_cast<size_t>(n)) == n;
  }
  if (out >= 0 && close(out) != 0) ok = false;
  close(in);
  return ok && chmod(to.c_str(), mode) == 0;
}

std::string baseName(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder below /tmp that every user may enter, removed with everything in
// it when the object goes. The checkout and TMPDIR may be private to root.
class ReachableScratch {
 public:
  ReachableScratch() {
    std::string name = "/tmp/vask-program-XXXXXX";
    if (mkdtemp(&name[0]) == nullptr) return;
    path_ = name;
    if (chmod(path_.c_str(), 0755) != 0) {
      removeTree(path_);
      path_.clear();
    }
  }
  ~ReachableScratch() {
    if (!path_.empty()) removeTree(path_);
  }
  ReachableScratch(const ReachableScratch&) = delete;
  ReachableScratch& operator=(const ReachableScratch&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

bool runningAsRoot() { return geteuid() == 0; }

std::string rootSkipReason(const char* why) {
  std::string reason = "needs the super-user";
  if (why != nullptr && *why != '\0') reason += std::string(": ") + why;
  return reason;
}

int runAsNobody(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    gid_t group = kNobodyId;
    if (setgroups(1, &group) != 0 || setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0) {
      _exit(125);
    }
    int rc = body();
    _exit(rc & 0xff);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runProgramAsNobody(const std::string& program,
                       const std::function<int(const std::string& copy)>& body) {
  ReachableScratch scratch;
  if (scratch.path().empty()) return -1;
  const std::string copy = scratch.path() + "/" + baseName(program);
  if (!copyFile(program, copy, 0755) ||
      !copyFile(VASK_LIBRARY_PATH, scratch.path() + "/" + VASK_LIBRARY_SONAME, 0644)) {
    return -1;
  }
  return runAsNobody([&] {
    // Searched before the build tree's run path, which the user may not reach.
    setenv("LD_LIBRARY_PATH", scratch.path().c_str(), 1);
    return body(copy);
  });
}

}  // namespace vasktest
