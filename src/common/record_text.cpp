/*
 * Appends one CSV field or one JSON string to a caller's buffer. Both functions step through the
 * bytes with utf8_sequence and put U+FFFD for each byte that starts no valid sequence.
 */
#include "common/record_text.h"

#include <cstdint>

#include "common/utf8.h"

namespace vorpane {

void append_csv_field(std::string& out, std::string_view field) {
  if (!is_valid_utf8(field)) {
    // The file is UTF-8 throughout: a byte outside any sequence becomes U+FFFD, as in JSON.
    std::string repaired;
    // Each round takes one valid sequence or one bad byte, so `repaired` is valid UTF-8 and the
    // call below goes down one level only. The bytes 41 FF 2C become A, U+FFFD and a comma, and
    // that comma then gets the field quoted.
    for (std::size_t i = 0; i < field.size();) {
      std::uint32_t cp = 0;
      std::size_t len = utf8_sequence(field, i, cp);
      repaired.append(len ? field.substr(i, len) : std::string_view("\xEF\xBF\xBD"));
      i += len ? len : 1;
    }
    append_csv_field(out, repaired);
    return;
  }
  bool quote = !field.empty() && (field.front() == ' ' || field.back() == ' ');
  for (char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out.append(field);
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // Printable ASCII but the quote and the backslash goes out as it is, a run at a time.
    std::size_t plain = i;
    while (plain < text.size()) {
      auto c = static_cast<unsigned char>(text[plain]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
      ++plain;
    }
    if (plain > i) {
      out.append(text.data() + i, plain - i);
      i = plain;
      continue;
    }
    std::uint32_t cp = 0;
    std::size_t len = utf8_sequence(text, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out += "\\u00";
          out += kDigits[cp >> 4];
          out += kDigits[cp & 0xF];
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
}

}  // namespace vorpane
