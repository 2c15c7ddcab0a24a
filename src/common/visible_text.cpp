/*
 * Rewrites text a character at a time so that control characters and stray bytes show as escapes,
 * with utf8_sequence to tell them apart; in_quotes passes its text through visible_text before
 * quoting it.
 */
#include "common/visible_text.h"

#include <cstdint>

#include "common/utf8.h"

namespace vorpane {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

void append_hex(std::string& out, unsigned value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

}  // namespace

std::string visible_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(text.size() < 256 ? text.size() : 256);
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Counts characters of the input, so an escape such as \x1b costs one. The test runs only
    // while input is left: with a limit of 3, "abc" stays whole and "abcd" becomes "abc…".
    if (shown == max_chars) {
      out += kEllipsis;
      break;
    }
    ++shown;
    std::uint32_t cp = 0;
    std::size_t len = utf8_sequence(text, i, cp);
    if (len == 0) {
      append_hex(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
      append_hex(out, cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string in_quotes(std::string_view text) {
  return "\"" + visible_text(text) + "\"";
}

}  // namespace vorpane
