// The plug-in's readers of argument texts against small models of their
// contract: the comma-terminated literal reader, the key/value and localised
// readings of an argument value, splitting, search-and-replace and quoting.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "vask/string_utils.h"
#include "vask/tesk_cmd_data_type.h"

namespace {

// One literal from text[start]; the offset after its comma, or -1 at the end.
long modelLiteral(const std::string& text, long start, std::string& literal) {
  // Cleared before anything else, so a call with start at -1 still leaves an empty literal rather
  // than the last one.
  literal.clear();
  if (start < 0) return -1;
  size_t i = static_cast<size_t>(start);
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // Blanks are dropped only in front of a literal; those before the comma stay. " a ,b" gives "a "
  // and the offset 4.
  while (i < text.size() && text[i] != ',') {
    // A backslash escapes only a comma or another backslash. "a\,b,c" gives "a,b" and the offset
    // 5, while "\n" written as two characters keeps both, as does a lone backslash at the end.
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == ',')) {
      literal += text[i + 1];
      i += 2;
    } else {
      literal += text[i++];
    }
  }
  // A comma as the last character gives an offset equal to the size, not -1, so one more, empty
  // literal follows: "a," reads as "a" and "".
  return i < text.size() ? static_cast<long>(i + 1) : -1;
}

// Reads key and value in turn and adds them to what out already holds; a repeated key takes its
// last value. A key with no comma after it is dropped: "k,v,x" stores only k=v, but "k," stores k
// with an empty value.
bool modelMap(const std::string& text, std::map<std::string, std::string>& out) {
  bool stored = false;
  long cursor = 0;
  std::string key, value;
  while (cursor >= 0) {
    const long next = modelLiteral(text, cursor, key);
    if (next < 0) break;
    cursor = modelLiteral(text, next, value);
    out[key] = value;
    stored = true;
  }
  return stored;
}

// Replaces from left to right without looking again at what it put in: "aaa" with "aa" turned into
// "b" gives "ba". find must not be empty, or the loop would never advance.
std::string modelReplace(const std::string& source, const std::string& find,
                         const std::string& replace) {
  std::string out;
  size_t at = 0;
  for (size_t pos; (pos = source.find(find, at)) != std::string::npos; at = pos + find.size()) {
    out.append(source, at, pos - at);
    out += replace;
  }
  out.append(source, at, std::string::npos);
  return out;
}

void checkLiteralReader(const std::string& whole) {
  // The reader sees a C text: everything up to the first NUL.
  const std::string text(whole.c_str());
  const char* base = whole.c_str();
  const char* cursor = base;
  long modelCursor = 0;
  std::string literal, expected;
  for (int guard = 0; cursor != nullptr; ++guard) {
    // Each continuation lies past one more comma, so n characters hold at most n + 1 literals:
    // ",," holds three. The guard turns a reader that stands still into a failed check instead of
    // a hang.
    VASK_FUZZ_CHECK(guard <= static_cast<long>(text.size()) + 1, "the reader does not advance");
    const char* next = StringFindNextLiteral(cursor, literal);
    modelCursor = modelLiteral(text, modelCursor, expected);
    VASK_FUZZ_CHECK(literal == expected, "literal " + literal + " vs " + expected);
    if (next == nullptr) {
      VASK_FUZZ_CHECK(modelCursor < 0, "stopped early");
    } else {
      // next may equal the end of the text: after a final comma it points at the closing NUL, and
      // the next round reads an empty literal there.
      VASK_FUZZ_CHECK(next > cursor && next <= base + text.size(), "continuation out of range");
      VASK_FUZZ_CHECK(next - base == modelCursor, "continuation at the wrong place");
    }
    cursor = next;
  }
  std::string untouched = "left";
  VASK_FUZZ_CHECK(StringFindNextLiteral<char>(nullptr, untouched) == nullptr && untouched.empty(),
                  "null cursor");
}

void checkArgumentValue(const std::string& whole) {
  const TeskCmdDataType argument(whole);
  VASK_FUZZ_CHECK(argument.getString() == whole, "getString");

  // The entry put in beforehand shows that getMap adds to the map without emptying it. The model
  // starts from a copy, so the comparison also holds when the input overwrites that key.
  std::map<std::string, std::string> got = {{"\x01kept", "before"}};
  std::map<std::string, std::string> expected = got;
  const bool stored = argument.getMap(got);
  const bool modelStored = modelMap(std::string(whole.c_str()), expected);
  VASK_FUZZ_CHECK(stored == modelStored, "getMap result");
  VASK_FUZZ_CHECK(got == expected, "getMap pairs");

  std::vector<std::string> keys = {"", "\x01kept", "no such key"};
  for (const auto& pair : expected) keys.push_back(pair.first);
  // Read again into an empty map, because expected also holds the entry put in above, which the
  // argument itself may not have.
  std::map<std::string, std::string> pairs;
  const bool hasPairs = modelMap(std::string(whole.c_str()), pairs);
  for (const std::string& key : keys) {
    // Without a single pair the whole value counts for any key, bytes after a NUL included. With
    // pairs, an absent key gives an empty text: "a,b" gives "b" for "a" and "" for "z".
    const std::string want =
        !hasPairs ? whole : (pairs.count(key) != 0 ? pairs[key] : std::string());
    VASK_FUZZ_CHECK(argument.getLocalizedString(key) == want, "getLocalizedString " + key);
  }
}

void checkSplitReplaceQuote(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  // The first byte picks a delimiter of 1 to 3 bytes (4 gives 2), the next bytes are the delimiter
  // and the rest is the source. The delimiter is thus never empty, which modelReplace relies on.
  const size_t length = 1 + data[0] % 3;
  if (size < 1 + length) return;
  const std::string delimiter(reinterpret_cast<const char*>(data) + 1, length);
  const std::string source(reinterpret_cast<const char*>(data) + 1 + length, size - 1 - length);

  // The old piece must be gone afterwards: SplitStrings replaces the contents of its output.
  std::vector<std::string> pieces = {"stale"};
  VASK_FUZZ_CHECK(SplitStrings(pieces, source, delimiter) == 0, "SplitStrings result");
  if (source.empty()) {
    VASK_FUZZ_CHECK(pieces.empty(), "pieces of an empty text");
  } else {
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
      // Joining alone would also pass a text that was never split, so each piece is searched for
      // the delimiter too.
      VASK_FUZZ_CHECK(pieces[i].find(delimiter) == std::string::npos,
                      "a piece holds the delimiter");
      if (i > 0) joined += delimiter;
      joined += pieces[i];
    }
    VASK_FUZZ_CHECK(joined == source, "pieces do not make the text");
  }

  std::basic_string<wchar_t> wideSource, wideDelimiter;
  // Going through unsigned char keeps bytes from 0x80 up positive when they are widened, whether
  // or not char is signed.
  for (unsigned char c : source) wideSource += static_cast<wchar_t>(c);
  for (unsigned char c : delimiter) wideDelimiter += static_cast<wchar_t>(c);
  std::vector<std::basic_string<wchar_t> > widePieces;
  VASK_FUZZ_CHECK(SplitStrings(widePieces, wideSource, wideDelimiter) == 0, "wide result");
  VASK_FUZZ_CHECK(widePieces.size() == pieces.size(), "wide pieces");

  // The replacement holds the delimiter itself, so a version that searched its own output again
  // would differ from the model or never end.
  const std::string replacement = delimiter + delimiter;
  VASK_FUZZ_CHECK(StringFindAndReplace(source, delimiter, replacement) ==
                      modelReplace(source, delimiter, replacement),
                  "StringFindAndReplace");

  // The list starts non-empty, so a comma must come before the quoted text: ";" with "it's"
  // becomes ";,'it''s'".
  std::string list = delimiter;
  AppendQuotedString(list, source);
  VASK_FUZZ_CHECK(list == delimiter + ",'" + modelReplace(source, "'", "''") + "'",
                  "AppendQuotedString");
}

}  // namespace

VASK_FUZZ_TARGET(vaskFuzzLiterals) {
  const std::string whole(reinterpret_cast<const char*>(data), size);
  checkLiteralReader(whole);
  checkArgumentValue(whole);
  checkSplitReplaceQuote(data, size);
  return 0;
}
