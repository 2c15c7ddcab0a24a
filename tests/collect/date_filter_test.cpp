/*
 * Checks which objects a DateFilter lets through. The helpers build a moment in UTC and a filter
 * from its flags and days, and the tests pass an object's two moments to validate(). The filter
 * compares calendar days in the local time zone, so results depend on process-wide state: one test
 * changes the locale and puts it back, another changes TZ and leaves it at UTC.
 */
#include "collect/date_filter.h"

#include <gtest/gtest.h>

#include <clocale>

namespace vorpane {
namespace {

using namespace std::chrono;

Timestamp at(int y, unsigned m, unsigned d, int h = 0, int mi = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi};
}

DateFilter filter(bool all, bool one, bool created, bool modified, Day from, Day to) {
  DateFilter f;
  f.all_objects = all;
  f.one_date = one;
  f.by_created = created;
  f.by_modified = modified;
  f.from = from;
  f.to = to;
  return f;
}

TEST(DateFilter, AppliesTheFiveTestsInOrder) {
  const Day d = year{2026} / 12 / 21;
  const Day before = year{2026} / 12 / 20, after = year{2026} / 12 / 22;
  struct Case {
    const char* name;
    DateFilter f;
    Timestamp modified, created;
    bool listed;
  };
  // all_objects wins over the other flags. With one_date only `to` counts: the row with `from` on
  // the 22nd and `to` on the 21st still lists an object of the 21st. Otherwise exactly one of
  // by_created and by_modified must be set, or nothing is listed.
  const Case cases[] = {
      {"all objects, any flags", filter(true, true, true, true, d, d), at(2000, 1, 1), at(2000, 1, 1), true},
      {"one date, modified at 14:30", filter(false, true, false, true, d, d), at(2026, 12, 21, 14, 30), at(2020, 1, 1), true},
      {"one date, modified at midnight", filter(false, true, false, true, d, d), at(2026, 12, 21), at(2020, 1, 1), true},
      {"one date, created on D but modified the next day", filter(false, true, false, true, d, d), at(2026, 12, 22), at(2026, 12, 21), false},
      {"one date, created on D", filter(false, true, true, false, d, d), at(2030, 1, 1), at(2026, 12, 21, 23, 59), true},
      {"one date ignores the range start", filter(false, true, true, false, after, d), at(2030, 1, 1), at(2026, 12, 21), true},
      {"range, first day", filter(false, false, false, true, d, after), at(2026, 12, 21), at(2020, 1, 1), true},
      {"range, last day late", filter(false, false, false, true, before, d), at(2026, 12, 21, 23, 59), at(2020, 1, 1), true},
      {"range, day before", filter(false, false, false, true, d, after), at(2026, 12, 20, 23, 59), at(2020, 1, 1), false},
      {"range, day after", filter(false, false, true, false, before, d), at(2020, 1, 1), at(2026, 12, 22), false},
      {"range with both dates chosen lists nothing", filter(false, false, true, true, before, after), at(2026, 12, 21), at(2026, 12, 21), false},
      {"no date chosen lists nothing", filter(false, false, false, false, before, after), at(2026, 12, 21), at(2026, 12, 21), false},
      {"no date chosen, one date", filter(false, true, false, false, d, d), at(2026, 12, 21), at(2026, 12, 21), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.f.validate(c.modified, c.created), c.listed);
  }
}

TEST(DateFilter, ComparesCalendarDaysNotTextUnderAMonthFirstLocale) {
  // The string returned by setlocale may be overwritten by the next call, so it is copied before
  // the locale changes.
  std::string old = std::setlocale(LC_TIME, nullptr);
  ASSERT_NE(std::setlocale(LC_TIME, "en_US.UTF-8"), nullptr) << "the en_US.UTF-8 locale is not installed";
  // The range crosses a month's end: 30 September has a higher day number than its last day and 2
  // October a lower one than its first, yet both are inside.
  DateFilter f = filter(false, false, true, false, year{2026} / 9 / 28, year{2026} / 10 / 3);
  for (bool by_created : {true, false}) {
    f.by_created = by_created;
    f.by_modified = !by_created;
    EXPECT_TRUE(f.validate(at(2026, 9, 30, 12), at(2026, 9, 30, 12)));
    EXPECT_TRUE(f.validate(at(2026, 10, 2, 12), at(2026, 10, 2, 12)));
    EXPECT_FALSE(f.validate(at(2026, 10, 4, 12), at(2026, 10, 4, 12)));
  }
  std::setlocale(LC_TIME, old.c_str());
}

TEST(DateFilter, UsesTheLocalCalendarDay) {
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  // 20:00 UTC on the 20th is already the 21st in Tokyo.
  DateFilter f = filter(false, true, false, true, {}, year{2026} / 12 / 21);
  EXPECT_TRUE(f.validate(at(2026, 12, 20, 20), at(2026, 12, 20, 20)));
  setenv("TZ", "UTC", 1);
  tzset();
  // The same moment is still the 20th in UTC, so validate() must follow the change of zone and not
  // keep the first one.
  EXPECT_FALSE(f.validate(at(2026, 12, 20, 20), at(2026, 12, 20, 20)));
}

}  // namespace
}  // namespace vorpane
