/*
 * Checks workbook output against real files in temporary directories: how a file is named from a
 * local time, and what happens when a name is taken, a sheet is full, rows go backwards or a
 * workbook is dropped. The tests build a workbook, fill it, then look at the returned path, the
 * exception or the directory. They share no state.
 */
#include "workbook/tracking_workbook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "support/fixture.h"

namespace vorpane {
namespace {

// Day comes before month, and seconds are dropped, not rounded: 09:07:59 gives 9_7, not 9_8.
TEST(WorkbookFileName, HasNoLeadingZerosAndNoSeconds) {
  EXPECT_EQ(workbook_file_name({2014, 3, 5, 9, 7, 59}), "MSTR_VorpaneSheet_5_3_2014_9_7.xls");
  EXPECT_EQ(workbook_file_name({2013, 12, 31, 23, 5, 0}), "MSTR_VorpaneSheet_31_12_2013_23_5.xls");
  EXPECT_EQ(workbook_file_name({2026, 1, 1, 0, 0, 0}), "MSTR_VorpaneSheet_1_1_2026_0_0.xls");
  EXPECT_EQ(workbook_file_name({2026, 1, 1, 0, 0, 0}, WorkbookExtension::xlsx), "MSTR_VorpaneSheet_1_1_2026_0_0.xlsx");
}

// Another run (another project's) saves under this minute's name while this workbook is being
// finished: its file stays, this one takes the next name. Once the name is taken for this
// workbook, it is no longer free: the file that got there first is not replaced either way.
TEST(TrackingWorkbook, AFileThatTakesTheNameWhileTheWorkbookIsFinishedIsKept) {
  test::TempDir dir;
  const LocalTime now{2026, 12, 8, 2, 0, 0};
  const std::filesystem::path first = dir.path() / workbook_file_name(now);
  for (int threads : {1, 3}) {
    // The second pass needs the name free again, so the first pass's files must go.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    std::atomic<bool> saving{false}, taken{false};
    TrackingWorkbook book(dir.path(), "demo", "Alpha", threads, [&](std::uint64_t) {
      // The exchange lets a single call create the file, even if calls overlap on several threads.
      // Waiting for saving keeps the name free until just before save, so the clash falls inside
      // it.
      if (saving && !taken.exchange(true)) std::ofstream(first) << "another run's inventory";
    });
    book.write_headings();
    book.begin_summary();
    book.add_summary("Reports", 0);
    saving = true;
    std::filesystem::path saved = book.save(now, [](const std::filesystem::path&) { return false; });
    ASSERT_TRUE(taken) << "no chunk was written at the save";
    EXPECT_EQ(saved, dir.path() / "MSTR_VorpaneSheet_8_12_2026_2_0_2.xls");
    std::ifstream in(first);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "another run's inventory") << threads << " threads";
    EXPECT_GT(std::filesystem::file_size(saved), 1000u);
  }
}

TEST(WalkRowWriter, FillsTheLastRowOfASheetAndRefusesTheNext) {
  test::TempDir dir;
  StreamWorkbook book(dir.path());
  StreamSheet& sheet = book.add_sheet("Reports");
  WalkRowWriter writer(sheet, kSheetRows - 1);
  MetaObject o;
  o.name = "R";
  o.created = o.modified = Timestamp{std::chrono::seconds{0}};
  // The row number travels in ObjectRow, so the test can start near the end without writing a
  // million rows. The heading takes one row: object 1048575 lands on sheet row 1048576, the last,
  // and the next object has no row left.
  writer.write(ObjectRow{1048574, o, "\\P\\R", "Owner"});
  writer.write(ObjectRow{1048575, o, "\\P\\R", "Owner"});
  try {
    writer.write(ObjectRow{1048576, o, "\\P\\R", "Owner"});
    FAIL() << "a row past the sheet's end was accepted";
  } catch (const RowSinkError& e) {
    EXPECT_STREQ(e.what(), "more objects than sheet \"Reports\" holds (1048575 rows below the heading)");
  }
}

TEST(Workbook, RowsGoForwardOnly) {
  test::TempDir dir;
  Workbook book(dir.path());
  Sheet& sheet = book.add_sheet("General");
  sheet.text(5, 1, "later");
  // Constant-memory writing has already flushed row 5 by the time row 6 starts.
  sheet.text(6, 1, "next");
  EXPECT_THROW(sheet.text(4, 1, "earlier"), WorkbookError);
}

TEST(Workbook, SaveReplacesWholeAndADiscardedWorkbookLeavesNothing) {
  test::TempDir dir;
  std::filesystem::path file = dir.path() / "book.xls";
  {
    Workbook book(dir.path());
    book.add_sheet("General").text(1, 1, "first");
    book.save(file);
  }
  auto first_size = std::filesystem::file_size(file);
  {
    Workbook book(dir.path());
    book.add_sheet("General").text(1, 1, std::string(5000, 'x'));
    // dropped without saving
  }
  EXPECT_EQ(std::filesystem::file_size(file), first_size);
  // A single entry means that neither the saved nor the dropped workbook left a working file
  // beside book.xls.
  std::size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1u);

  // A missing directory raises nothing in the constructor or add_sheet; the error surfaces at
  // save, as a WorkbookError.
  Workbook missing(dir.path() / "nope");
  missing.add_sheet("General");
  EXPECT_THROW(missing.save(dir.path() / "nope" / "book.xls"), WorkbookError);
}

}  // namespace
}  // namespace vorpane
