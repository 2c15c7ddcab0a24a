/*
 * Checks two appending writers for sheet XML with tables of cases. For cell text, the fast path
 * must either refuse and leave the output alone, or match what cell_text followed by
 * append_cell_text produces. For numbers, the output is compared with fixed strings.
 */
#include "workbook/xlsx_parts.h"

#include <gtest/gtest.h>

#include "common/cell_text.h"

namespace vorpane {
namespace {

// The one-pass path takes the common texts and writes exactly what repairing and then escaping
// writes; every other text is left to that path untouched.
TEST(PlainCellText, TakesTheCommonTextsAndWritesWhatTheRepairedPathWrites) {
  // Stepping by whole characters never cuts one in half. If the limit is odd, the string stops one
  // byte short of it, and one more character still goes past.
  std::string two_byte_max;
  while (two_byte_max.size() + 2 <= kCellTextMax) two_byte_max += "\xC3\xA4";
  struct Case {
    const char* name;
    std::string in;
    bool plain;
  };
  // An escape is an underscore, a small x, four hex digits and a closing underscore. The near
  // misses each break one part: _x004_ has three digits, _X0041_ a capital X, _x00G1_ a G, and
  // _x0041 no closing underscore. The NUL case passes its length because a plain literal would end
  // at the NUL.
  const Case cases[] = {
      {"ASCII", "Revenue by Region", true},
      {"XML's own characters", "a & b < c > d \"e\" 'f'", true},
      {"tab, line feed and delete", "a\tb\nc\x7F", true},
      {"ends in white space", " padded\n", true},
      {"valid UTF-8 of every length", "M\xC3\xA4rz \xE5\xA3\xB2 \xF0\x9F\x98\x80", true},
      {"the replacement character itself", "\xEF\xBF\xBD", true},
      {"underscores that are no escape", "_x004_ _X0041_ _x00G1_ MD_Secu_Filters _x0041", true},
      {"ASCII at the limit", std::string(kCellTextMax, 'a'), true},
      {"two-byte characters to the limit in bytes", two_byte_max, true},
      {"entities between long plain runs", "0123456789abcdef&0123456789abcdef<01234567>", true},
      {"the format's own escape", "a_x0041_", false},
      {"an escape past the first eight bytes", "0123456789 _x0041_", false},
      {"a control character in the last bytes", "0123456789abcdef\x01", false},
      {"a stray byte after long plain runs", "0123456789abcdef0123456789abcdef\xC3", false},
      {"an escape at the very end", "ends _x00e9_", false},
      {"carriage return", "a\r\nb", false},
      {"another control character", "bell\x07", false},
      {"NUL", std::string("a\0b", 3), false},
      {"a stray byte", "a\xFF", false},
      {"a cut sequence", "ab\xE5\xA3", false},
      {"an overlong encoding", "\xC0\xAF", false},
      {"an encoded surrogate", "\xED\xA0\x80", false},
      {"a non-character", "x\xEF\xBF\xBE", false},
      {"U+FFFF", "x\xEF\xBF\xBF", false},
      {"ASCII one past the limit", std::string(kCellTextMax + 1, 'a'), false},
      {"one past the limit in bytes, within it in characters", two_byte_max + "\xC3\xA4", false},
      {"cut, and ending in a space", std::string(kCellTextMax, 'a') + " ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting with text already in the buffer shows that the call appends, and that a refusal
    // leaves no partial output behind.
    std::string out = "<t>";
    bool took = xlsx::append_plain_cell_text(out, c.in);
    EXPECT_EQ(took, c.plain);
    if (!took) {
      EXPECT_EQ(out, "<t>");
      continue;
    }
    std::string want = "<t>";
    xlsx::append_cell_text(want, cell_text(c.in));
    EXPECT_EQ(out, want);
  }
}

TEST(AppendNumber, WritesWhatPrintfsG16Writes) {
  struct Case {
    double value;
    const char* want;
  };
  // Sixteen significant digits are kept, so 1e15 is still written out while 1e16 switches to an
  // exponent. 123456789012345678 has eighteen digits; the last two, 78, round the sixteenth from 6
  // up to 7. Small values switch below 1e-4, which is why 1e-5 becomes 1E-05.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {884018, "884018"},
      {999999999999999, "999999999999999"},
      {1e15, "1000000000000000"},
      {1e16, "1E+16"},
      {123456789012345678.0, "1.234567890123457E+17"},
      {0.5, "0.5"},
      {1.0 / 3, "0.3333333333333333"},
      {1e-5, "1E-05"},
      {46000.5, "46000.5"},
  };
  for (const Case& c : cases) {
    std::string out;
    xlsx::append_number(out, c.value);
    EXPECT_EQ(out, c.want) << c.value;
  }
}

}  // namespace
}  // namespace vorpane
