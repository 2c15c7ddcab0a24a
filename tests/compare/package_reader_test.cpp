// Bounds on what a workbook part may expand to, and the file name's time.
#include "compare/package_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "compare/inventory_reader.h"
#include "support/fixture.h"
#include "workbook/workbook.h"
#include "workbook/zip_writer.h"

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

TEST(PackageReader, RefusesASharedStringTablePastItsBound) {
  test::TempDir dir;
  std::filesystem::path file = dir.path() / "book.xlsx";
  auto write = [&](int texts) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ZipWriter zip(fd);
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    zip.add_entry("_rels/.rels",
                  "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                  "relationships\"><Relationship Id=\"rId1\" Type=\"" +
                      rel + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    zip.add_entry(
        "xl/workbook.xml",
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>");
    zip.add_entry("xl/_rels/workbook.xml.rels",
                  "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                  "relationships\"><Relationship Id=\"rId1\" Type=\"" +
                      rel + "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
    std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (int i = 0; i < texts; ++i) sst += "<si/>";
    zip.add_entry("xl/sharedStrings.xml", sst + "</sst>");
    zip.finish();
    ::close(fd);
  };
  ZipLimits limits;
  limits.max_shared_strings = 10;
  // Within the bound the table is read and the workbook found to lack its "General".
  for (int texts : {10, 11}) {
    SCOPED_TRACE(texts);
    write(texts);
    try {
      read_inventory(file, limits);
      ADD_FAILURE() << "read";
    } catch (const WorkbookReadError& e) {
      EXPECT_EQ(std::string(e.what()).find("more than 10 shared texts") != std::string::npos,
                texts == 11)
          << e.what();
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
