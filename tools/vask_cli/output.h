// Output formatting: terminal-safe text, times, aligned columns and JSON.
#ifndef VASK_TOOLS_VASK_CLI_OUTPUT_H_
#define VASK_TOOLS_VASK_CLI_OUTPUT_H_

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vaskcli {

// Text from the store made safe for a terminal: control characters (C0,
// DEL and C1) become \n, \t, \xNN or \u00NN, a backslash becomes \\, and
// bytes that are not UTF-8 become \xNN. Other UTF-8 passes unchanged.
std::string escapeText(std::string_view text);

// Number of terminal columns of escaped text: one per code point.
std::size_t displayWidth(std::string_view text);

// Seconds since 1970 as ISO 8601 UTC: 2026-12-22T15:04:05Z.
std::string isoTime(std::int64_t seconds);

// Rows printed as aligned columns, two blanks apart. Cells are escaped as
// they are added; the last column is not padded.
class Table {
 public:
  Table() = default;
  explicit Table(std::vector<std::string> headers);

  void add(const std::vector<std::string>& cells);
  bool empty() const { return rows_.empty(); }
  void print(std::ostream& out) const;

 private:
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
};

// A section heading followed by its table, or by "(none)" when empty.
void printSection(std::ostream& out, const std::string& title, const Table& table);

// JSON text that is always valid: invalid UTF-8 becomes U+FFFD, control
// characters are escaped. Ends with a newline.
std::string jsonText(const nlohmann::ordered_json& value);

// A JSON document written as it goes, so that long lists are never held
// whole: an object whose members are whole values or lists of values. The
// text is the one jsonText gives for the same document.
class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void member(const std::string& key, const nlohmann::ordered_json& value);
  void beginList(const std::string& key);
  void item(const nlohmann::ordered_json& value);
  // A list item that is an object of text members, written without building
  // it: the long lists are made of such records.
  void beginRecord();
  void field(const char* name, const std::string& text);
  void endRecord();
  void endList();
  // Closes the object; nothing may follow.
  void end();

 private:
  void key(const std::string& name);
  void write(const nlohmann::ordered_json& value, const char* indent);

  void separateItem();
  void writeText(const std::string& text);

  std::ostream& out_;
  bool firstMember_ = true;
  bool firstItem_ = true;
  bool firstField_ = true;
  nlohmann::ordered_json scratch_ = "";  // reused for each text written
};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_OUTPUT_H_
