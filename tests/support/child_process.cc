#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "support/as_user.h"
#include "support/support_folder.h"

namespace vasktest {

namespace {

bool dropTo(RunAs as) {
  if (as == RunAs::kCaller) return true;
  gid_t group = kNobodyId;
  return setgroups(1, &group) == 0 && setgid(kNobodyId) == 0 && setuid(kNobodyId) == 0;
}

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

// What a child of runInChild took along: the scratch folder (the library's
// copy is in it) and the copy of each file, by its original path.
struct TakenAlong {
  std::string folder;
  std::map<std::string, std::string> copies;
};

// Set in the child alone, before its body runs.
const TakenAlong* gTakenAlong = nullptr;

// Copies the library and the files into the scratch folder, each file in a
// folder of its own (a program and a script may share a name).
bool copyAlong(const std::string& folder, const std::vector<std::string>& files,
               TakenAlong& taken) {
  if (folder.empty() || !copyFile(VASK_LIBRARY_PATH, folder + "/" + VASK_LIBRARY_SONAME, 0644)) {
    return false;
  }
  taken.folder = folder;
  for (const std::string& file : files) {
    struct stat info;
    const std::string own = folder + "/" + std::to_string(taken.copies.size());
    if (stat(file.c_str(), &info) != 0 || mkdir(own.c_str(), 0755) != 0 ||
        chmod(own.c_str(), 0755) != 0) {
      return false;
    }
    const std::string copy = own + "/" + baseName(file);
    if (!copyFile(file, copy, (info.st_mode & 0111) != 0 ? 0755 : 0644)) return false;
    taken.copies[file] = copy;
  }
  return true;
}

// In the child, after a failed exec: why the program did not start, on the
// standard error the parent collects.
void sayNotStarted(const std::string& path, int error) {
  std::string words = "cannot start " + path + ": " + std::strerror(error);
  if (error == EACCES && geteuid() != 0) {
    words += " (user " + std::to_string(geteuid()) +
             " cannot reach it: run it through runProgram as that user, or take it along "
             "into runInChild)";
  }
  words += "\n";
  if (write(STDERR_FILENO, words.data(), words.size()) < 0) {
    // Nothing more can be said.
  }
}

// Reads both pipes to their ends, whichever the program fills first.
void collect(int outFd, int errFd, ProgramRun& run) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
}

}  // namespace

Child::Child(const std::function<int()>& body, RunAs as) {
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    if (!dropTo(as)) ::_exit(125);
    int rc = 120;
    try {
      rc = body();
    } catch (...) {
      rc = 121;
    }
    ::_exit(rc & 0xff);
  }
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

void Child::kill(int signal) const {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

bool Child::running() {
  if (pid_ <= 0 || reaped_) return false;
  pid_t waited;
  while ((waited = ::waitpid(pid_, &status_, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (waited == 0) return true;
  if (waited < 0) status_ = -1;
  reaped_ = true;
  return false;
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  if (reaped_) return status_;
  while (::waitpid(pid_, &status_, 0) < 0) {
    if (errno != EINTR) {
      status_ = -1;
      break;
    }
  }
  reaped_ = true;
  return status_;
}

int Child::result() {
  int status = wait();
  if (status == -1) return -1000;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1000;
}

int Child::exitStatus() {
  int status = wait();
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runInChild(const std::function<int()>& body, RunAs as,
               const std::vector<std::string>& takeAlong) {
  if (as == RunAs::kCaller || takeAlong.empty()) return Child(body, as).exitStatus();
  ReachableScratch scratch;
  TakenAlong taken;
  if (!copyAlong(scratch.path(), takeAlong, taken)) {
    std::fprintf(stderr, "cannot copy the files a child takes along where user %u can reach them\n",
                 kNobodyId);
    return -1;
  }
  return Child(
             [&] {
               gTakenAlong = &taken;
               return body();
             },
             as)
      .exitStatus();
}

std::string reachable(const std::string& path) {
  if (gTakenAlong == nullptr) return path;
  auto found = gTakenAlong->copies.find(path);
  return found == gTakenAlong->copies.end() ? path : found->second;
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, RunAs as) {
  ProgramRun run;
  std::optional<ReachableScratch> scratch;
  std::string path = reachable(program);
  // Where the copy of the library is: a child that took copies along runs
  // every program with it (a shell it starts may start the copy of vask).
  std::string libraryFolder = gTakenAlong != nullptr ? gTakenAlong->folder : std::string();
  if (as == RunAs::kNobody) {
    scratch.emplace();
    TakenAlong taken;
    if (!copyAlong(scratch->path(), {path}, taken)) {
      run.err =
          "cannot copy " + program + " where user " + std::to_string(kNobodyId) + " can reach it";
      return run;
    }
    path = taken.copies[path];
    libraryFolder = taken.folder;
  }
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return run;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return run;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child child(
      [&] {
        // dup2 clears close-on-exec on the copies only.
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        // Searched before the build tree's run path, which the user may not
        // reach.
        if (!libraryFolder.empty()) setenv("LD_LIBRARY_PATH", libraryFolder.c_str(), 1);
        execv(path.c_str(), argv.data());
        sayNotStarted(path, errno);
        return 127;
      },
      as);
  close(outPipe[1]);
  close(errPipe[1]);
  collect(outPipe[0], errPipe[0], run);
  run.status = child.exitStatus();
  return run;
}

}  // namespace vasktest
