// Runs the built vask program as a process and collects what it printed.
#ifndef VASK_TESTS_TOOLS_VASK_PROCESS_H_
#define VASK_TESTS_TOOLS_VASK_PROCESS_H_

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vasktest {

inline const std::string kVask = VASK_BINARY_DIR "/tools/vask";

struct Outcome {
  int status = -1;  // exit status, -1 when the program did not exit
  std::string out;
  std::string err;
};

// Runs the program with args; the child inherits VASK_SUPPORT_DIR.
inline Outcome runVask(const std::vector<std::string>& args) {
  Outcome run;
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0) return run;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return run;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kVask.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kVask.c_str(), argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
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
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    run.status = WEXITSTATUS(wstatus);
  }
  return run;
}

inline std::string describe(const std::vector<std::string>& args, const Outcome& run) {
  std::string text = "vask";
  for (const std::string& a : args) text += " " + a;
  return text + "\n[exit " + std::to_string(run.status) + "]\n[stdout]\n" + run.out + "[stderr]\n" +
         run.err;
}

// Parses JSON output; a parse failure fails the test with the text.
inline nlohmann::json parsed(const Outcome& run) {
  nlohmann::json value = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << "not JSON:\n" << run.out;
  return value;
}

// The text nlohmann::json gives for the same document: what the program
// writes as it goes must read as one well-formed, evenly indented whole.
inline std::string canonicalJson(const std::string& text) {
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded()) return "not JSON";
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace vasktest

#endif  // VASK_TESTS_TOOLS_VASK_PROCESS_H_
