/*
 * Compares result codes for the assertion macros and, on a mismatch, prints both codes by name and
 * number.
 */
#include "support/result_codes.h"

#include <string>

#include "vask/result_names.h"

namespace vasktest {

std::string resultName(int code) {
  const VaskiResultName* entry = vaskiFindResultName(code);
  // A code without a table entry keeps its number in the message, after the word "unknown".
  return std::string(entry != nullptr ? entry->name : "unknown") + " (" + std::to_string(code) +
         ")";
}

::testing::AssertionResult isResult(const char* expectedExpr, const char* actualExpr, int expected,
                                    int actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actualExpr << " gave " << resultName(actual) << ", expected " << expectedExpr << " = "
         << resultName(expected);
}

}  // namespace vasktest
