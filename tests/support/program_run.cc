/*
 * Forks a child whose input is /dev/null and whose two outputs are pipes, drains both pipes in one
 * poll loop until they end, then reaps the child for its exit status. A formatter for the
 * collected run and a PATH lookup stand beside it.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vasktest {

namespace {

// Both ends of a pipe, closed when the object goes.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    // Close-on-exec keeps the pipe ends out of the executed program; the copies dup2 makes lack
    // the flag, so the standard streams survive.
    if (pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
  }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds[0] >= 0; }
  void closeEnd(int end) {
    close(fds[end]);
    // With -1 here the destructor does not close a number that may by then belong to another
    // descriptor.
    fds[end] = -1;
  }
};

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv) {
  ProgramRun run;
  if (argv.empty()) return run;
  Pipe out;
  Pipe err;
  if (!out.ok() || !err.ok()) return run;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (none < 0 || dup2(none, STDIN_FILENO) < 0 || dup2(out.fds[1], STDOUT_FILENO) < 0 ||
        dup2(err.fds[1], STDERR_FILENO) < 0) {
      _exit(126);
    }
    execvp(args[0], args.data());
    // Reached just when exec failed. _exit skips the exit handlers and buffered output that fork
    // copied from the parent.
    _exit(127);
  }
  // The parent must drop its write ends, or read would never report the end of the output.
  out.closeEnd(1);
  err.closeEnd(1);
  pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int openPipes = 2;
  while (openPipes > 0) {
    // Waiting on both pipes at once matters: reading one to its end first could block a child that
    // has filled the other.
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
      } else if (n == 0 || errno != EINTR) {
        // poll skips a negative descriptor; the real one stays with its Pipe, which closes it.
        fds[i].fd = -1;
        --openPipes;
      }
    }
  }
  int wstatus = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &wstatus, 0);
  } while (waited < 0 && errno == EINTR);
  // A child ended by a signal has no exit status, so -1 stays.
  if (waited == pid && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  return run;
}

std::string describeRun(const std::vector<std::string>& argv, const ProgramRun& run) {
  std::string text;
  for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
  return text + "\n[exit " + std::to_string(run.status) + "]\n[stdout]\n" + run.out + "[stderr]\n" +
         run.err;
}

bool programInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    if (folder.empty()) folder = ".";
    if (access((folder + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace vasktest
