// Children of a test: a forked piece of the test or a built program, run as
// the test's own user or as the ordinary user 65534, with the child's exit
// status and, for a program, what it printed.
#ifndef VASK_TESTS_SUPPORT_CHILD_PROCESS_H_
#define VASK_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vasktest {

// Whose the child is. As kNobody it drops to uid and gid 65534 first and
// exits 125 when it cannot.
enum class RunAs { kCaller, kNobody };

// A forked child, owned from birth to reaping. The body's result becomes
// the exit status (120 when it gives none, 121 when it throws); the child
// leaves with _exit, so nothing of the parent's (gtest, static objects)
// runs twice. A child still running when the object goes is killed and
// reaped.
class Child {
 public:
  explicit Child(const std::function<int()>& body, RunAs as = RunAs::kCaller);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void kill(int signal = SIGKILL) const;
  // True while the child runs; reaps it once it has ended.
  bool running();
  // The raw wait status; -1 when there is no child.
  int wait();
  // The exit code, or -signal when a signal ended the child; -1000 when
  // there is no child.
  int result();
  // The exit code, or -1 when the child did not exit normally.
  int exitStatus();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Runs body in a child and waits for it: its exit status, or -1 when it
// did not exit normally. As kNobody, the files in takeAlong (built
// programs, scripts) are first copied, with the library the programs load,
// into a scratch folder that user can reach, since the checkout may sit
// where the user cannot enter; in the body, reachable() names the copies
// and runProgram runs them. The folder goes after.
int runInChild(const std::function<int()>& body, RunAs as = RunAs::kCaller,
               const std::vector<std::string>& takeAlong = {});

// In a child of runInChild, the copy of a file it took along; elsewhere,
// and for any other file, path itself.
std::string reachable(const std::string& path);

struct ProgramRun {
  int status = -1;  // exit status, -1 when the program did not exit
  std::string out;
  std::string err;
};

// Runs program with args and collects its standard output and error; the
// child inherits the environment (VASK_SUPPORT_DIR included). As kNobody,
// the program and the library it loads are first copied into a scratch
// folder that user can reach (the checkout may sit where the user cannot
// enter), and the copy runs with that library; the folder goes after.
// A program that cannot be started leaves status 127 and says why, and
// where it was, in err.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      RunAs as = RunAs::kCaller);

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_CHILD_PROCESS_H_
