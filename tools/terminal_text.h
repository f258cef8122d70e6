// Text that came from outside (the store, a process's name, a command's
// log line) made safe to show, for every program here: nothing in it can
// move the cursor, change colours, reorder what follows or hide what it
// is. Built from the standard library alone, so that programs that never
// link the library can use it too.
#ifndef VASK_TOOLS_TERMINAL_TEXT_H_
#define VASK_TOOLS_TERMINAL_TEXT_H_

#include <string>
#include <string_view>

namespace vasktools {

// For a terminal: a backslash becomes \\, newline, tab and carriage return
// \n, \t and \r, other C0 controls and DEL \xNN, C1 controls (U+0080 to
// U+009F) and the bidirectional controls (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) \uNNNN, and each byte that is not part of
// well-formed UTF-8 \xNN. Other UTF-8 passes unchanged, so the escaped text
// reads back to exactly the bytes it came from.
std::string terminalText(std::string_view text);

// True when terminalText leaves the text as it is and it takes one column a
// byte: printable ASCII without a backslash. Most identifiers are.
bool plainText(std::string_view text);

// For JSON text that is already valid (as nlohmann's dump writes it, UTF-8
// throughout): DEL, the C1 controls and the bidirectional controls written
// as \u escapes too, which JSON allows and which read back the same.
std::string terminalSafeJson(std::string_view json);

}  // namespace vasktools

#endif  // VASK_TOOLS_TERMINAL_TEXT_H_
