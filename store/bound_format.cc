#include "store/bound_format.h"

#include <cstring>

namespace vaski {

namespace {

// The statement-kind tests read this many characters of the formatted text
// ("INSERT " and the like); they must be the format's own characters.
constexpr std::size_t kKindPrefix = 7;

bool numberMayFollow(char previous) { return std::strchr(" (,=<>", previous) != nullptr; }

bool numberMayPrecede(char next) { return next == '\0' || std::strchr(" ),;", next) != nullptr; }

}  // namespace

bool convertFormat(const char* format, BoundFormat& out) {
  out.sql.clear();
  out.argCount = 0;
  bool quoted = false;
  for (std::size_t i = 0; format[i] != '\0';) {
    const char c = format[i];
    const char next = format[i + 1];
    if (c == '%' && i < kKindPrefix) return false;
    if (quoted) {
      if (c == '\'') {
        if (next == '\'') {
          out.sql += "''";
          i += 2;
          continue;
        }
        quoted = false;
      } else if (c == '%') {
        if (next != '%') return false;
        ++i;
      }
      out.sql += c;
      ++i;
      continue;
    }
    if (c == '\'') {
      if (std::strncmp(format + i, "'%q'", 4) == 0) {
        if (i + 1 < kKindPrefix) return false;
        if (out.argCount == kMaxBoundArgs) return false;
        out.sql += '?';
        out.args[out.argCount++] = ArgKind::kText;
        i += 4;
        continue;
      }
      quoted = true;
      out.sql += c;
      ++i;
      continue;
    }
    if (c == '%') {
      std::size_t length;
      ArgKind kind;
      if (next == '%') {
        out.sql += '%';
        i += 2;
        continue;
      } else if (next == 'd') {
        length = 2;
        kind = ArgKind::kInt;
      } else if (next == 'l' && format[i + 2] == 'd') {
        length = 3;
        kind = ArgKind::kLong;
      } else {
        return false;
      }
      // A number glued to other text (a name, a sign) would read differently
      // once bound.
      if (out.sql.empty() || !numberMayFollow(out.sql.back())) return false;
      if (!numberMayPrecede(format[i + length])) return false;
      if (out.argCount == kMaxBoundArgs) return false;
      out.sql += '?';
      out.args[out.argCount++] = kind;
      i += length;
      continue;
    }
    // Parameter markers, quoted names and comments of the format's own would
    // shift the bound parameters or hide quotes from this scan.
    if (std::strchr("?:@$\"`[#", c) != nullptr) return false;
    if ((c == '-' && next == '-') || (c == '/' && next == '*')) return false;
    out.sql += c;
    ++i;
  }
  return !quoted;
}

}  // namespace vaski
