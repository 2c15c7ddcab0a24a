#include "common/cell_text.h"

#include <cstdint>

#include "common/utf8.h"

namespace vorpane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026
constexpr std::string_view kUnderscoreEscape = "_x005F";
constexpr std::string_view kNulEscape = "_x0000_";

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool plain_ascii_fits(std::string_view in) {
  if (in.size() > kCellTextMax) return false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c >= 0x80 || c == 0 || (c == '_' && cell_escape_at(in, i))) return false;
  }
  return true;
}

}  // namespace

// Readers turn "_xHHHH_" into one character unless its underscore is escaped.
bool cell_escape_at(std::string_view s, std::size_t i) {
  return i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && is_hex(s[i + 2]) &&
         is_hex(s[i + 3]) && is_hex(s[i + 4]) && is_hex(s[i + 5]) && s[i + 6] == '_';
}

void prepare_cell_text(std::string_view in, std::string& out) {
  out.clear();
  if (plain_ascii_fits(in)) {
    out.append(in);
    return;
  }
  // Two budgets: the cell's value in UTF-16 units, and the code points that the writer
  // library counts in what we hand it (escapes included).
  std::size_t units = 0, points = 0;
  bool cut = false;
  std::size_t cut_at = 0;  // out's size when the value still had room for the ellipsis
  for (std::size_t i = 0; i < in.size();) {
    std::uint32_t cp = 0;
    std::size_t len = utf8_sequence(in, i, cp);
    std::string_view piece;
    bool escape = false;
    if (len == 0) {
      piece = kReplacement;
      len = 1;
      cp = 0xFFFD;
    } else if (cp == 0xFFFE || cp == 0xFFFF) {
      piece = kReplacement;
    } else if (cp == 0) {
      // The writer takes C strings: NUL goes in as the format's own escape for it.
      piece = kNulEscape;
    } else {
      piece = in.substr(i, len);
      escape = cp == '_' && cell_escape_at(in, i);
    }
    std::size_t piece_units = cp >= 0x10000 ? 2 : 1;
    std::size_t piece_points =
        cp == 0 ? kNulEscape.size() : 1 + (escape ? kUnderscoreEscape.size() : 0);
    if (units + piece_units <= kCellTextMax - 1 && points + piece_points <= kCellTextMax - 1)
      cut_at = out.size() + (escape ? kUnderscoreEscape.size() : 0) + piece.size();
    units += piece_units;
    points += piece_points;
    if (units > kCellTextMax || points > kCellTextMax) {
      cut = true;
      break;
    }
    if (escape) out.append(kUnderscoreEscape);
    out.append(piece);
    i += len;
  }
  if (cut) {
    out.resize(cut_at);
    out.append(kEllipsis);
  }
}

std::string cell_text(std::string_view in) {
  std::string out;
  prepare_cell_text(in, out);
  return out;
}

std::size_t utf16_units(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if ((c & 0xF8) == 0xF0) ++n;  // a 4-byte sequence is two UTF-16 units
  }
  return n;
}

}  // namespace vorpane
