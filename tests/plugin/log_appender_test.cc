/*
 * Checks a log sink through a recording subclass that keeps each line it is given. Plain calls
 * must deliver level and text unchanged, while null text is dropped before it becomes a line.
 */
#include "vask/log_appender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_log.h"

namespace {

using vasktest::LogLine;
using vasktest::RecordingLog;

TEST(LogAppender, AppendToLogPassesTextAndLevel) {
  RecordingLog log;
  log.AppendToLog(LogAppender::LogLevelError, "failed");
  // Empty text still makes a line; only null is dropped.
  log.AppendToLog(LogAppender::LogLevelInfo, "");
  EXPECT_EQ((std::vector<LogLine>{{3, "failed"}, {4, ""}}), log.lines);
}

TEST(LogAppender, NullTextNeverReachesTheSink) {
  RecordingLog log;
  log.AppendToLog(LogAppender::LogLevelError, nullptr);
  EXPECT_TRUE(log.lines.empty());
}

TEST(LogAppender, AppendToLogExFormatsThroughTheVtable) {
  RecordingLog log;
  // Calling through the base reference proves that formatted text ends up in the derived sink.
  LogAppender& sink = log;
  sink.AppendToLogEx(LogAppender::LogLevelDetail, "Adding %s to %s (%d)", "p", "c", 2);
  EXPECT_EQ((std::vector<LogLine>{{5, "Adding p to c (2)"}}), log.lines);
}

TEST(LogAppender, LongFormattedTextIsCutAt4095Characters) {
  RecordingLog log;
  // Of 5000 characters the last 905 are dropped, still as one line.
  const std::string expansion(5000, 'x');
  log.AppendToLogEx(LogAppender::LogLevelInfo, "%s", expansion.c_str());
  ASSERT_EQ(1u, log.lines.size());
  EXPECT_EQ(expansion.substr(0, 4095), log.lines[0].text);
}

TEST(LogAppender, LevelsHaveTheHostsValues) {
  EXPECT_EQ(3, LogAppender::LogLevelError);
  EXPECT_EQ(4, LogAppender::LogLevelInfo);
  EXPECT_EQ(5, LogAppender::LogLevelDetail);
}

}  // namespace
