// A log sink for plug-in tests: keeps every line with its level.
#ifndef VASK_TESTS_SUPPORT_RECORDING_LOG_H_
#define VASK_TESTS_SUPPORT_RECORDING_LOG_H_

#include <ostream>
#include <string>
#include <vector>

#include "vask/log_appender.h"

namespace vasktest {

struct LogLine {
  int level;
  std::string text;
  bool operator==(const LogLine& other) const { return level == other.level && text == other.text; }
};

std::ostream& operator<<(std::ostream& out, const LogLine& line);

class RecordingLog : public LogAppender {
 public:
  void WriteToLog(LogLevel level, const std::string& text) override;
  std::vector<LogLine> lines;
};

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_RECORDING_LOG_H_
