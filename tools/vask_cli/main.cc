// vask: a command-line client of the install record store.
#include <exception>
#include <iostream>

#include "vask_cli/command_line.h"
#include "vask_cli/results.h"

int main(int argc, char** argv) {
  // The program writes only through the streams, never through stdio.
  std::ios::sync_with_stdio(false);
  try {
    return vaskcli::runCommandLine(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "vask: internal failure: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "vask: internal failure\n";
  }
  return vaskcli::kExitFailure;
}
