#include "vask_cli/output.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <ostream>

namespace vaskcli {

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t utf8Length(std::string_view text, std::size_t i, unsigned* codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned lead = byte(i);
  std::size_t length;
  unsigned value;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned next = byte(i + k);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
      (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
    return 0;
  }
  *codePoint = value;
  return length;
}

void appendHex(std::string& out, const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::string escapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned codePoint = 0;
    std::size_t length = utf8Length(text, i, &codePoint);
    if (length == 0) {
      appendHex(out, "\\x%02x", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (codePoint == '\\') {
      out += "\\\\";
    } else if (codePoint == '\n') {
      out += "\\n";
    } else if (codePoint == '\t') {
      out += "\\t";
    } else if (codePoint == '\r') {
      out += "\\r";
    } else if (codePoint < 0x20 || codePoint == 0x7F) {
      appendHex(out, "\\x%02x", codePoint);
    } else if (codePoint >= 0x80 && codePoint <= 0x9F) {
      appendHex(out, "\\u%04x", codePoint);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::size_t displayWidth(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string isoTime(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char buffer[64];
  if (gmtime_r(&t, &parts) == nullptr ||
      std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return std::to_string(seconds);
  }
  return buffer;
}

Table::Table(std::vector<std::string> headers) : headers_(std::move(headers)) {}

void Table::add(const std::vector<std::string>& cells) {
  std::vector<std::string> row;
  row.reserve(cells.size());
  for (const std::string& cell : cells) row.push_back(escapeText(cell));
  rows_.push_back(std::move(row));
}

void Table::print(std::ostream& out) const {
  std::vector<std::size_t> widths;
  auto measure = [&](const std::vector<std::string>& row) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t c = 0; c < row.size(); ++c) {
      widths[c] = std::max(widths[c], displayWidth(row[c]));
    }
  };
  measure(headers_);
  for (const auto& row : rows_) measure(row);
  auto printRow = [&](const std::vector<std::string>& row) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line.append(widths[c] - displayWidth(row[c]) + 2, ' ');
    }
    out << line << '\n';
  };
  if (!headers_.empty()) printRow(headers_);
  for (const auto& row : rows_) printRow(row);
}

void printSection(std::ostream& out, const std::string& title, const Table& table) {
  out << '\n' << title << '\n';
  if (table.empty()) {
    out << "(none)\n";
  } else {
    table.print(out);
  }
}

namespace {

std::string dumped(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string jsonText(const nlohmann::ordered_json& value) { return dumped(value) + "\n"; }

JsonWriter::JsonWriter(std::ostream& out) : out_(out) { out_ << '{'; }

void JsonWriter::key(const std::string& name) {
  out_ << (firstMember_ ? "\n  " : ",\n  ") << dumped(nlohmann::ordered_json(name)) << ": ";
  firstMember_ = false;
}

// A value nested at the given depth: every line after its first is
// indented by the depth's blanks.
void JsonWriter::write(const nlohmann::ordered_json& value, const char* indent) {
  const std::string text = dumped(value);
  std::size_t start = 0;
  for (std::size_t newline; (newline = text.find('\n', start)) != std::string::npos;
       start = newline + 1) {
    out_.write(text.data() + start, static_cast<std::streamsize>(newline + 1 - start));
    out_ << indent;
  }
  out_.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
}

void JsonWriter::member(const std::string& name, const nlohmann::ordered_json& value) {
  key(name);
  write(value, "  ");
}

void JsonWriter::beginList(const std::string& name) {
  key(name);
  out_ << '[';
  firstItem_ = true;
}

void JsonWriter::separateItem() {
  out_ << (firstItem_ ? "\n    " : ",\n    ");
  firstItem_ = false;
}

void JsonWriter::item(const nlohmann::ordered_json& value) {
  separateItem();
  write(value, "    ");
}

// A text as dump() writes it, through one reused value.
void JsonWriter::writeText(const std::string& text) {
  scratch_.get_ref<std::string&>() = text;
  out_ << scratch_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void JsonWriter::beginRecord() {
  separateItem();
  out_ << '{';
  firstField_ = true;
}

void JsonWriter::field(const char* name, const std::string& text) {
  out_ << (firstField_ ? "\n      " : ",\n      ");
  firstField_ = false;
  writeText(name);
  out_ << ": ";
  writeText(text);
}

void JsonWriter::endRecord() { out_ << (firstField_ ? "}" : "\n    }"); }

void JsonWriter::endList() { out_ << (firstItem_ ? "]" : "\n  ]"); }

void JsonWriter::end() { out_ << (firstMember_ ? "}\n" : "\n}\n"); }

}  // namespace vaskcli
