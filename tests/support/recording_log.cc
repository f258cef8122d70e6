/*
 * Stores each log line with its level as a plain number, and prints such a line as "[level] text".
 */
#include "support/recording_log.h"

namespace vasktest {

std::ostream& operator<<(std::ostream& out, const LogLine& line) {
  return out << "[" << line.level << "] " << line.text;
}

void RecordingLog::WriteToLog(LogLevel level, const std::string& text) {
  lines.push_back(LogLine{static_cast<int>(level), text});
}

}  // namespace vasktest
