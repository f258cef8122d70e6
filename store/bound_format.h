// A format text of SQLite's printf dialect turned into a statement with
// bound parameters: the same SQL, compiled once and run with new values.
#ifndef VASK_STORE_BOUND_FORMAT_H_
#define VASK_STORE_BOUND_FORMAT_H_

#include <string>

namespace vaski {

// What one conversion of the format reads from the argument list.
enum class ArgKind : unsigned char {
  kText,  // '%q': a const char*, bound as text
  kInt,   // %d: an int
  kLong,  // %ld: a long
};

// More conversions than this keep the formatted path.
constexpr int kMaxBoundArgs = 16;

struct BoundFormat {
  std::string sql;                   // the format with each conversion as "?"
  ArgKind args[kMaxBoundArgs] = {};  // one per conversion, in order
  int argCount = 0;
};

// Converts when every conversion is one the bound statement reproduces
// exactly: '%q' between single quotes, %d and %ld standing as whole numbers
// outside quoted text, %% for a percent sign. Anything else (another
// conversion, a parameter marker or a comment of its own, a conversion in
// the first characters that the statement-kind tests read) answers false,
// and the format keeps the formatted path.
bool convertFormat(const char* format, BoundFormat& out);

}  // namespace vaski

#endif  // VASK_STORE_BOUND_FORMAT_H_
