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
  // A reader under another locale reads it too, by the locales the system has.
  EXPECT_EQ(cell_time(text("02.03.2024"), false), cell_time(text("2024-03-02"), false));
  EXPECT_FALSE(cell_time(text("soon"), false).has_value());
  // Read both ways, it is taken day-first, as most locales write it.
  EXPECT_EQ(cell_time(text("10/01/24 09:00:00"), false), cell_time(text("2024-01-10 09:00:00"), false));
}

TEST(CompareValues, TextDatesInTheFormsLocalesWriteThem) {
  struct Case {
    const char* locale;
    const char* text;
    const char* iso;  // the same moment, or nullptr when the text is not in the locale's form
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "09.10.2020 20:11:36", "2020-10-09 20:11:36"},
      {"de_DE.UTF-8", "09.10.2020", "2020-10-09"},
      {"en_US.UTF-8", "10/09/2020 08:11:36 PM", "2020-10-09 20:11:36"},
      {"en_US.UTF-8", "10/09/2020 12:05:00 AM", "2020-10-09 00:05:00"},
      {"en_GB.UTF-8", "09/10/20 20:11:36", "2020-10-09 20:11:36"},
      {"ko_KR.UTF-8", "2020년 10월 09일 20시 11분 36초", "2020-10-09 20:11:36"},
      {"ja_JP.UTF-8", "2020年10月09日 20時11分36秒", "2020-10-09 20:11:36"},
      {"fi_FI.UTF-8", "09.10.2020 20.11.36", "2020-10-09 20:11:36"},
      {"de_DE.UTF-8", "2020-10-09 20:11:36", nullptr},
      {"de_DE.UTF-8", "31.02.2020 20:11:36", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.text);
    auto form = date_text_form_of(c.locale);
    ASSERT_TRUE(form) << "locales-all is missing";
    auto f = TextDateFormat::make(form->date_time_format, form->date_format, form->am, form->pm, c.locale);
    ASSERT_TRUE(f);
    auto got = f->read(c.text);
    if (c.iso) {
      EXPECT_EQ(got, cell_time(text(c.iso), false));
    } else {
      EXPECT_FALSE(got);
    }
  }
  // Month names need the writer's locale; an era cannot be read back.
  auto named = TextDateFormat::make("%d %b, %Y %H:%M:%S", "%d %b, %Y", "AM", "PM", "en_IN.UTF-8");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->read("09 Oct, 2020 20:11:36"), cell_time(text("2020-10-09 20:11:36"), false));
  EXPECT_FALSE(TextDateFormat::make("%d/%m/%Ey", "", "", "", ""));
  EXPECT_FALSE(TextDateFormat::make("%d %b %Y", "", "", "", "xx_NONE.UTF-8"));
}

TEST(CompareValues, WallClockTimesOfTwoZonesCompareAsInstants) {
  RunRecord tokyo, utc, berlin, new_york;
  tokyo.time_zone = "Asia/Tokyo", tokyo.utc_offset = 9 * 3600;
  utc.time_zone = "Etc/UTC";
  berlin.time_zone = "Europe/Berlin", berlin.utc_offset = 3600;  // a run in winter
  new_york.time_zone = "America/New_York", new_york.utc_offset = -5 * 3600;
  for (RunRecord* r : {&tokyo, &utc, &berlin, &new_york}) r->date_time_format = "%Y-%m-%d %H:%M:%S";
  auto [t, u] = date_readings(tokyo, false, utc, false);
  EXPECT_TRUE(same_value(kModified, text("2020-10-10 05:11:36"), *t, text("2020-10-09 20:11:36"), *u));
  EXPECT_FALSE(same_value(kModified, text("2020-10-09 20:11:36"), *t, text("2020-10-09 20:11:36"), *u));
  // Summer and winter wall times of Berlin, each with its own offset (not the run's).
  auto [b, n] = date_readings(berlin, false, new_york, false);
  EXPECT_TRUE(same_value(kCreated, text("2024-07-01 18:00:00"), *b, text("2024-07-01 12:00:00"), *n));
  EXPECT_TRUE(same_value(kCreated, text("2024-01-15 18:00:00"), *b, text("2024-01-15 12:00:00"), *n));
  // Date cells (serial numbers) alike.
  EXPECT_TRUE(same_value(kCreated, {CellType::number, "45474.75"}, *b, {CellType::number, "45474.5"}, *n));
  // A reader whose LC_NUMERIC writes a decimal comma reads the cells' numbers all the same.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "locales-all is missing";
  EXPECT_TRUE(same_value(kCreated, {CellType::number, "45474.75"}, *b, {CellType::number, "45474.5"}, *n));
  EXPECT_EQ(field_value(kCreated, {CellType::number, "45474.75"}, false).type, FieldValue::Type::date_time);
  std::setlocale(LC_NUMERIC, "C");
  // The hour Berlin repeats when summer time ends is either of its two instants.
  auto [bf, tf] = date_readings(berlin, false, tokyo, false);
  for (auto [tokyo_wall, same] : {std::pair{"2020-10-25 09:24:14", true}, std::pair{"2020-10-25 10:24:14", true},
                                  std::pair{"2020-10-25 11:24:14", false}, std::pair{"2020-10-25 08:24:14", false}}) {
    EXPECT_EQ(same_value(kCreated, text("2020-10-25 02:24:14"), *bf, text(tokyo_wall), *tf), same) << tokyo_wall;
    EXPECT_EQ(same_value(kCreated, text(tokyo_wall), *tf, text("2020-10-25 02:24:14"), *bf), same) << tokyo_wall;
  }
  // One zone on both sides: compared as they are, whatever the offsets at the runs' starts.
  RunRecord summer = berlin;
  summer.utc_offset = 7200;
  auto [w, s] = date_readings(berlin, false, summer, false);
  EXPECT_FALSE(w->to_utc);
  EXPECT_TRUE(same_value(kCreated, text("2024-07-01 18:00:00"), *w, text("2024-07-01 18:00:00"), *s));
  // Without a record on one side, the other's zone is assumed.
  auto [x, y] = date_readings(tokyo, false, std::nullopt, false);
  EXPECT_FALSE(x->to_utc || y->to_utc);
}

TEST(ZoneRules, OffsetsAndWallClockTimesAroundTheChanges) {
  auto berlin = ZoneRules::load("Europe/Berlin");
  ASSERT_TRUE(berlin) << "tzdata is missing";
  auto at = [](int y, unsigned m, unsigned d, int h, int mi) {
    using namespace std::chrono;
    return static_cast<std::int64_t>(
        duration_cast<seconds>((sys_days{year{y} / m / d} + hours{h} + minutes{mi}).time_since_epoch()).count());
  };
  EXPECT_EQ(berlin->offset_at(at(2024, 1, 15, 12, 0)), 3600);
  EXPECT_EQ(berlin->offset_at(at(2024, 7, 1, 12, 0)), 7200);
  EXPECT_EQ(berlin->instant_of(at(2024, 7, 1, 14, 0)), at(2024, 7, 1, 12, 0));
  // 02:30 on 27 October 2024 is there twice: the first; on 31 March it is skipped.
  EXPECT_EQ(berlin->instant_of(at(2024, 10, 27, 2, 30)), at(2024, 10, 27, 0, 30));
  EXPECT_EQ(berlin->instant_of(at(2024, 10, 27, 3, 30)), at(2024, 10, 27, 2, 30));
  EXPECT_EQ(berlin->instant_of(at(2024, 3, 31, 2, 30)), at(2024, 3, 31, 1, 30));
  EXPECT_EQ(ZoneRules::fixed(9 * 3600).instant_of(at(2024, 1, 1, 9, 0)), at(2024, 1, 1, 0, 0));
  for (const char* bad : {"../../etc/passwd", "/etc/localtime", "No/Such_Zone", ""})
    EXPECT_FALSE(ZoneRules::load(bad)) << bad;
}

}  // namespace
}  // namespace vorpane
