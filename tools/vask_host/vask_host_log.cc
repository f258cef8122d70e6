#include "vask_host/vask_host_log.h"

#include "terminal_text.h"

namespace vaskhost {

std::string levelName(int level) {
  switch (level) {
    case LogAppender::LogLevelError:
      return "error";
    case LogAppender::LogLevelInfo:
      return "info";
    case LogAppender::LogLevelDetail:
      return "detail";
    default:
      return "level " + std::to_string(level);
  }
}

void HostLog::WriteToLog(LogLevel level, const std::string& text) {
  ++lines_;
  if (level <= LogLevelError) ++failures_;
  // The plug-in's lines carry the host's argument values as given.
  std::fprintf(out_, "  [%d %s] %s\n", static_cast<int>(level), levelName(level).c_str(),
               vasktools::terminalText(text).c_str());
  // The plug-in's own words stay as they are; the cause is the host's.
  if (causes_ != nullptr && level <= LogLevelError) {
    const std::string cause = causes_->take();
    if (!cause.empty()) std::fprintf(out_, "  vask-host: the cause: %s\n", cause.c_str());
  } else if (causes_ != nullptr) {
    causes_->forget();
  }
  std::fflush(out_);
}

}  // namespace vaskhost
