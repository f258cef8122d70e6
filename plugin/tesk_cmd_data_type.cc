/*
 * Hands out one stored string whole, split at a delimiter, or as key and text pairs, which the
 * localized lookup searches; a variadic helper appends new values to a vector.
 */
#include "vask/tesk_cmd_data_type.h"

#include <cstdarg>
#include <new>

#include "vask/string_utils.h"

const std::string& TeskCmdDataType::getString() const { return value; }

bool TeskCmdDataType::getVector(std::vector<std::string>& out, std::string delimiter) const {
  return SplitStrings(out, value, delimiter) == 0;
}

// Pairs are added to what out already holds, and a repeated key keeps its last text. True means at
// least one pair was stored, even if memory then ran out.
bool TeskCmdDataType::getMap(std::map<std::string, std::string>& out) const {
  bool stored = false;
  try {
    std::string key;
    std::string text;
    const char* cursor = value.c_str();
    while (cursor != nullptr) {
      const char* next = StringFindNextLiteral(cursor, key);
      if (next == nullptr) break;  // a key that ends the value has no text
      cursor = StringFindNextLiteral(next, text);
      out[key] = text;
      stored = true;
    }
  } catch (const std::bad_alloc&) {
  }
  return stored;
}

// A value without pairs comes back whole, whatever the key; pairs lacking the key give an empty
// string.
std::string TeskCmdDataType::getLocalizedString(const std::string& key) const {
  try {
    std::map<std::string, std::string> pairs;
    if (!getMap(pairs)) return value;
    const auto found = pairs.find(key);
    if (found != pairs.end()) return found->second;
  } catch (const std::bad_alloc&) {
  }
  return std::string();
}

// The arguments must end with a null const char*: "a", "b", null appends two values and returns 2.
int TeskCmdDataType::InsertArgsToTeskCmdDTVec(std::vector<TeskCmdDataType>& vec, const char* first,
                                              ...) {
  int appended = 0;
  va_list args;
  va_start(args, first);
  try {
    for (const char* text = first; text != nullptr; text = va_arg(args, const char*)) {
      vec.push_back(TeskCmdDataType(std::string(text)));
      ++appended;
    }
  } catch (const std::bad_alloc&) {
  }
  va_end(args);
  return appended;
}
