// Which format texts become statements with bound parameters, and the SQL
// they become; every other format keeps the formatted path.
#include "store/bound_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vaski::ArgKind;
using vaski::BoundFormat;
using vaski::convertFormat;

TEST(BoundFormat, ConvertsTheLibrarysConversions) {
  struct Case {
    const char* format;
    const char* sql;
    std::string kinds;  // t text, i int, l long
  };
  const Case cases[] = {
      {"SELECT a FROM t WHERE k = '%q'", "SELECT a FROM t WHERE k = ?", "t"},
      {"SELECT a FROM t WHERE k = '%q' AND n = %d", "SELECT a FROM t WHERE k = ? AND n = ?", "ti"},
      {"INSERT INTO t VALUES ('%q', %ld, %d)", "INSERT INTO t VALUES (?, ?, ?)", "tli"},
      {"SELECT a FROM t WHERE n=%d", "SELECT a FROM t WHERE n=?", "i"},
      {"SELECT 'it''s', '%q' FROM t", "SELECT 'it''s', ? FROM t", "t"},
      {"SELECT a FROM t WHERE v LIKE '100%%'", "SELECT a FROM t WHERE v LIKE '100%'", ""},
      {"SELECT 7 %% 3", "SELECT 7 % 3", ""},
      {"BEGIN", "BEGIN", ""},
  };
  for (const Case& c : cases) {
    BoundFormat out;
    ASSERT_TRUE(convertFormat(c.format, out)) << c.format;
    EXPECT_EQ(c.sql, out.sql) << c.format;
    std::string kinds;
    for (int i = 0; i < out.argCount; ++i) {
      kinds += out.args[i] == ArgKind::kText ? 't' : out.args[i] == ArgKind::kInt ? 'i' : 'l';
    }
    EXPECT_EQ(c.kinds, kinds) << c.format;
  }
}

TEST(BoundFormat, KeepsTheFormattedPathWhenBindingCouldReadDifferently) {
  const char* cases[] = {
      "SELECT a FROM t WHERE k = %q",           // %q without its quotes
      "SELECT a FROM t WHERE k = 'x%q'",        // %q inside a longer literal
      "SELECT a FROM t WHERE k = '%d'",         // a number inside a literal
      "SELECT a FROM t WHERE k = %s",           // another conversion
      "SELECT a FROM t WHERE k = %Q",           //
      "SELECT a FROM t WHERE k = %lld",         //
      "SELECT a FROM t WHERE k = %5d",          // width
      "SELECT a FROM t WHERE n = -%d",          // a sign glued to the number
      "SELECT a FROM t%d",                      // a number glued to a name
      "SELECT a FROM t WHERE n = %dx",          //
      "SELECT a FROM t WHERE k = ? OR n = %d",  // a parameter of its own
      "SELECT a FROM t WHERE k = :k",           //
      "SELECT \"a\" FROM t WHERE n = %d",       // a quoted name
      "SELECT a FROM t -- '%q'",                // a comment
      "SELECT a /* x */ FROM t WHERE n = %d",   //
      "SELECT a FROM t WHERE k = 'open",        // a literal never closed
      "%d",                                     // a conversion where the kind tests read
      "SELE%%CT 1",                             //
      "SELECT 'oops%'",                         // a lone percent
  };
  for (const char* format : cases) {
    BoundFormat out;
    EXPECT_FALSE(convertFormat(format, out)) << format;
  }
}

TEST(BoundFormat, ManyConversionsKeepTheFormattedPath) {
  std::string format = "SELECT 1 WHERE 1 IN (0";
  for (int i = 0; i <= vaski::kMaxBoundArgs; ++i) format += ", %d";
  format += ")";
  BoundFormat out;
  EXPECT_FALSE(convertFormat(format.c_str(), out));
}

}  // namespace
