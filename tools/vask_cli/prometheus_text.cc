/*
 * Builds the exposition text in one growing string: family appends its two heading lines, and each
 * later sample call appends one line below them. Help and label values pass through escapeText
 * before the format's own backslashes are added, while metric names and label keys go in as given.
 */
#include "vask_cli/prometheus_text.h"

#include <cmath>
#include <cstdio>

#include "vask_cli/output.h"

namespace vaskcli {

namespace {

// HELP texts escape backslash and newline only.
std::string helpText(const std::string& help) {
  std::string out;
  for (char c : escapeText(help)) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Whole numbers as integers; others in the shortest form that reads back.
std::string valueText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[32];
  // Below 2^53 a double holds every whole number exactly, so 1500000 prints as 1500000; elsewhere
  // 17 significant digits are enough to read the same double back.
  if (value == std::floor(value) && std::fabs(value) < 9.007199254740992e15) {
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
  }
  return buffer;
}

}  // namespace

std::string labelValue(std::string_view text) {
  std::string out;
  for (char c : escapeText(text)) {
    // A bare quote would end the value early: a"b is written as a\"b.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

void MetricsText::family(const std::string& name, const char* type, const std::string& help) {
  text_ += "# HELP " + name + " " + helpText(help) + "\n";
  text_ += "# TYPE " + name + " " + type + "\n";
}

void MetricsText::sample(const std::string& name, double value, const Labels& labels) {
  text_ += name;
  if (!labels.empty()) {
    text_ += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i) text_ += ',';
      text_ += labels[i].first + "=\"" + labelValue(labels[i].second) + "\"";
    }
    text_ += '}';
  }
  text_ += ' ' + valueText(value) + '\n';
}

}  // namespace vaskcli
