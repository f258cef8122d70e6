/*
 * Runs the vask program with --help and picks words and numbers out of the titled sections it
 * prints. Each public function runs the program anew, hands the text to sectionEntries under the
 * heading it wants, and narrows the first-column words to commands, long options or statuses.
 * Nothing is kept between calls. A run that ends with another status than 0 is recorded as a
 * nonfatal failure, and what it printed is parsed all the same.
 */
#include "support/vask_help.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <vector>

#include "support/child_process.h"

namespace vasktest {

namespace {

std::string helpText(const std::string& vask, const std::string& command) {
  std::vector<std::string> args;
  if (!command.empty()) args.push_back(command);
  args.push_back("--help");
  ProgramRun run = runProgram(vask, args);
  EXPECT_EQ(0, run.status) << vask << " " << command << " --help\n" << run.err;
  return run.out;
}

// The first column of each entry of a titled section ("Options:"); an
// entry is indented by two spaces, a wrapped description by more.
std::vector<std::string> sectionEntries(const std::string& text, const std::string& title) {
  std::vector<std::string> entries;
  std::istringstream lines(text);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    // A line that starts in column one ends the section before it and opens the wanted one only
    // when it equals the title whole, colon included. Blank lines change nothing.
    if (!line.empty() && line[0] != ' ') {
      inside = line == title;
      continue;
    }
    if (!inside || line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
    // For "  backup  Copies" the next space is at 8, so six characters from 2 give "backup".
    // Without a later space the length is huge and substr stops at the line's end.
    entries.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return entries;
}

}  // namespace

std::vector<std::string> vaskCommandList(const std::string& vask) {
  return sectionEntries(helpText(vask, ""), "Subcommands:");
}

std::set<std::string> vaskCommands(const std::string& vask) {
  std::vector<std::string> entries = vaskCommandList(vask);
  return {entries.begin(), entries.end()};
}

std::set<std::string> vaskOptions(const std::string& vask, const std::string& command) {
  std::set<std::string> options;
  for (const std::string& entry : sectionEntries(helpText(vask, command), "Options:")) {
    // "-h,--help" names the option twice; the long name is the one kept.
    std::istringstream names(entry);
    std::string name;
    while (std::getline(names, name, ',')) {
      if (name.rfind("--", 0) == 0) options.insert(name);
    }
  }
  return options;
}

std::set<int> vaskExitStatuses(const std::string& vask) {
  std::set<int> statuses;
  for (const std::string& entry : sectionEntries(helpText(vask, ""), "Exit status:")) {
    if (!entry.empty() && std::isdigit(static_cast<unsigned char>(entry[0]))) {
      statuses.insert(std::stoi(entry));
    }
  }
  return statuses;
}

}  // namespace vasktest
