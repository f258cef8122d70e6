// Runs a built program as a child process and collects what it says.
#ifndef VASK_TESTS_SUPPORT_PROGRAM_RUN_H_
#define VASK_TESTS_SUPPORT_PROGRAM_RUN_H_

#include <string>
#include <vector>

namespace vasktest {

struct ProgramRun {
  int status = -1;  // exit status, -1 when the program did not exit
  std::string out;
  std::string err;
};

// Runs program with args; the child inherits the environment
// (VASK_SUPPORT_DIR included) and the caller's user.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_PROGRAM_RUN_H_
