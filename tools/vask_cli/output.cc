/*
 * Turns values into what the commands print: escaped text, UTC times, aligned columns and JSON.
 * Tables are gathered whole before printing, as widths depend on every row, while JsonWriter
 * builds its text piece by piece in one buffer and sends it in blocks. Its calls must nest as the
 * JSON does: members or lists at the top, items or records in a list, fields in a record, and
 * end() last. Its three "first" flags decide where commas and line breaks go.
 */
#include "vask_cli/output.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <exception>
#include <ostream>

#include "terminal_text.h"
#include "vask_cli/buffered_output.h"

namespace vaskcli {

std::string escapeText(std::string_view text) { return vasktools::terminalText(text); }

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), hence code points: "é",
// bytes C3 A9, counts 1.
std::size_t displayWidth(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// 0 gives "1970-01-01T00:00:00Z"; a time whose year does not fit std::tm is given as its plain
// number.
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

// Calls rows once, here, and keeps the cells. The heading is counted beforehand and subtracted, so
// rows_ holds data rows only.
ColumnPrinter::ColumnPrinter(std::vector<std::string> headers, const Rows& rows)
    : kept_(std::make_shared<AlignedRows>()) {
  if (!headers.empty()) kept_->add(headers);
  const std::size_t headings = kept_->count();
  rows([this](const std::vector<std::string>& cells) { kept_->add(cells); });
  rows_ = kept_->count() - headings;
}

ColumnPrinter::ColumnPrinter(const std::vector<std::vector<std::string>>& rows)
    : ColumnPrinter({}, [&rows](const Sink& add) {
        for (const std::vector<std::string>& row : rows) add(row);
      }) {}

// A BufferedOutput receives the shared table itself, not its rendered text; other streams get the
// bytes at once.
void ColumnPrinter::print(std::ostream& out) const {
  if (BufferedOutput* buffered = dynamic_cast<BufferedOutput*>(&out)) {
    buffered->addColumns(kept_);
    return;
  }
  kept_->render([&out](const char* bytes, std::size_t size) {
    out.write(bytes, static_cast<std::streamsize>(size));
  });
}

void printSection(std::ostream& out, const std::string& title, const ColumnPrinter& table) {
  out << '\n' << title << '\n';
  if (table.empty()) {
    out << "(none)\n";
  } else {
    table.print(out);
  }
}

namespace {

// The replace handler puts U+FFFD for invalid UTF-8, where dump() would otherwise throw.
std::string dumped(const nlohmann::ordered_json& value) {
  return vasktools::terminalSafeJson(
      value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

std::string jsonText(const nlohmann::ordered_json& value) { return dumped(value) + "\n"; }

namespace {

// Texts that need nothing but their quotes, as dump() writes them: printable
// ASCII without a quote or a backslash. Identifiers nearly always are.
bool plainJsonText(const std::string& text) {
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || byte == '"' || byte == '\\') return false;
  }
  return true;
}

constexpr std::size_t kBlockSize = 1 << 16;

}  // namespace

JsonWriter::JsonWriter(std::ostream& out)
    : out_(out), failuresAtStart_(std::uncaught_exceptions()) {
  // Fullness is tested after a value is added, so the buffer may pass 65536 bytes; the extra 4096
  // spare most such cases a reallocation.
  buffer_.reserve(kBlockSize + 4096);
  buffer_ += '{';
}

JsonWriter::~JsonWriter() {
  // When an exception ends the writer before its first block went out, the text is dropped and no
  // broken JSON appears. The count is compared with that at the start, so a writer made during
  // another unwinding still sends.
  if (sent_ || std::uncaught_exceptions() == failuresAtStart_) send();
}

void JsonWriter::send() {
  sent_ = true;
  out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  buffer_.clear();
}

void JsonWriter::sendIfFull() {
  if (buffer_.size() >= kBlockSize) send();
}

void JsonWriter::key(const std::string& name) {
  buffer_ += firstMember_ ? "\n  " : ",\n  ";
  writeText(name);
  buffer_ += ": ";
  firstMember_ = false;
}

// A value nested at the given depth: every line after its first is
// indented by the depth's blanks.
void JsonWriter::write(const nlohmann::ordered_json& value, const char* indent) {
  // Line breaks inside strings are escaped by dump(), so each one found here is layout. With two
  // blanks, the closing brace of a member's object lands at column 2, under its key.
  const std::string text = dumped(value);
  std::size_t start = 0;
  for (std::size_t newline; (newline = text.find('\n', start)) != std::string::npos;
       start = newline + 1) {
    buffer_.append(text, start, newline + 1 - start);
    buffer_ += indent;
  }
  buffer_.append(text, start, std::string::npos);
  sendIfFull();
}

void JsonWriter::member(const std::string& name, const nlohmann::ordered_json& value) {
  key(name);
  write(value, "  ");
}

void JsonWriter::beginList(const std::string& name) {
  key(name);
  buffer_ += '[';
  firstItem_ = true;
}

// The comma goes before each item but the first, so none is left hanging after the last.
void JsonWriter::separateItem() {
  buffer_ += firstItem_ ? "\n    " : ",\n    ";
  firstItem_ = false;
}

void JsonWriter::item(const nlohmann::ordered_json& value) {
  separateItem();
  write(value, "    ");
}

void JsonWriter::textItem(const std::string& text) {
  separateItem();
  writeText(text);
  sendIfFull();
}

// A text as dump() writes it: plain ones directly, the rest through one
// reused value.
void JsonWriter::writeText(const std::string& text) {
  if (plainJsonText(text)) {
    buffer_ += '"';
    buffer_ += text;
    buffer_ += '"';
    return;
  }
  // scratch_ has to hold a string already, as get_ref throws for another type; assigning in place
  // can reuse its storage.
  scratch_.get_ref<std::string&>() = text;
  buffer_ += vasktools::terminalSafeJson(
      scratch_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void JsonWriter::beginRecord() {
  separateItem();
  buffer_ += '{';
  firstField_ = true;
}

void JsonWriter::separateField(const char* name) {
  buffer_ += firstField_ ? "\n      \"" : ",\n      \"";
  buffer_ += name;  // the program's own names: plain
  buffer_ += "\": ";
  firstField_ = false;
}

void JsonWriter::field(const char* name, const std::string& text) {
  separateField(name);
  writeText(text);
}

void JsonWriter::field(const char* name, std::int64_t number) {
  separateField(name);
  char digits[24];
  // The longest value, -9223372036854775808, takes 20 characters, so 24 suffice and the result
  // needs no error check.
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, number);
  buffer_.append(digits, r.ptr);
}

void JsonWriter::field(const char* name, std::nullptr_t) {
  separateField(name);
  buffer_ += "null";
}

void JsonWriter::field(const char* name, const std::optional<std::string>& text) {
  if (text) {
    field(name, *text);
  } else {
    field(name, nullptr);
  }
}

void JsonWriter::field(const char* name, const std::optional<std::int64_t>& number) {
  if (number) {
    field(name, *number);
  } else {
    field(name, nullptr);
  }
}

void JsonWriter::endRecord() {
  // A record without fields closes on the same line, as "{}".
  buffer_ += firstField_ ? "}" : "\n    }";
  sendIfFull();
}

void JsonWriter::endList() { buffer_ += firstItem_ ? "]" : "\n  ]"; }

void JsonWriter::end() {
  // end() sends what is left, however little; the destructor then finds the buffer empty.
  buffer_ += firstMember_ ? "}\n" : "\n}\n";
  send();
}

}  // namespace vaskcli
