// Finds a program the way a shell does, in the folders of PATH.
#ifndef VASK_TESTS_SUPPORT_PROGRAM_PATH_H_
#define VASK_TESTS_SUPPORT_PROGRAM_PATH_H_

#include <string>

namespace vasktest {

// The path of the first executable file called name in PATH; empty when
// there is none.
std::string programPath(const std::string& name);

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_PROGRAM_PATH_H_
