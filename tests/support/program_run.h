// Runs another program as a child process and collects what it writes.
#ifndef VASK_TESTS_SUPPORT_PROGRAM_RUN_H_
#define VASK_TESTS_SUPPORT_PROGRAM_RUN_H_

#include <string>
#include <vector>

namespace vasktest {

struct ProgramRun {
  int status = -1;  // exit status; -1 when the program could not run or did not exit
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH when it has no slash) with argv and this
// process's environment, standard input empty, and waits for it.
ProgramRun runProgram(const std::vector<std::string>& argv);

// The command line and everything the run wrote, for failure messages.
std::string describeRun(const std::vector<std::string>& argv, const ProgramRun& run);

// True when a program of that name is found in PATH.
bool programInPath(const std::string& name);

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_PROGRAM_RUN_H_
