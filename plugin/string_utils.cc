/*
 * Text helpers that turn a failed allocation inside them into a return value. The formatting
 * functions write to a stack buffer and copy it out through textOf, both SplitStrings forms share
 * splitInto, and AppendQuotedString relies on StringFindAndReplace to double quotes. The two
 * public templates are defined here and instantiated for char at the end.
 */
#include "vask/string_utils.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "vask/vask.h"

namespace {

constexpr std::size_t kFormatBufferSize = 4096;
// Ample for either number type: a 64-bit long takes at most 20 characters, sign included, plus the
// NUL.
constexpr std::size_t kNumberBufferSize = 256;

// An empty text when the copy cannot be had.
std::string textOf(const char* buffer) {
  try {
    return std::string(buffer);
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

template <typename StringT>
int splitInto(std::vector<StringT>& out, const StringT& source, const StringT& delimiter) {
  out.clear();
  if (source.empty()) return 0;
  try {
    typename StringT::size_type start = 0;
    // An empty delimiter would match at start again and again without advancing, and the loop
    // would never end.
    if (!delimiter.empty()) {
      for (auto pos = source.find(delimiter); pos != StringT::npos;
           pos = source.find(delimiter, start)) {
        // With "a,,b" and ",", the match at 1 gives "a", the match at 2 gives an empty piece, and
        // start ends at 3, leaving "b" for the tail.
        out.push_back(source.substr(start, pos - start));
        start = pos + delimiter.length();
      }
    }
    // After a trailing delimiter start equals the length, which substr accepts, giving the final
    // empty piece.
    out.push_back(source.substr(start));
  } catch (const std::bad_alloc&) {
    out.clear();
    return VASK_ERR_NO_MEMORY;
  }
  return 0;
}

}  // namespace

std::string StdStringFromStringWithFormat(const char* format, ...) {
  char buffer[kFormatBufferSize];
  // Keeps the buffer a valid empty text should vsnprintf fail without writing.
  buffer[0] = '\0';
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return textOf(buffer);
}

std::string IntToString(int value) {
  char buffer[kNumberBufferSize];
  std::snprintf(buffer, sizeof buffer, "%d", value);
  return textOf(buffer);
}

std::string LongToString(long value) {
  char buffer[kNumberBufferSize];
  std::snprintf(buffer, sizeof buffer, "%ld", value);
  return textOf(buffer);
}

int SplitStrings(std::vector<std::string>& out, const std::string& source, std::string delimiter) {
  return splitInto(out, source, delimiter);
}

int SplitStrings(std::vector<std::basic_string<wchar_t> >& out,
                 const std::basic_string<wchar_t>& source,
                 const std::basic_string<wchar_t>& delimiter) {
  return splitInto(out, source, delimiter);
}

std::string& AppendQuotedString(std::string& list, const std::string& item) {
  try {
    // Built apart and appended at once, so that a failure leaves list as it was.
    std::string quoted;
    if (!list.empty()) quoted += ',';
    quoted += '\'';
    quoted += StringFindAndReplace<char>(item, "'", "''");
    quoted += '\'';
    list += quoted;
  } catch (const std::bad_alloc&) {
  }
  return list;
}

template <typename CharT>
std::basic_string<CharT> StringFindAndReplace(const std::basic_string<CharT>& source,
                                              const std::basic_string<CharT>& find,
                                              const std::basic_string<CharT>& replace) {
  try {
    std::basic_string<CharT> result(source);
    if (find.empty()) return result;
    // The search resumes behind the inserted text. Doubling the quote in "it's" replaces at 2 and
    // goes on from 4; resuming at 2 would find the new quote forever.
    for (auto pos = result.find(find); pos != std::basic_string<CharT>::npos;
         pos = result.find(find, pos + replace.length())) {
      result.replace(pos, find.length(), replace);
    }
    return result;
  } catch (const std::bad_alloc&) {
  }
  // Returning source unchanged needs a copy too; if that also fails, the result is empty.
  try {
    return source;
  } catch (const std::bad_alloc&) {
    return std::basic_string<CharT>();
  }
}

template <typename CharT>
const CharT* StringFindNextLiteral(const CharT* cursor, std::basic_string<CharT>& literal) {
  literal.clear();
  if (cursor == nullptr) return nullptr;
  const CharT kComma = CharT(',');
  const CharT kBackslash = CharT('\\');
  while (*cursor == CharT(' ') || *cursor == CharT('\t')) ++cursor;
  try {
    while (*cursor != CharT('\0') && *cursor != kComma) {
      // Reading cursor[1] stays in bounds, as *cursor is not the NUL. From "a\,b,c" the literal is
      // "a,b" and the result points at "c"; a backslash before another character is kept.
      if (*cursor == kBackslash && (cursor[1] == kBackslash || cursor[1] == kComma)) {
        literal += cursor[1];
        cursor += 2;
      } else {
        literal += *cursor;
        ++cursor;
      }
    }
  } catch (const std::bad_alloc&) {
    literal.clear();
    return nullptr;
  }
  // The last literal has no comma, so it arrives together with null: callers must look at literal
  // before they stop.
  return *cursor == kComma ? cursor + 1 : nullptr;
}

// These match the header's extern template declarations; another character type would need a line
// in both places.
template VASK_EXPORT std::basic_string<char> StringFindAndReplace<char>(
    const std::basic_string<char>&, const std::basic_string<char>&, const std::basic_string<char>&);
template VASK_EXPORT const char* StringFindNextLiteral<char>(const char*, std::basic_string<char>&);
