// The installer host's log sink, shared by host and plug-in.
//
// The host derives from LogAppender and implements WriteToLog, which
// receives every finished line with its level. The commands log fixed texts
// through AppendToLog and formatted texts through AppendToLogEx, which they
// call through the vtable. The order of the virtual operations (destructor,
// WriteToLog, AppendToLogEx) is part of the binary contract with hosts built
// apart from this library; never reorder them or insert one before them.
#ifndef VASK_PLUGIN_LOG_APPENDER_H_
#define VASK_PLUGIN_LOG_APPENDER_H_

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "vask/export.h"
#include "vask/host_inline.h"

class VASK_EXPORT LogAppender {
 public:
  // The host's levels. The plug-in passes exactly these three.
  enum LogLevel {
    LogLevelError = 3,   // a failed step of a command
    LogLevelInfo = 4,    // the outcome of a step; a decision to go on or stop
    LogLevelDetail = 5,  // what a command is about to do; a rollback
  };

  LogAppender() = default;
  LogAppender(const LogAppender&) = delete;
  LogAppender& operator=(const LogAppender&) = delete;

  VASK_HOST_INLINE virtual ~LogAppender() {}

  // Receives one finished line. Implemented by the host.
  virtual void WriteToLog(LogLevel level, const std::string& text) = 0;

  // Formats printf-style into a 4096-byte buffer (a longer result is cut at
  // 4095 characters) and passes the text on to AppendToLog.
  VASK_HOST_INLINE __attribute__((format(printf, 3, 4))) virtual void AppendToLogEx(
      LogLevel level, const char* format, ...) {
    char buffer[4096];
    buffer[0] = '\0';
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    AppendToLog(level, buffer);
  }

  // Passes a copy of text to WriteToLog; a null text (or a copy that cannot
  // be had) logs nothing.
  VASK_HOST_INLINE void AppendToLog(LogLevel level, const char* text) {
    if (text == nullptr) return;
    std::string line;
    try {
      line.assign(text);
    } catch (const std::bad_alloc&) {
      return;
    }
    WriteToLog(level, line);
  }
};

#endif  // VASK_PLUGIN_LOG_APPENDER_H_
