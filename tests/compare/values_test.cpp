// When two cells of an inventory hold the same value.
#include "compare/values.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "common/cell_text.h"

namespace vorpane {
namespace {

CellView text(const std::string& s) { return {CellType::text, s}; }

struct SameCase {
  const char* name;
  int field;
  CellType a_type;
  std::string a;
  CellType b_type;
  std::string b;
  bool same;
};

TEST(CompareValues, DatesAsInstantsBooleansAlikeEverythingElseAsText) {
  const CellType T = CellType::text, N = CellType::number, B = CellType::boolean;
  const std::string cut = std::string(kCellTextMax - 1, 'x') + "\xE2\x80\xA6";
  const SameCase cases[] = {
      {"ISO text and a date cell", kModified, T, "2024-03-02 10:00:00", N, "45353.416666666664",
       true},
      {"midnight without its time", kCreated, T, "2024-03-02", N, "45353", true},
      {"month first with AM/PM", kCreated, T, "3/2/2024 10:00:00 PM", T, "2024-03-02 22:00:00",
       true},
      {"12 AM is midnight", kCreated, T, "3/2/2024 12:00:00 AM", T, "2024-03-02", true},
      {"one second apart", kCreated, T, "2024-03-02 10:00:01", T, "2024-03-02 10:00:00", false},
      {"a date against a text that is none", kCreated, T, "yesterday", T, "2024-03-02", false},
      {"the same non-date text", kCreated, T, "yesterday", T, "yesterday", true},
      {"13th month is text", kCreated, T, "13/2/2024", T, "2025-01-02", false},
      {"Boolean cell and text", kHidden, B, "1", T, "True", true},
      {"Boolean cell and text differ", kHidden, B, "0", T, "True", false},
      {"case of the flag text", kHidden, T, "FALSE", T, "False", true},
      {"names are exact", kName, T, "Revenue", T, "revenue", false},
      {"a date-like name stays text", kName, T, "2024-03-02", T, "3/2/2024", false},
      {"a cut text by its kept part", kDescription, T, cut, T, std::string(kCellTextMax + 50, 'x'),
       true},
      {"a cut text against another start", kDescription, T, cut, T,
       "y" + std::string(kCellTextMax, 'x'), false},
      {"an ellipsis that is no cut", kDescription, T, "short\xE2\x80\xA6", T, "short and long",
       false},
  };
  for (const SameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_value(c.field, {c.a_type, c.a}, false, {c.b_type, c.b}, false), c.same);
    EXPECT_EQ(same_value(c.field, {c.b_type, c.b}, false, {c.a_type, c.a}, false), c.same);
  }
}

TEST(CompareValues, DateCellsOfThe1904SystemAndTheReadersLocale) {
  // Day 0 of 1904 is 1462 days after day 0 of 1900.
  EXPECT_TRUE(
      same_value(kCreated, {CellType::number, "43891"}, true, {CellType::number, "45353"}, false));
  EXPECT_FALSE(
      same_value(kCreated, {CellType::number, "45353"}, true, {CellType::number, "45353"}, false));
  ASSERT_NE(std::setlocale(LC_TIME, "de_DE.UTF-8"), nullptr) << "locales-all is missing";
  EXPECT_TRUE(
      same_value(kCreated, text("02.03.2024 10:00:00"), false, text("2024-03-02 10:00:00"), false));
  EXPECT_TRUE(same_value(kCreated, text("02.03.2024"), false, text("3/2/2024"), false));
  std::setlocale(LC_TIME, "C.UTF-8");
  EXPECT_FALSE(cell_time(text("02.03.2024"), false).has_value());
}

}  // namespace
}  // namespace vorpane
