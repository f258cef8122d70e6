/*
 * Checks the text helpers, mostly by tables of cases: splitting, replacing, appending quoted
 * items, reading comma-terminated literals, printf-like formatting and number conversion. The
 * loops print the case name on failure, so it is clear which input broke. Several output arguments
 * start with leftover content, which shows whether a helper clears them. The tests share no state,
 * so their order does not matter.
 */
#include "vask/string_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

struct SplitCase {
  const char* name;
  std::string source;
  std::string delimiter;
  Pieces pieces;
};

TEST(SplitStrings, PiecesBetweenDelimiters) {
  // For "a:::b" split at "::", the match at index 1 is used up and the search goes on at index 3,
  // leaving ":b". An empty source gives no piece at all, while a lone delimiter gives two.
  const SplitCase cases[] = {
      {"trailing delimiter gives an empty last piece", "a,b,", ",", {"a", "b", ""}},
      {"leading delimiter gives an empty first piece", ",a", ",", {"", "a"}},
      {"side by side delimiters give an empty piece", "a,,b", ",", {"a", "", "b"}},
      {"empty source gives nothing", "", ",", {}},
      {"no delimiter gives the whole text", "abc", ",", {"abc"}},
      {"delimiter alone gives two empty pieces", ",", ",", {"", ""}},
      {"long delimiter", "a::b", "::", {"a", "b"}},
      {"occurrences do not overlap", "a:::b", "::", {"a", ":b"}},
      {"empty delimiter occurs nowhere", "a,b", "", {"a,b"}},
  };
  for (const auto& c : cases) {
    Pieces out{"left", "over"};
    EXPECT_EQ(0, SplitStrings(out, c.source, c.delimiter)) << c.name;
    EXPECT_EQ(c.pieces, out) << c.name;
  }
}

TEST(SplitStrings, WideTextsSplitTheSameWay) {
  std::vector<std::wstring> out{L"left over"};
  EXPECT_EQ(0, SplitStrings(out, std::wstring(L"a,b,"), std::wstring(L",")));
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"b", L""}), out);
  EXPECT_EQ(0, SplitStrings(out, std::wstring(), std::wstring(L",")));
  EXPECT_TRUE(out.empty());
}

struct ReplaceCase {
  const char* name;
  std::string source, find, replace, result;
};

TEST(StringFindAndReplace, ReplacesEveryOccurrenceOnce) {
  // The search goes on behind the inserted text: three matches in "aaa" give six letters, whereas
  // searching the replacement again would never end.
  const ReplaceCase cases[] = {
      {"replacement holding the search text terminates", "aaa", "a", "aa", "aaaaaa"},
      {"quotes are doubled", "it's 'x'", "'", "''", "it''s ''x''"},
      {"replacement by nothing", "a-b-c", "-", "", "abc"},
      {"longer search text", "abcabc", "bc", "X", "aXaX"},
      {"nothing found", "abc", "z", "y", "abc"},
      {"empty source", "", "a", "b", ""},
      {"empty search text leaves the source", "abc", "", "x", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, StringFindAndReplace<char>(c.source, c.find, c.replace)) << c.name;
  }
}

struct QuoteCase {
  const char* name;
  std::string list, item, result;
};

TEST(AppendQuotedString, AppendsQuotedItemsSeparatedByCommas) {
  // The comma depends on the list being empty, not on the item, so an empty item still adds a
  // quoted pair.
  const QuoteCase cases[] = {
      {"onto an empty list", "", "a", "'a'"},
      {"onto a list", "'x'", "y", "'x','y'"},
      {"empty item onto a list", "'x'", "", "'x',''"},
      {"empty item onto an empty list", "", "", "''"},
      {"quote inside the item is doubled", "'a'", "it's", "'a','it''s'"},
  };
  for (const auto& c : cases) {
    std::string list = c.list;
    std::string& result = AppendQuotedString(list, c.item);
    EXPECT_EQ(&list, &result) << c.name;
    EXPECT_EQ(c.result, list) << c.name;
  }
}

struct LiteralCase {
  const char* name;
  const char* text;
  std::string literal;
  const char* rest;  // where reading goes on; nullptr when the text ended
};

TEST(StringFindNextLiteral, ReadsOneCommaTerminatedLiteral) {
  // In these C++ literals two backslashes stand for one. The text a\\,b holds an escaped
  // backslash, so its comma ends the literal; in a\,b,c the first comma is escaped and the literal
  // is a,b.
  const LiteralCase cases[] = {
      {"leading blanks dropped, trailing kept", "  key , value", "key ", " value"},
      {"tab is a blank", "\tk,v", "k", "v"},
      {"last literal ends the text", " value", "value", nullptr},
      {"escaped comma stays in the literal", "a\\,b,c", "a,b", "c"},
      {"escaped backslash before a comma", "a\\\\,b", "a\\", "b"},
      {"backslash before anything else is kept", "a\\b", "a\\b", nullptr},
      {"backslash at the end is kept", "a\\", "a\\", nullptr},
      {"empty text", "", "", nullptr},
      {"comma first gives an empty literal", ",x", "", "x"},
      {"quotes have no meaning", "'a,b'", "'a", "b'"},
      {"only blanks", "   ", "", nullptr},
  };
  for (const auto& c : cases) {
    std::string literal = "stale";
    const char* next = StringFindNextLiteral<char>(c.text, literal);
    EXPECT_EQ(c.literal, literal) << c.name;
    if (c.rest == nullptr) {
      EXPECT_EQ(nullptr, next) << c.name;
    } else {
      ASSERT_NE(nullptr, next) << c.name;
      EXPECT_STREQ(c.rest, next) << c.name;
      // The continuation points into the text read, not at a copy.
      EXPECT_GE(next, c.text) << c.name;
    }
  }
}

TEST(StringFindNextLiteral, NullCursorReadsNothing) {
  std::string literal = "stale";
  // A null cursor is accepted and clears the literal, so a caller can pass back the result of the
  // last read.
  EXPECT_EQ(nullptr, StringFindNextLiteral<char>(nullptr, literal));
  EXPECT_EQ("", literal);
}

TEST(StringFindNextLiteral, WalksAListToItsEnd) {
  const char* text = "  key , value";
  std::string literal;
  const char* next = StringFindNextLiteral(text, literal);
  EXPECT_EQ("key ", literal);
  // Two blanks, "key " and the comma take up 7 characters, so reading goes on at index 7.
  ASSERT_EQ(text + 7, next);
  // The last literal comes together with a null result, so a walker must use the literal before it
  // tests the pointer.
  EXPECT_EQ(nullptr, StringFindNextLiteral(next, literal));
  EXPECT_EQ("value", literal);
}

TEST(StdStringFromStringWithFormat, FormatsLikePrintf) {
  EXPECT_EQ("a-7-x", StdStringFromStringWithFormat("%s-%d-%c", "a", 7, 'x'));
  EXPECT_EQ("", StdStringFromStringWithFormat("%s", ""));
}

TEST(StdStringFromStringWithFormat, CutsLongOutputAt4095Characters) {
  const std::string longText(5000, 'q');
  const std::string result = StdStringFromStringWithFormat("%s", longText.c_str());
  EXPECT_EQ(std::string(4095, 'q'), result);
  // 4095 characters fit whole and 4094 stay 4094, so the cut begins with the 4096th character.
  EXPECT_EQ(4095u, StdStringFromStringWithFormat("%s", std::string(4095, 'r').c_str()).size());
  EXPECT_EQ(4094u, StdStringFromStringWithFormat("%s", std::string(4094, 'r').c_str()).size());
}

TEST(NumberToText, DecimalWithSignAndNoPadding) {
  // INT_MIN has no positive counterpart in int, so code that negates first would overflow.
  EXPECT_EQ("-2147483648", IntToString(INT_MIN));
  EXPECT_EQ("2147483647", IntToString(INT_MAX));
  EXPECT_EQ("0", IntToString(0));
  EXPECT_EQ("-5", IntToString(-5));
  EXPECT_EQ("0", LongToString(0));
  // This text assumes a 64-bit long.
  EXPECT_EQ("-9223372036854775808", LongToString(LONG_MIN));
  EXPECT_EQ("1234567", LongToString(1234567L));
}

}  // namespace
