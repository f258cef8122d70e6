// Result-code assertions that print the code's name on failure.
#ifndef VASK_TESTS_SUPPORT_RESULT_CODES_H_
#define VASK_TESTS_SUPPORT_RESULT_CODES_H_

#include <gtest/gtest.h>

namespace vasktest {

// "VASK_ERR_BUSY (14)" and the like.
std::string resultName(int code);

::testing::AssertionResult isResult(const char* expectedExpr, const char* actualExpr, int expected,
                                    int actual);

}  // namespace vasktest

#define EXPECT_VASK(expected, expr) EXPECT_PRED_FORMAT2(::vasktest::isResult, expected, expr)
#define ASSERT_VASK(expected, expr) ASSERT_PRED_FORMAT2(::vasktest::isResult, expected, expr)
#define EXPECT_VASK_OK(expr) EXPECT_VASK(VASK_OK, expr)
#define ASSERT_VASK_OK(expr) ASSERT_VASK(VASK_OK, expr)

#endif  // VASK_TESTS_SUPPORT_RESULT_CODES_H_
