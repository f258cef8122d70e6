// The result-name table: exactly the codes vask.h defines, each under its
// own name, with words for people and for the log.
#include "vask/result_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// The result codes vask.h defines: name to value.
std::map<std::string, int> definedCodes() {
  // Reads the header's text as it stands in the source tree. A path that can't be opened gives an
  // empty text and so an empty map, which the test rejects before comparing anything.
  std::ifstream header(std::string(VASK_SOURCE_DIR) + "/store/include/vask/vask.h");
  std::stringstream text;
  text << header.rdbuf();
  const std::string all = text.str();
  // Group 1 is the name, group 2 the value, which may be negative. A code whose value is not a
  // plain decimal number is not picked up.
  const std::regex define(R"(#define (VASK_(?:OK|ERR_[A-Z_]+)) (-?[0-9]+))");
  std::map<std::string, int> codes;
  for (std::sregex_iterator it(all.begin(), all.end(), define), end; it != end; ++it) {
    codes[(*it)[1]] = std::stoi((*it)[2]);
  }
  return codes;
}

TEST(ResultNames, OneEntryForEachCodeOfTheInterface) {
  const std::map<std::string, int> defined = definedCodes();
  ASSERT_FALSE(defined.empty());
  std::map<std::string, int> listed;
  // Kept beside the map because two names sharing one code would not collide there.
  std::set<int> codes;
  for (const VaskiResultName& entry : kVaskiResultNames) {
    listed[entry.name] = entry.code;
    EXPECT_TRUE(codes.insert(entry.code).second) << entry.name << " listed twice";
    EXPECT_STRNE("", entry.words) << entry.name;
    EXPECT_STRNE("", entry.logWords) << entry.name;
    // Compares addresses, so the look-up must return this very entry of the table.
    EXPECT_EQ(&entry, vaskiFindResultName(entry.code)) << entry.name;
  }
  EXPECT_EQ(defined, listed);
}

TEST(ResultNames, UndefinedCodesHaveNoEntry) {
  // Numbers between and beyond the defined codes, and a negative one.
  for (int code : {-1, 2, 7, 15, 17, 1000}) EXPECT_EQ(nullptr, vaskiFindResultName(code)) << code;
}

static_assert(vaskiFindResultName(VASK_ERR_BUSY)->code == VASK_ERR_BUSY,
              "usable in constant expressions");

}  // namespace
