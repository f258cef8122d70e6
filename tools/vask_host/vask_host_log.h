// vask-host's log sink: its own LogAppender subclass, built from the
// plug-in's header alone. Prints each line with its level and counts the
// failures.
#ifndef VASK_TOOLS_VASK_HOST_VASK_HOST_LOG_H_
#define VASK_TOOLS_VASK_HOST_VASK_HOST_LOG_H_

#include <cstdio>
#include <string>

#include "vask/log_appender.h"
#include "vask_host/vask_host_causes.h"

namespace vaskhost {

class HostLog : public LogAppender {
 public:
  explicit HostLog(std::FILE* out) : out_(out) {}
  void WriteToLog(LogLevel level, const std::string& text) override;

  // Under each failure line, its cause by the vask result code's name when
  // causes knows it ("  vask-host: the cause: VASK_ERR_ACCESS (...)").
  void nameCauses(Causes* causes) { causes_ = causes; }

  int failures() const { return failures_; }
  int lines() const { return lines_; }

 private:
  std::FILE* out_;
  Causes* causes_ = nullptr;
  int failures_ = 0;
  int lines_ = 0;
};

// "error", "info", "detail", or "level N" for a level the plug-in never uses.
std::string levelName(int level);

}  // namespace vaskhost

#endif  // VASK_TOOLS_VASK_HOST_VASK_HOST_LOG_H_
