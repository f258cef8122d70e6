// Runs the built vask program as a process and collects what it printed.
#ifndef VASK_TESTS_TOOLS_VASK_PROCESS_H_
#define VASK_TESTS_TOOLS_VASK_PROCESS_H_

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace vasktest {

inline const std::string kVask = VASK_BINARY_DIR "/tools/vask";

using Outcome = ProgramRun;

// Runs the program (by default the built one) with args; the child
// inherits VASK_SUPPORT_DIR.
inline Outcome runVask(const std::vector<std::string>& args, const std::string& program = kVask,
                       RunAs as = RunAs::kCaller) {
  return runProgram(program, args, as);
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
