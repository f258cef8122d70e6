#include "support/result_codes.h"

#include <string>

#include "vask/vask.h"

namespace vasktest {

std::string resultName(int code) {
  const char* name = "unknown";
  switch (code) {
    case VASK_OK:
      name = "VASK_OK";
      break;
    case VASK_ERR_FAILED:
      name = "VASK_ERR_FAILED";
      break;
    case VASK_ERR_NO_MEMORY:
      name = "VASK_ERR_NO_MEMORY";
      break;
    case VASK_ERR_IO:
      name = "VASK_ERR_IO";
      break;
    case VASK_ERR_MISSING:
      name = "VASK_ERR_MISSING";
      break;
    case VASK_ERR_CONSTRAINT:
      name = "VASK_ERR_CONSTRAINT";
      break;
    case VASK_ERR_NOT_FOUND:
      name = "VASK_ERR_NOT_FOUND";
      break;
    case VASK_ERR_NOT_OPEN:
      name = "VASK_ERR_NOT_OPEN";
      break;
    case VASK_ERR_INVALID_ARG:
      name = "VASK_ERR_INVALID_ARG";
      break;
    case VASK_ERR_ACCESS:
      name = "VASK_ERR_ACCESS";
      break;
    case VASK_ERR_DB:
      name = "VASK_ERR_DB";
      break;
    case VASK_ERR_INCOMPATIBLE:
      name = "VASK_ERR_INCOMPATIBLE";
      break;
    case VASK_ERR_BUSY:
      name = "VASK_ERR_BUSY";
      break;
    case VASK_ERR_CONFLICT:
      name = "VASK_ERR_CONFLICT";
      break;
    default:
      break;
  }
  return std::string(name) + " (" + std::to_string(code) + ")";
}

::testing::AssertionResult isResult(const char* expectedExpr, const char* actualExpr, int expected,
                                    int actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actualExpr << " gave " << resultName(actual) << ", expected " << expectedExpr << " = "
         << resultName(expected);
}

}  // namespace vasktest
