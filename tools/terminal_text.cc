#include "terminal_text.h"

#include <cstdio>

namespace vasktools {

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

// Code points a terminal acts on instead of showing, above ASCII: the C1
// controls, and those that reverse or re-embed the text after them.
bool controlAboveAscii(unsigned codePoint) {
  return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x061C || codePoint == 0x200E ||
         codePoint == 0x200F || (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void appendHex(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

bool plainText(std::string_view text) {
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || byte == '\\') return false;
  }
  return true;
}

std::string terminalText(std::string_view text) {
  if (plainText(text)) return std::string(text);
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
    } else if (controlAboveAscii(codePoint)) {
      appendHex(out, "\\u%04x", codePoint);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string terminalSafeJson(std::string_view json) {
  bool ascii = true;
  for (char c : json) ascii = ascii && static_cast<unsigned char>(c) < 0x7F;
  if (ascii) return std::string(json);
  std::string out;
  out.reserve(json.size());
  // Valid JSON holds these only inside strings, where a \u escape of the
  // same code point means the same text.
  for (std::size_t i = 0; i < json.size();) {
    unsigned codePoint = 0;
    std::size_t length = utf8Length(json, i, &codePoint);
    if (length == 0) {
      out += json[i];  // not for this function to mend
      ++i;
      continue;
    }
    if (codePoint == 0x7F || controlAboveAscii(codePoint)) {
      appendHex(out, "\\u%04x", codePoint);
    } else {
      out.append(json.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace vasktools
