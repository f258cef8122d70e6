// Output formatting: terminal-safe text, times, aligned columns and JSON.
#ifndef VASK_TOOLS_VASK_CLI_OUTPUT_H_
#define VASK_TOOLS_VASK_CLI_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vask_cli/aligned_rows.h"

namespace vaskcli {

// Text from the store made safe for a terminal: vasktools::terminalText,
// the one escaping of every program here.
std::string escapeText(std::string_view text);

// Number of terminal columns of escaped text: one per code point.
std::size_t displayWidth(std::string_view text);

// Seconds since 1970 as ISO 8601 UTC: 2026-12-22T15:04:05Z.
std::string isoTime(std::int64_t seconds);

// Rows printed as aligned columns, two blanks apart, read once: the rows are
// kept (AlignedRows) as they are read, and laid out when printed. Cells are
// escaped as they are kept; the last column is not padded.
class ColumnPrinter {
 public:
  using Sink = std::function<void(const std::vector<std::string>& cells)>;
  // Hands every row to the sink, in order; called once.
  using Rows = std::function<void(const Sink& add)>;

  ColumnPrinter(std::vector<std::string> headers, const Rows& rows);
  // A few rows held, without a heading row.
  explicit ColumnPrinter(const std::vector<std::vector<std::string>>& rows);

  bool empty() const { return rows_ == 0; }
  // Into a BufferedOutput the rows are handed over, to be laid out as it
  // sends them; into any other stream they are laid out at once.
  void print(std::ostream& out) const;

 private:
  std::shared_ptr<AlignedRows> kept_;
  std::size_t rows_ = 0;
};

// A section heading followed by its table, or by "(none)" when empty.
void printSection(std::ostream& out, const std::string& title, const ColumnPrinter& table);

// JSON text that is always valid: invalid UTF-8 becomes U+FFFD, control
// characters are escaped, and so are DEL, the C1 and the bidirectional
// controls (vasktools::terminalSafeJson). Ends with a newline.
std::string jsonText(const nlohmann::ordered_json& value);

// A JSON document written as it goes, so that long lists are never held
// whole: an object whose members are whole values or lists of values. The
// text is the one jsonText gives for the same document. What is written
// goes out in blocks; the destructor sends what is left, unless it runs for
// a failure before anything went out: then the failure alone is told.
class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out);
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void member(const std::string& key, const nlohmann::ordered_json& value);
  void beginList(const std::string& key);
  // The list `key` of what fill() writes into it.
  template <typename Fill>
  void list(const std::string& key, const Fill& fill) {
    beginList(key);
    fill();
    endList();
  }
  void item(const nlohmann::ordered_json& value);
  void textItem(const std::string& text);
  // A list item that is an object of plain members, written without
  // building it: the long lists are made of such records.
  void beginRecord();
  void field(const char* name, const std::string& text);
  void field(const char* name, std::int64_t number);
  void field(const char* name, std::nullptr_t);
  void field(const char* name, const std::optional<std::string>& text);
  void field(const char* name, const std::optional<std::int64_t>& number);
  void endRecord();
  void endList();
  // Closes the object and sends the text; nothing may follow.
  void end();

 private:
  void key(const std::string& name);
  void write(const nlohmann::ordered_json& value, const char* indent);
  void separateItem();
  void separateField(const char* name);
  void writeText(const std::string& text);
  void sendIfFull();
  void send();

  std::ostream& out_;
  std::string buffer_;
  bool sent_ = false;
  int failuresAtStart_;
  bool firstMember_ = true;
  bool firstItem_ = true;
  bool firstField_ = true;
  nlohmann::ordered_json scratch_ = "";  // reused for each awkward text
};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_OUTPUT_H_
