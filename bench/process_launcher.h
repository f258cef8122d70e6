// Programs run as processes for the benchmarks that compare whole
// programs: each one timed from fork to exit, with its peak resident
// memory as the kernel reports it.
#ifndef VASK_BENCH_PROCESS_LAUNCHER_H_
#define VASK_BENCH_PROCESS_LAUNCHER_H_

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vaskbench {

struct RunCost {
  double seconds = -1;    // negative when the program did not exit with 0
  double peakMiB = 0;     // the child's peak resident set
  double cpuSeconds = 0;  // the child's processor time, user and system
};

// A child's peak memory starts at that of the process it was forked from
// (the kernel carries the old address space's high-water mark across exec),
// and this process grows while it builds the stores. So the programs are
// started by a launcher forked at the very start, while this process is
// still small: the floor is the same low one for both sides.
class Launcher {
 public:
  // Forks the launcher; false when it cannot.
  bool start() {
    int requests[2];
    int answers[2];
    if (pipe(requests) != 0 || pipe(answers) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      close(requests[1]);
      close(answers[0]);
      serve(requests[0], answers[1]);
      _exit(0);
    }
    close(requests[0]);
    close(answers[1]);
    to_ = requests[1];
    from_ = answers[0];
    return true;
  }

  // Runs the program with its output sent to `output` (made anew when it
  // is a file), in this process's
  // VASK_SUPPORT_DIR.
  RunCost run(const std::vector<std::string>& args, const std::string& output = "/dev/null") const {
    const char* folder = std::getenv("VASK_SUPPORT_DIR");
    std::string request = std::string(folder ? folder : "") + '\0' + output + '\0';
    for (const std::string& a : args) request += a + '\0';
    const std::uint64_t size = request.size();
    RunCost cost;
    if (!writeAll(to_, &size, sizeof size) || !writeAll(to_, request.data(), request.size()) ||
        !readAll(from_, &cost, sizeof cost)) {
      return {};
    }
    return cost;
  }

 private:
  static bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = write(fd, p, size);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  static bool readAll(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = read(fd, p, size);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  static double seconds(const struct timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  }

  [[noreturn]] static void serve(int in, int out) {
    for (;;) {
      std::uint64_t size = 0;
      if (!readAll(in, &size, sizeof size)) _exit(0);
      std::string request(size, '\0');
      if (!readAll(in, request.data(), request.size())) _exit(0);
      std::vector<char*> argv;
      std::size_t at = request.find('\0') + 1;
      setenv("VASK_SUPPORT_DIR", request.c_str(), 1);
      const std::string output = request.c_str() + at;
      at = request.find('\0', at) + 1;
      for (; at < request.size(); at = request.find('\0', at) + 1) {
        argv.push_back(&request[at]);
      }
      argv.push_back(nullptr);
      RunCost cost;
      const auto start = std::chrono::steady_clock::now();
      const pid_t pid = fork();
      if (pid == 0) {
        const int sink = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (sink < 0 || dup2(sink, STDOUT_FILENO) < 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
      }
      int status = 0;
      struct rusage usage {};
      if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) cost.seconds = took.count();
        cost.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
        cost.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
      }
      if (!writeAll(out, &cost, sizeof cost)) _exit(0);
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// A benchmark program's main: the launcher is forked first, while this
// process is small, then the benchmarks named on the command line run.
inline int runWithLauncher(Launcher& launcher, int argc, char** argv) {
  if (!launcher.start()) {
    std::fprintf(stderr, "cannot start the launcher\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vaskbench

#endif  // VASK_BENCH_PROCESS_LAUNCHER_H_
