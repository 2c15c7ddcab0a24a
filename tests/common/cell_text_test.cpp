#include "common/cell_text.h"

#include <gtest/gtest.h>

namespace vorpane {
namespace {

// UTF-16 code units of valid UTF-8, as a spreadsheet counts a cell's length.
std::size_t utf16_units(const std::string& s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

TEST(CellText, RepairsAndEscapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain text is kept", "Revenue by Region", "Revenue by Region"},
      {"formula-like text is kept", "=HYPERLINK(\"http://x\",\"y\")", "=HYPERLINK(\"http://x\",\"y\")"},
      {"valid non-ASCII is kept", "Umsatz M\xC3\xA4rz \xE5\xA3\xB2\xF0\x9F\x98\x80", "Umsatz M\xC3\xA4rz \xE5\xA3\xB2\xF0\x9F\x98\x80"},
      {"a stray byte", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"a cut sequence at the end", "ab\xE5\xA3", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an overlong encoding", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a non-character", "x\xEF\xBF\xBEy", "x\xEF\xBF\xBDy"},
      {"the format's own escape", "_x0041_", "_x005F_x0041_"},
      {"an escape inside text", "a_x00e9_b_x12_", "a_x005F_x00e9_b_x12_"},
      {"NUL", std::string("a\0b", 3), "a_x0000_b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cell_text(c.in), c.want);
  }
}

TEST(CellText, CutsTextThatACellCannotHoldAndMarksTheCut) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    const char* name;
    std::string in;
    bool cut;
  };
  const Case cases[] = {
      {"ASCII that just fits", std::string(kCellTextMax, 'a'), false},
      {"ASCII one too long", std::string(kCellTextMax + 1, 'a'), true},
      {"two-byte characters that just fit", [] { std::string s; for (std::size_t i = 0; i < kCellTextMax; ++i) s += "\xC3\xA4"; return s; }(), false},
      {"characters outside the BMP count twice", [] { std::string s; for (std::size_t i = 0; i < kCellTextMax / 2 + 1; ++i) s += "\xF0\x9F\x98\x80"; return s; }(), true},
      {"a long invalid text", std::string(kCellTextMax * 2, '\xFF'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = cell_text(c.in);
    EXPECT_LE(utf16_units(out), kCellTextMax);
    EXPECT_EQ(out.size() >= 3 && out.compare(out.size() - 3, 3, ellipsis) == 0, c.cut);
    if (c.cut) {
      EXPECT_GE(utf16_units(out), kCellTextMax - 2);
    } else {
      EXPECT_EQ(out, c.in);
    }
  }
}

TEST(CellText, EscapesCountAgainstTheWritersLimitButNotTheValue) {
  std::string in;
  while (in.size() < kCellTextMax) in += "_x0041_";
  std::string out = cell_text(in);
  // The writer library counts what it is handed: it must stay within the limit.
  EXPECT_LE(utf16_units(out), kCellTextMax);
  EXPECT_EQ(out.compare(0, 13, "_x005F_x0041_"), 0);
  EXPECT_EQ(out.compare(out.size() - 3, 3, "\xE2\x80\xA6"), 0);
}

}  // namespace
}  // namespace vorpane
