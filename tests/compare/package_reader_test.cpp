// Bounds on what a workbook part may expand to, and the file name's time.
#include "compare/package_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "compare/inventory_reader.h"
#include "support/fixture.h"
#include "workbook/workbook.h"

namespace vorpane {
namespace {

TEST(PackageReader, RefusesAPartThatExpandsPastItsBound) {
  test::TempDir dir;
  std::filesystem::path file = dir.path() / "book.xlsx";
  {
    Workbook book(dir.path());
    Sheet& s = book.add_sheet("General");
    for (int r = 1; r <= 2000; ++r) s.text(r, 1, "the same text again and again");
    book.save(file);
  }
  std::string part = "xl/worksheets/sheet1.xml";
  auto read_all = [&](ZipLimits limits) {
    Package p(file, limits);
    std::uint64_t total = 0;
    p.read(part, [&](const char*, std::size_t n) {
      total += n;
      return true;
    });
    return total;
  };
  EXPECT_GT(read_all({}), 60000u);
  const struct {
    const char* name;
    ZipLimits limits;
  } bounds[] = {{"size", {1000, 1000}}, {"ratio", {std::uint64_t{4} << 30, 2}}};
  for (const auto& b : bounds) {
    SCOPED_TRACE(b.name);
    try {
      read_all(b.limits);
      ADD_FAILURE() << "read past the bound";
    } catch (const WorkbookReadError& e) {
      EXPECT_NE(std::string(e.what()).find("past the bound"), std::string::npos) << e.what();
    }
  }
}

TEST(PackageReader, TheTimeInAnInventorysName) {
  auto t = time_in_file_name("MSTR_VorpaneSheet_5_3_2014_9_7.xls");
  ASSERT_TRUE(t);
  EXPECT_EQ((std::array<int, 5>{t->day, t->month, t->year, t->hour, t->minute}),
            (std::array<int, 5>{5, 3, 2014, 9, 7}));
  for (const char* other :
       {"MSTR_VorpaneSheet_31_2_2014_9_7.xls", "MSTR_VorpaneSheet_5_3_2014_24_7.xls",
        "inventory.xlsx", "MSTR_VorpaneSheet_5_3_2014_9.xls"})
    EXPECT_FALSE(time_in_file_name(other)) << other;
}

}  // namespace
}  // namespace vorpane
