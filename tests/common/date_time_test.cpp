#include "common/date_time.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace vorpane {
namespace {

using namespace std::chrono;

Timestamp utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Sets TZ and LC_TIME for one test and puts them back.
class LocalSettings {
 public:
  LocalSettings(const char* tz, const char* time_locale) {
    const char* old = std::getenv("TZ");
    old_tz_ = old ? old : "";
    had_tz_ = old != nullptr;
    old_locale_ = std::setlocale(LC_TIME, nullptr);
    setenv("TZ", tz, 1);
    tzset();
    ok_ = std::setlocale(LC_TIME, time_locale) != nullptr;
  }
  ~LocalSettings() {
    if (had_tz_) setenv("TZ", old_tz_.c_str(), 1); else unsetenv("TZ");
    tzset();
    std::setlocale(LC_TIME, old_locale_.c_str());
  }
  bool ok() const { return ok_; }

 private:
  std::string old_tz_, old_locale_;
  bool had_tz_ = false, ok_ = false;
};

TEST(DateTimeText, WritesIsoUnderTheCLocaleAndDropsMidnight) {
  LocalSettings s("UTC", "C.UTF-8");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(date_time_text(utc(2026, 12, 21, 14, 30, 5)), "2026-12-21 14:30:05");
  EXPECT_EQ(date_time_text(utc(2026, 12, 21)), "2026-12-21");
  EXPECT_EQ(date_time_text(utc(2026, 12, 21, 0, 0, 1)), "2026-12-21 00:00:01");
  EXPECT_EQ(date_text(year{2014} / 3 / 5), "2014-03-05");
  // Years below 1000 keep four digits.
  EXPECT_EQ(date_time_text(utc(33, 5, 6, 7, 8, 9)), "0033-05-06 07:08:09");
  EXPECT_EQ(date_text(year{0} / 1 / 1), "0000-01-01");
  EXPECT_EQ(iso_utc_text(utc(7, 1, 2, 3, 4, 5)), "0007-01-02T03:04:05Z");
  EXPECT_EQ(iso_utc_text(utc(9999, 12, 31, 23, 59, 59)), "9999-12-31T23:59:59Z");
}

// One formatter per locale across the cases: its formats are worked out once, the year written
// in per year (1962 shares 2026's place in its store), the ISO form of the C locales and the
// conversions that read alike in every locale by hand.
TEST(DateTimeFormatter, AppendsWhatEachLocaleWritesWithTheYearWhole) {
  struct Case {
    Timestamp t;
    std::string want;
  };
  struct Block {
    const char* tz;
    const char* locale;
    std::vector<Case> cases;
  };
  const std::string ja_day = "2026\xE5\xB9\xB4" "12\xE6\x9C\x88" "21\xE6\x97\xA5";
  const Block blocks[] = {
      {"UTC", "C.UTF-8",
       {{utc(2026, 12, 21, 14, 30, 5), "2026-12-21 14:30:05"},
        {utc(33, 5, 6, 7, 8, 9), "0033-05-06 07:08:09"},
        {utc(10000, 1, 1), "10000-01-01"}}},
      {"Asia/Kolkata", "POSIX",
       {{utc(2026, 12, 20, 18, 30, 0), "2026-12-21"},
        {utc(2026, 12, 20, 18, 30, 1), "2026-12-21 00:00:01"}}},
      {"Europe/Berlin", "de_DE.UTF-8",
       {{utc(2026, 12, 21, 14, 30, 5), "21.12.2026 15:30:05"},
        {utc(1962, 7, 1, 10), "01.07.1962 11:00:00"},
        {utc(2026, 12, 20, 23), "21.12.2026"},
        {utc(999, 1, 2, 12), "02.01.0999 12:53:28"},  // local mean time then
        {utc(2026, 6, 1, 10), "01.06.2026 12:00:00"},
        {utc(10000, 3, 4, 5, 6, 7), "04.03.10000 06:06:07"}}},
      // A short date without %Y: the locale's two-digit year stays.
      {"UTC", "en_GB.UTF-8",
       {{utc(2026, 12, 21, 14, 30, 5), "21/12/26 14:30:05"},
        {utc(2026, 12, 21), "21/12/26"},
        {utc(1926, 12, 21, 1, 2, 3), "21/12/26 01:02:03"}}},
      // %r as the locale's "%I:%M:%S %p": the hours either side of noon and midnight.
      {"America/New_York", "en_US.UTF-8",
       {{utc(2026, 12, 21, 5, 30, 0), "12/21/2026 12:30:00 AM"},
        {utc(2026, 12, 21, 17, 0, 1), "12/21/2026 12:00:01 PM"},
        {utc(2026, 12, 22, 4, 59, 59), "12/21/2026 11:59:59 PM"},
        {utc(2026, 12, 21, 5, 0, 0), "12/21/2026"}}},
      // %e pads the day with a space; the AM/PM texts are the locale's own.
      {"Asia/Kolkata", "as_IN.UTF-8",
       {{utc(2026, 1, 5, 14, 3, 9),
         " 5-01-2026 07.33.09 \xE0\xA6\x85\xE0\xA6\xAA\xE0\xA7\xB0\xE0\xA6\xBE\xE0\xA6\xB9\xE0\xA7\x8D\xE0\xA6\xA8"},
        {utc(2026, 1, 15, 0, 3, 9),
         "15-01-2026 05.33.09 \xE0\xA6\xAA\xE0\xA7\x82\xE0\xA7\xB0\xE0\xA7\x8D\xE0\xA6\xAC\xE0\xA7\x8D\xE0\xA6\xAC\xE0\xA6\xBE\xE0\xA6\xB9\xE0\xA7\x8D\xE0\xA6\xA8"}}},
      // %k is left to strftime, with the whole format.
      {"UTC", "bg_BG.UTF-8", {{utc(2026, 1, 5, 14, 3, 9), " 5.01.2026 14:03:09"}}},
      {"Asia/Tokyo", "ja_JP.UTF-8",
       {{utc(2026, 12, 21, 14, 30, 5), ja_day + " 23\xE6\x99\x82" "30\xE5\x88\x86" "05\xE7\xA7\x92"},
        {utc(2026, 12, 20, 15), ja_day}}},
  };
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.locale);
    LocalSettings s(b.tz, b.locale);
    ASSERT_TRUE(s.ok()) << "the " << b.locale << " locale is not installed";
    DateTimeFormatter f;
    for (const Case& c : b.cases) {
      SCOPED_TRACE(c.want);
      std::string out = "kept|";
      f.append(out, c.t);
      EXPECT_EQ(out, "kept|" + c.want);
      EXPECT_EQ(date_time_text(c.t), c.want);
    }
    if (std::string(b.locale) == "de_DE.UTF-8") {
      std::string out;
      f.append(out, year{999} / 1 / 2);
      EXPECT_EQ(out, "02.01.0999");
    }
  }
}

TEST(SpreadsheetHolds, From1900To9999InLocalTime) {
  LocalSettings s("<+14>-14", "C.UTF-8");
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(spreadsheet_holds(utc(1899, 12, 31, 9, 59, 59)));
  EXPECT_TRUE(spreadsheet_holds(utc(1899, 12, 31, 10, 0, 0)));
  EXPECT_TRUE(spreadsheet_holds(utc(9999, 12, 31, 9, 59, 59)));
  EXPECT_FALSE(spreadsheet_holds(utc(9999, 12, 31, 10, 0, 0)));
  EXPECT_FALSE(spreadsheet_holds(utc(0, 1, 1)));
}

TEST(DateTimeText, FollowsTheLocaleAndTheTimeZone) {
  LocalSettings s("America/New_York", "en_US.UTF-8");
  ASSERT_TRUE(s.ok()) << "the en_US.UTF-8 locale is not installed";
  // 02:51:38 UTC on 21 December is the evening before in New York.
  EXPECT_EQ(date_time_text(utc(2026, 12, 21, 2, 51, 38)), "12/20/2026 09:51:38 PM");
  EXPECT_EQ(local_day(utc(2026, 12, 21, 2, 51, 38)), year{2026} / 12 / 20);
  // Midnight local time has no time part.
  EXPECT_EQ(date_time_text(utc(2026, 12, 21, 5, 0, 0)), "12/21/2026");
  EXPECT_EQ(date_text(year{999} / 1 / 2), "01/02/0999");
}

TEST(ParseTimestamp, AcceptsTheFormsOfBothBackends) {
  struct Case {
    const char* text;
    bool utc_only_ok;
    std::optional<Timestamp> want;
  };
  const Case cases[] = {
      {"2026-12-21T14:30:05Z", true, utc(2026, 12, 21, 14, 30, 5)},
      {"2010-06-11T18:38:55.000+0000", false, utc(2010, 6, 11, 18, 38, 55)},
      {"2010-06-11T18:38:43.000-0400", false, utc(2010, 6, 11, 22, 38, 43)},
      {"2021-01-02T03:04:18.123456Z", false, utc(2021, 1, 2, 3, 4, 18)},
      {"2021-01-02T03:04:18+05:30", false, utc(2021, 1, 1, 21, 34, 18)},
      {"2021-02-30T00:00:00Z", false, std::nullopt},
      {"2021-01-02 03:04:18Z", false, std::nullopt},
      {"2021-01-02T03:04:18", false, std::nullopt},
      {"2021-01-02T03:04:18.Z", false, std::nullopt},
      {"2021-01-02T24:00:00Z", false, std::nullopt},
      {"21/12/2026", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_offset_timestamp(c.text), c.want);
    EXPECT_EQ(parse_utc_timestamp(c.text), c.utc_only_ok ? c.want : std::nullopt);
  }
}

TEST(ParseIsoDay, TakesOnlyRealDays) {
  EXPECT_EQ(parse_iso_day("2024-02-29"), year{2024} / 2 / 29);
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "24-01-01", "2024-01-01x", ""})
    EXPECT_FALSE(parse_iso_day(bad)) << bad;
}

}  // namespace
}  // namespace vorpane
