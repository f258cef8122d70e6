// The Prometheus text exposition format: metric families with their HELP
// and TYPE lines, samples with labels, values that read back exactly.
#ifndef VASK_TOOLS_VASK_CLI_PROMETHEUS_TEXT_H_
#define VASK_TOOLS_VASK_CLI_PROMETHEUS_TEXT_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vaskcli {

using Labels = std::vector<std::pair<std::string, std::string>>;

// A label value as the format quotes it: the text made safe to show first
// (escapeText: valid UTF-8, no control character), then backslash and
// double quote escaped, so that a scraper reads back the shown text.
std::string labelValue(std::string_view text);

class MetricsText {
 public:
  // Starts a family: its HELP and TYPE ("gauge", "counter") lines. Every
  // sample that follows until the next family must carry its name.
  void family(const std::string& name, const char* type, const std::string& help);
  void sample(const std::string& name, double value, const Labels& labels = {});

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_PROMETHEUS_TEXT_H_
