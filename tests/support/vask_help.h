// What the built vask program says of itself in its --help texts: the
// commands, each command's options and the exit statuses. The manual page
// and the completion are held against it.
#ifndef VASK_TESTS_SUPPORT_VASK_HELP_H_
#define VASK_TESTS_SUPPORT_VASK_HELP_H_

#include <set>
#include <string>
#include <vector>

namespace vasktest {

// Each takes the path of the program. A help text that cannot be had is a
// test failure.

// The commands `vask --help` lists, as a set and in the help's order
// (the order of the program's table of commands).
std::set<std::string> vaskCommands(const std::string& vask);
std::vector<std::string> vaskCommandList(const std::string& vask);

// The long options `vask COMMAND --help` lists; the program's own for an
// empty command. "--help" is one of them.
std::set<std::string> vaskOptions(const std::string& vask, const std::string& command);

// The exit statuses the help text lists.
std::set<int> vaskExitStatuses(const std::string& vask);

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_VASK_HELP_H_
