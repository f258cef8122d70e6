/*
 * Searches by the text's own length, since a C string function would stop at the first NUL.
 */
#include "plugin/embedded_nul.h"

#include "vask/string_utils.h"

namespace tesk {

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string withNulShown(const std::string& text) {
  // Built by count, because a plain "\0" literal would convert to an empty search text.
  return StringFindAndReplace(text, std::string(1, '\0'), std::string("\\0"));
}

}  // namespace tesk
