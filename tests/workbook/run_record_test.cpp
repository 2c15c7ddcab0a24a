/*
 * Takes one sample record through its two stored forms, named properties and JSON, and back. A
 * later test leans on the sample's values: it damages one property at a time and expects the
 * reader to refuse the record with a telling reason. The reader answers through both its return
 * value and the problem text; no record with an empty text means that none was there. Filter
 * choices are checked apart, without the sample.
 */
#include "workbook/run_record.h"

#include <gtest/gtest.h>

#include <functional>

namespace vorpane {
namespace {

using namespace std::chrono;

// Kinds 7 and 8 are the ones named reports and metrics below. The damaged cases depend on this
// filter being modified with both days set, and on each listed kind having a total.
RunRecord sample() {
  RunRecord r;
  r.server = "https://bi.example.com/Library";
  r.project = "Sales Analytics";
  r.project_id = "BA2BCCDDE8E81B264068AB43ED26B416";
  r.user = "Jörg";
  r.filter = {FilterKind::modified, Day{year{2024} / 1 / 1}, Day{year{2024} / 3 / 31}};
  r.kinds.set(7).set(8);
  r.totals[7] = 32;
  r.totals[8] = 1048575;
  r.started = sys_days{year{2026} / 12 / 25} + hours{21} + minutes{30} + seconds{5};
  r.version = "0.1.0";
  r.date_time_format = "%d.%m.%Y %H:%M:%S";
  r.date_format = "%d.%m.%Y";
  r.am = "";
  r.pm = "";
  r.locale = "de_DE.UTF-8";
  r.time_zone = "Asia/Tokyo";
  r.utc_offset = 9 * 3600;
  return r;
}

// Compares field by field, so a failure names the field that was lost.
void expect_same(const RunRecord& a, const RunRecord& b) {
  EXPECT_EQ(a.server, b.server);
  EXPECT_EQ(a.project, b.project);
  EXPECT_EQ(a.project_id, b.project_id);
  EXPECT_EQ(a.user, b.user);
  EXPECT_TRUE(a.filter == b.filter);
  EXPECT_EQ(a.kinds, b.kinds);
  EXPECT_EQ(a.totals, b.totals);
  EXPECT_EQ(a.started, b.started);
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.date_time_format, b.date_time_format);
  EXPECT_EQ(a.date_format, b.date_format);
  EXPECT_EQ(a.locale, b.locale);
  EXPECT_EQ(a.time_zone, b.time_zone);
  EXPECT_EQ(a.utc_offset, b.utc_offset);
}

TEST(RunRecord, ReadsBackFromItsPropertiesAndItsJson) {
  RunRecord r = sample();
  // Starts out filled, to show that a successful read clears it.
  std::string problem = "x";
  auto back = record_from_properties(record_properties(r), problem);
  ASSERT_TRUE(back) << problem;
  EXPECT_EQ(problem, "");
  expect_same(*back, r);
  auto from_json = record_from_json(record_json(r), problem);
  ASSERT_TRUE(from_json) << problem;
  expect_same(*from_json, r);
  // A round trip alone would still pass if writer and reader changed a key together, so two keys
  // are pinned as text.
  EXPECT_NE(record_json(r).find("\"project_id\":\"BA2BCCDDE8E81B264068AB43ED26B416\""), std::string::npos);
  EXPECT_NE(record_json(r).find("\"total_reports\":32"), std::string::npos);
}

TEST(RunRecord, FiltersOfTheWindowAndTheCommandLine) {
  Day d1{year{2024} / 1 / 1}, d2{year{2024} / 3 / 31};
  auto filter = [](bool all, bool one, bool c, bool m, Day from, Day to) {
    DateFilter f;
    f.all_objects = all, f.one_date = one, f.by_created = c, f.by_modified = m, f.from = from, f.to = to;
    return record_filter(f);
  };
  EXPECT_TRUE(filter(true, false, false, false, d1, d2) == (RecordFilter{FilterKind::full, {}, {}}));
  EXPECT_TRUE(filter(false, false, false, true, d1, d2) == (RecordFilter{FilterKind::modified, d1, d2}));
  // With one date the day is taken from the "to" argument: d2 becomes both first and last, and d1
  // is dropped.
  EXPECT_TRUE(filter(false, true, true, false, d1, d2) == (RecordFilter{FilterKind::created, d2, d2}));
  EXPECT_TRUE(filter(false, true, true, true, d1, d2) ==
              (RecordFilter{FilterKind::created_or_modified, d2, d2}));
  // Over a range of days, created and modified together select nothing; the same pair with one
  // date is created_or_modified.
  EXPECT_TRUE(filter(false, false, true, true, d1, d2) == (RecordFilter{FilterKind::nothing, {}, {}}));
  EXPECT_EQ(filter_description({FilterKind::modified, d1, d2}),
            "only the objects modified from 2024-01-01 to 2024-03-31");
  EXPECT_EQ(filter_description({FilterKind::created, d2, d2}), "only the objects created on 2024-03-31");
  EXPECT_EQ(filter_description({}), "every object");
}

// A record that is there but not to be trusted is no record, and says why.
TEST(RunRecord, DamagedContradictoryOrHostilePropertiesAreNoRecord) {
  using Edit = std::function<void(std::vector<vorpane::RecordProperty>&)>;
  // The returned edit captures by value, since name and value are gone by the time it runs. A name
  // that matches nothing leaves the record valid, and the case then fails.
  auto set = [](std::string name, std::string value) -> Edit {
    return [=](std::vector<vorpane::RecordProperty>& p) {
      for (vorpane::RecordProperty& x : p)
        if (x.name == name) x.value = value;
    };
  };
  auto drop = [](std::string name) -> Edit {
    return [=](std::vector<vorpane::RecordProperty>& p) {
      std::erase_if(p, [&](const vorpane::RecordProperty& x) { return x.name == name; });
    };
  };
  struct Case {
    const char* what;
    Edit edit;
    const char* says;
  };
  // Some cases break a rule between properties rather than a single value: with the filter set to
  // full the sample's days remain, and with only reports listed the metrics total is left over.
  const Case cases[] = {
      {"a 10 MB value", set("Vorpane Project", std::string(10 << 20, 'a')), "longer than any"},
      {"control characters", set("Vorpane Server", "demo\x1b[2J"), "control characters"},
      {"a filter that names no filter", set("Vorpane Filter", "everything"), "names no filter"},
      {"a day that is no date", set("Vorpane First Day", "2024-02-30"), "is no date"},
      {"a start that is no time", set("Vorpane Run Start", "yesterday"), "is no time"},
      {"days that contradict the filter", set("Vorpane Filter", "full"), "do not agree"},
      {"the last day before the first", set("Vorpane Last Day", "2023-12-31"), "before its first"},
      {"an unknown kind", set("Vorpane Kinds", "reports,widgets"), "names no kind"},
      {"a total of a kind not listed", set("Vorpane Kinds", "reports"), "no total of a listed kind"},
      {"a total that is no number", set("Vorpane Total reports", "many"), "no total"},
      {"an offset that is no offset", set("Vorpane UTC Offset", "+9"), "no offset"},
      {"no project", drop("Vorpane Project"), "lacks the property"},
      {"a property twice",
       [](std::vector<vorpane::RecordProperty>& p) { p.push_back({"Vorpane Server", "other", false}); }, "twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<vorpane::RecordProperty> p = record_properties(sample());
    c.edit(p);
    std::string problem;
    EXPECT_FALSE(record_from_properties(p, problem));
    EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    // The reason has to stay short even for the value of 10 << 20 = 10,485,760 characters, so it
    // cannot quote it whole.
    EXPECT_LT(problem.size(), 400u);
  }
  // No record at all is not a problem; other properties (a user's own) are left alone.
  std::string problem;
  EXPECT_FALSE(record_from_properties({{"Checked by", "Ada", false}}, problem));
  EXPECT_EQ(problem, "");
  std::vector<vorpane::RecordProperty> p = record_properties(sample());
  p.push_back({"Checked by", "Ada", false});
  // A spreadsheet application that re-saved the totals as vt:r8.
  for (vorpane::RecordProperty& x : p)
    if (x.name == "Vorpane Total metrics") x.value = "1048575";
  EXPECT_TRUE(record_from_properties(p, problem)) << problem;
  // Valid JSON, but an array where the record is an object; the next has an object where server is
  // text.
  EXPECT_FALSE(record_from_json("[1]", problem));
  EXPECT_FALSE(record_from_json("{\"record\":\"1\",\"server\":{}}", problem));
}

}  // namespace
}  // namespace vorpane
