// Text helpers of the installer command plug-in: formatting into a
// std::string, number to text, splitting at a delimiter, search and
// replace, SQL-style quoting of list items, and reading comma-terminated
// literals. All are stateless and reentrant, and none throws: where memory
// runs out they return what the contract below names.
#ifndef VASK_PLUGIN_STRING_UTILS_H_
#define VASK_PLUGIN_STRING_UTILS_H_

#include <string>
#include <vector>

#include "vask/export.h"

// printf-style formatting into a 4096-byte buffer: at most 4095 characters
// come back, a longer result is cut. Empty when memory runs out.
VASK_EXPORT std::string StdStringFromStringWithFormat(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Decimal text of a number ("%d", "%ld"). Empty when memory runs out.
VASK_EXPORT std::string IntToString(int value);
VASK_EXPORT std::string LongToString(long value);

// Empties out, then appends the pieces of source between occurrences of
// delimiter (found left to right, without overlap). Delimiters at the ends
// or side by side give empty pieces; an empty source gives no piece. An
// empty delimiter occurs nowhere: a non-empty source is one piece.
// Returns 0; VASK_ERR_NO_MEMORY (3) when memory runs out (out is then empty).
VASK_EXPORT int SplitStrings(std::vector<std::string>& out, const std::string& source,
                             std::string delimiter);
VASK_EXPORT int SplitStrings(std::vector<std::basic_string<wchar_t> >& out,
                             const std::basic_string<wchar_t>& source,
                             const std::basic_string<wchar_t>& delimiter);

// Appends "," (when list is not empty) and item between single quotes, its
// own single quotes doubled: "" + a + it's gives 'a','it''s'. Returns list,
// which is left unchanged when memory runs out.
VASK_EXPORT std::string& AppendQuotedString(std::string& list, const std::string& item);

// A copy of source with every occurrence of find replaced by replace,
// searched left to right; inserted text is never searched again. An empty
// find gives source unchanged; so does running out of memory.
template <typename CharT>
VASK_EXPORT std::basic_string<CharT> StringFindAndReplace(const std::basic_string<CharT>& source,
                                                          const std::basic_string<CharT>& find,
                                                          const std::basic_string<CharT>& replace);

// Reads one comma-terminated literal from cursor into literal: leading
// blanks and tabs are skipped, "\\" stands for a backslash and "\," for a
// comma that does not end the literal; everything else is kept as it is.
// Returns the position just after the terminating comma, or null when the
// text ended (also for a null cursor; literal may still hold text then).
template <typename CharT>
VASK_EXPORT const CharT* StringFindNextLiteral(const CharT* cursor,
                                               std::basic_string<CharT>& literal);

// The library carries the char forms; other character types are not built.
extern template VASK_EXPORT std::basic_string<char> StringFindAndReplace<char>(
    const std::basic_string<char>&, const std::basic_string<char>&, const std::basic_string<char>&);
extern template VASK_EXPORT const char* StringFindNextLiteral<char>(const char*,
                                                                    std::basic_string<char>&);

#endif  // VASK_PLUGIN_STRING_UTILS_H_
