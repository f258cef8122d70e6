// The command line: commands, options, help, and the one place where a
// command's failure becomes a message and an exit status.
#ifndef VASK_TOOLS_VASK_CLI_COMMAND_LINE_H_
#define VASK_TOOLS_VASK_CLI_COMMAND_LINE_H_

namespace vaskcli {

// Parses the arguments, runs the command and returns the exit status.
// Throws only what the standard library throws (std::bad_alloc and kin).
int runCommandLine(int argc, char** argv);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_COMMAND_LINE_H_
