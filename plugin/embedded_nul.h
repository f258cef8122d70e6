// Argument values are std::strings with a length, but reach the store as C
// strings: a value with a NUL inside would be cut there, and a different
// identifier recorded or removed. The commands refuse such values.
#ifndef VASK_PLUGIN_EMBEDDED_NUL_H_
#define VASK_PLUGIN_EMBEDDED_NUL_H_

#include <string>

namespace tesk {

// True when text holds a NUL character anywhere.
bool holdsNul(const std::string& text);

// text with every NUL written as \0, for a log line that names it whole.
std::string withNulShown(const std::string& text);

}  // namespace tesk

#endif  // VASK_PLUGIN_EMBEDDED_NUL_H_
