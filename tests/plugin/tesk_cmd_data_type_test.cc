/*
 * Checks how TeskCmdDataType reads one stored text as a string, a delimited list, key and text
 * pairs, or the text for one key. The pair reading drops leading blanks and honours escaped
 * commas, and the lookup by key falls back to the whole value when no pair exists. The last tests
 * cover building a vector from an argument list that ends with a null pointer.
 */
#include "vask/tesk_cmd_data_type.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Pairs = std::map<std::string, std::string>;

TEST(TeskCmdDataType, GetStringIsTheValueUnchanged) {
  const TeskCmdDataType plain(std::string(" a,b\\,c "));
  EXPECT_EQ(" a,b\\,c ", plain.getString());
  const TeskCmdDataType copy(plain);
  EXPECT_EQ(" a,b\\,c ", copy.getString());
}

TEST(TeskCmdDataType, GetVectorSplitsAtTheDelimiter) {
  const TeskCmdDataType list(std::string("a;b;;c"));
  std::vector<std::string> out{"stale"};
  // The old content is dropped, unlike in getMap, which adds to the map it is given.
  EXPECT_TRUE(list.getVector(out, ";"));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "", "c"}), out);
  EXPECT_TRUE(TeskCmdDataType(std::string()).getVector(out, ";"));
  EXPECT_TRUE(out.empty());
}

struct MapCase {
  const char* name;
  std::string value;
  bool result;
  Pairs pairs;
};

TEST(TeskCmdDataType, GetMapReadsPairsOfLiterals) {
  // True means that at least one pair was read. In "a,1,b" the pair a and 1 is stored, then b ends
  // the value without a text and is dropped.
  const MapCase cases[] = {
      {"a text that ends the value is stored", "a,1,b", true, {{"a", "1"}}},
      {"two pairs", "x,1,y,2", true, {{"x", "1"}, {"y", "2"}}},
      {"trailing comma after a text", "x,1,", true, {{"x", "1"}}},
      {"a single literal is no pair", "a", false, {}},
      {"an empty value is no pair", "", false, {}},
      {"a later pair wins", "a,1,a,2", true, {{"a", "2"}}},
      {"escaped comma inside a text", "k,v\\,w", true, {{"k", "v,w"}}},
      {"leading blanks dropped, trailing kept", " k , v ", true, {{"k ", "v "}}},
      {"an empty key and text", ",", true, {{"", ""}}},
  };
  for (const auto& c : cases) {
    Pairs out;
    EXPECT_EQ(c.result, TeskCmdDataType(c.value).getMap(out)) << c.name;
    EXPECT_EQ(c.pairs, out) << c.name;
  }
}

TEST(TeskCmdDataType, GetMapKeepsWhatWasThere) {
  Pairs out{{"old", "kept"}, {"a", "replaced"}};
  EXPECT_TRUE(TeskCmdDataType(std::string("a,1")).getMap(out));
  EXPECT_EQ((Pairs{{"old", "kept"}, {"a", "1"}}), out);
  EXPECT_FALSE(TeskCmdDataType(std::string("lonely")).getMap(out));
  EXPECT_EQ(2u, out.size());
}

struct LocalizedCase {
  const char* name;
  std::string value;
  std::string key;
  std::string result;
};

TEST(TeskCmdDataType, GetLocalizedStringPicksTheKeysText) {
  // An absent key gives an empty text once a pair exists, as with "x,1,y,2", but "xy" holds no
  // pair and comes back whole.
  const LocalizedCase cases[] = {
      {"key present", "en,Hello,de,Hallo", "de", "Hallo"},
      {"key absent", "x,1,y,2", "z", ""},
      {"no pair gives the whole value", "xy", "z", "xy"},
      {"no pair, any key", "xy", "xy", "xy"},
      {"empty value", "", "k", ""},
      {"key is compared exactly", "En,Hello", "en", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, TeskCmdDataType(c.value).getLocalizedString(c.key)) << c.name;
  }
}

TEST(TeskCmdDataType, InsertArgsAppendsUntilTheNullText) {
  std::vector<TeskCmdDataType> vec{std::string("already")};
  // The result counts the texts appended, 2, and not the size of 3; the null ends the list and
  // must be passed.
  EXPECT_EQ(2, TeskCmdDataType::InsertArgsToTeskCmdDTVec(vec, "x", "y", nullptr));
  ASSERT_EQ(3u, vec.size());
  EXPECT_EQ("already", vec[0].getString());
  EXPECT_EQ("x", vec[1].getString());
  EXPECT_EQ("y", vec[2].getString());
}

TEST(TeskCmdDataType, InsertArgsWithANullFirstAppendsNothing) {
  std::vector<TeskCmdDataType> vec;
  EXPECT_EQ(0, TeskCmdDataType::InsertArgsToTeskCmdDTVec(vec, nullptr));
  EXPECT_TRUE(vec.empty());
  // An empty text is still an argument; it takes a null pointer to end the list.
  EXPECT_EQ(1, TeskCmdDataType::InsertArgsToTeskCmdDTVec(vec, "", nullptr));
  ASSERT_EQ(1u, vec.size());
  EXPECT_EQ("", vec[0].getString());
}

}  // namespace
