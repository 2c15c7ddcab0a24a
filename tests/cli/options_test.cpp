#include "cli/options.h"

#include <gtest/gtest.h>

namespace vorpane::cli {
namespace {

using namespace std::chrono;

std::vector<std::string> args(std::initializer_list<const char*> extra) {
  std::vector<std::string> a = {"--server", "demo", "--user", "Administrator", "--project", "P"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

TEST(GenerateOptions, MapDateChoicesToTheFilter) {
  struct Case {
    std::initializer_list<const char*> extra;
    bool all, one, created, modified;
    Day from, to;
  };
  const Day d1 = year{2024} / 1 / 2, d2 = year{2024} / 3 / 4;
  const Case cases[] = {
      {{}, true, false, false, false, {}, {}},
      {{"--full"}, true, false, false, false, {}, {}},
      {{"--created", "--on", "2024-03-04"}, false, true, true, false, d2, d2},
      {{"--modified", "--from", "2024-01-02", "--to", "2024-03-04"}, false, false, false, true, d1, d2},
      {{"--modified", "--from=2024-03-04", "--to=2024-03-04"}, false, false, false, true, d2, d2},
  };
  for (const Case& c : cases) {
    GenerateOptions g = parse_generate(args(c.extra));
    const DateFilter& f = g.request.filter;
    EXPECT_EQ(f.all_objects, c.all);
    EXPECT_EQ(f.one_date, c.one);
    EXPECT_EQ(f.by_created, c.created);
    EXPECT_EQ(f.by_modified, c.modified);
    if (!c.all) {
      EXPECT_EQ(f.from, c.from);
      EXPECT_EQ(f.to, c.to);
    }
  }
}

TEST(GenerateOptions, KindsAreIndependentOfDates) {
  GenerateOptions g = parse_generate(args({"--kinds", "searches,tables,searches", "--created", "--on", "2024-01-01"}));
  EXPECT_EQ(g.request.kinds, std::bitset<kKindCount>().set(0).set(15));
  EXPECT_FALSE(g.request.filter.all_objects);
  EXPECT_TRUE(parse_generate(args({"--kinds", "all", "--modified", "--on", "2024-01-01"})).request.kinds.all());
}

TEST(GenerateOptions, RejectsWhatCannotBeMeant) {
  const std::vector<std::vector<std::string>> bad = {
      args({"--created", "--modified", "--on", "2024-01-01"}),
      args({"--created", "--on", "2024-01-01", "--from", "2024-01-01"}),
      args({"--modified", "--from", "2024-01-01"}),
      args({"--kinds", ""}),
      args({"--kinds", "Tables"}),
      args({"--out", ""}),
      args({"--connections", "0"}),
      args({"--connections", "17"}),
      args({"--project", "twice"}),
      args({"stray"}),
      {"--server", "demo", "--project", "P"},
  };
  for (const auto& a : bad) EXPECT_THROW(parse_generate(a), UsageError);
}

TEST(MakeDemoOptions, TakesSizesAndSeed) {
  DemoOptions d = parse_make_demo({"--out", "x.sqlite", "--objects", "1000000", "--projects", "4", "--seed", "9"});
  EXPECT_EQ(d.objects, 1000000);
  EXPECT_EQ(d.projects, 4);
  EXPECT_EQ(d.seed, 9u);
  EXPECT_EQ(d.user, "Administrator");
  EXPECT_THROW(parse_make_demo({"--objects", "10"}), UsageError);
  EXPECT_THROW(parse_make_demo({"--out", "x", "--objects", "1e6"}), UsageError);
}

}  // namespace
}  // namespace vorpane::cli
