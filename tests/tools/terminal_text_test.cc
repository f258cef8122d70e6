// The one escaping of everything the programs print as text, and its JSON
// counterpart: what is shown escaped, what passes, and that the JSON reads
// back to the same text.
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

using vasktools::terminalSafeJson;
using vasktools::terminalText;

// Holds one table of texts, each with the form it must be shown in, and runs it through both
// escapings. The first test compares the plain escaping with the table, the second searches its
// result for controls that slipped through. The third dumps each text as JSON, escapes the dump
// and parses it again, so that escaping may change the spelling but not the value. A new row in
// the table is therefore checked in three ways at once.
struct Case {
  const char* name;
  std::string text;
  std::string shown;
};

// Literals are split after a hex escape where the next letter is a hex digit too: "\x9B" "2J"
// would otherwise read as one longer escape. The text with a NUL is built with its length, 5,
// because a string made from the bare pointer would end at "a".
const Case kCases[] = {
    {"plain ASCII", "payload-0001 ok", "payload-0001 ok"},
    {"empty", "", ""},
    {"backslash", "a\\b", "a\\\\b"},
    {"newline is shown, not cut", "vask\nhost", "vask\\nhost"},
    {"tab and carriage return", "a\tb\rc", "a\\tb\\rc"},
    {"escape sequence", "\x1B[2J\x1B]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
    {"NUL and other C0", std::string("a\0b\x01\x1F", 5), "a\\x00b\\x01\\x1f"},
    {"DEL", "a\x7F", "a\\x7f"},
    {"C1 as UTF-8 (CSI, NEL, first and last)", "\xC2\x9B\xC2\x85\xC2\x80\xC2\x9F",
     "\\u009b\\u0085\\u0080\\u009f"},
    {"C1 as a raw byte",
     "\x9B"
     "2J",
     "\\x9b2J"},
    {"right-to-left override and its kin",
     "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE",
     "\\u202a\\u202b\\u202c\\u202d\\u202e"},
    {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
     "\\u2066\\u2067\\u2068\\u2069"},
    {"marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200e\\u200f\\u061c"},
    {"neighbours of the controls pass", "\xC2\xA0\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
     "\xC2\xA0\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
    {"UTF-8 text passes",
     "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x93\xA6 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
     "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x93\xA6 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
    {"invalid bytes", "bad\xFF\xFE", "bad\\xff\\xfe"},
    {"cut sequence at the end", "x\xE2\x80", "x\\xe2\\x80"},
    {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
    {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"a lead byte before a control", "\xC3\n", "\\xc3\\n"},
};

TEST(TerminalTextTest, ShowsEveryControlEscapedAndOtherTextAsItIs) {
  for (const Case& c : kCases) {
    EXPECT_EQ(c.shown, terminalText(c.text)) << c.name;
  }
}

// What a terminal acts on, as UTF-8: DEL, C1 controls, bidi controls.
const char* const kControlsAboveC0[] = {"\x7F",         "\xC2\x80",     "\xC2\x85",
                                        "\xC2\x9B",     "\xC2\x9F",     "\xE2\x80\xAE",
                                        "\xE2\x81\xA6", "\xE2\x80\x8F", "\xD8\x9C"};

// Nothing a terminal acts on is left in what is shown.
TEST(TerminalTextTest, WhatIsShownHoldsNoControl) {
  for (const Case& c : kCases) {
    const std::string shown = terminalText(c.text);
    // Without the cast a signed char would make bytes from 0x80 up negative, and the UTF-8 text
    // that passes, such as 0xC3, would fail the comparison.
    for (char ch : shown) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << c.name;
    for (const char* control : kControlsAboveC0) {
      EXPECT_EQ(std::string::npos, shown.find(control)) << c.name << ": " << shown;
    }
  }
}

TEST(TerminalTextTest, JsonEscapesTheSameControlsAndReadsBackTheSame) {
  for (const Case& c : kCases) {
    const nlohmann::json value = c.text;
    // The replace handler puts U+FFFD for invalid bytes, where the default one throws. ASCII-only
    // output is off, so the controls above C0 reach terminalSafeJson as raw UTF-8.
    const std::string dumped = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string safe = terminalSafeJson(dumped);
    SCOPED_TRACE(c.name);
    nlohmann::json back = nlohmann::json::parse(safe, nullptr, false);
    ASSERT_FALSE(back.is_discarded()) << safe;
    // The same text as nlohmann's own dump means, invalid bytes replaced.
    EXPECT_EQ(nlohmann::json::parse(dumped), back);
    for (const char* control : kControlsAboveC0) {
      EXPECT_EQ(std::string::npos, safe.find(control)) << safe;
    }
  }
  EXPECT_EQ("\"a\\u007fb\\u202ec\"", terminalSafeJson("\"a\x7F"
                                                      "b\xE2\x80\xAE"
                                                      "c\""));
}

}  // namespace
