// An integer's decimal digits, written as SQLite writes them, without
// asking SQLite (which would allocate a text of its own for them).
#ifndef VASK_STORE_ENGINE_DECIMAL_TEXT_H_
#define VASK_STORE_ENGINE_DECIMAL_TEXT_H_

#include <cstddef>

namespace vaski {

// The decimal digits of a number, as SQLite writes them, at the end of
// `digits` (a zero after them); answers where they start.
inline constexpr int kDigitsSize = 24;
inline const char* decimal(long long value, char (&digits)[kDigitsSize]) {
  int at = kDigitsSize - 1;
  digits[at] = '\0';
  unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[--at] = '-';
  return digits + at;
}

inline std::size_t digitsLength(const char* start, const char (&digits)[kDigitsSize]) {
  return static_cast<std::size_t>(digits + kDigitsSize - 1 - start);
}

}  // namespace vaski

#endif  // VASK_STORE_ENGINE_DECIMAL_TEXT_H_
