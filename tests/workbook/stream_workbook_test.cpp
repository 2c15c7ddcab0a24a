// The streaming writer against libxlsxwriter as the oracle: the same cells through both, every
// part of the two packages compared as parsed XML.
#include "workbook/stream_workbook.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/fixture.h"
#include "workbook/workbook.h"

namespace vorpane {
namespace {

using namespace std::chrono;

std::map<std::string, std::string> read_package(const std::filesystem::path& file) {
  std::map<std::string, std::string> parts;
  unzFile z = unzOpen64(file.c_str());
  if (!z) {
    ADD_FAILURE() << "not a zip file: " << file;
    return parts;
  }
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    char name[512];
    unz_file_info64 info{};
    unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    EXPECT_EQ(unzOpenCurrentFile(z), UNZ_OK) << name;
    std::string data(info.uncompressed_size, '\0');
    int n = data.empty() ? 0 : unzReadCurrentFile(z, data.data(), static_cast<unsigned>(data.size()));
    EXPECT_EQ(n, static_cast<int>(data.size())) << name;
    // Closing checks the CRC-32 of what was read.
    EXPECT_EQ(unzCloseCurrentFile(z), UNZ_OK) << "bad CRC in " << name;
    parts[name] = data;
  }
  unzClose(z);
  return parts;
}

// Elements with sorted attributes and text, one a line; malformed XML fails the test.
std::string parsed(const std::string& name, const std::string& xml) {
  struct State {
    std::string out, text;
    void flush() {
      if (!text.empty()) out += "text " + text + "\n";
      text.clear();
    }
  } st;
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &st);
  XML_SetElementHandler(
      p,
      [](void* d, const XML_Char* el, const XML_Char** attrs) {
        auto& s = *static_cast<State*>(d);
        s.flush();
        std::vector<std::string> a;
        for (int i = 0; attrs[i]; i += 2) a.push_back(std::string(attrs[i]) + "=" + attrs[i + 1]);
        std::sort(a.begin(), a.end());
        s.out += std::string("start ") + el;
        for (auto& x : a) s.out += " " + x;
        s.out += "\n";
      },
      [](void* d, const XML_Char* el) {
        auto& s = *static_cast<State*>(d);
        s.flush();
        s.out += std::string("end ") + el + "\n";
      });
  XML_SetCharacterDataHandler(p, [](void* d, const XML_Char* t, int len) {
    static_cast<State*>(d)->text.append(t, static_cast<std::size_t>(len));
  });
  if (XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_OK)
    ADD_FAILURE() << name << ": " << XML_ErrorString(XML_GetErrorCode(p)) << " at line "
                  << XML_GetCurrentLineNumber(p);
  XML_ParserFree(p);
  return st.out;
}

// What both writers take: the same calls on either's sheets.
template <class SheetT>
using Fill = std::function<void(const std::function<SheetT&(const std::string&)>&)>;

Timestamp at(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  return sys_days{year{y} / m / d} + hours{h} + minutes{mi} + seconds{s};
}

const std::vector<std::string>& odd_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t = {
        "plain",
        "&<>\"' and ]]>",
        "_x0041_ stays literal",
        " leading space",
        "trailing space ",
        "\tleading tab",
        "trailing line feed\n",
        "\rcarriage return first",
        "line\r\nbreaks",
        std::string("nul \0 inside", 12),
        "\xC3\xA9t\xC3\xA9 \xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x98\x80",
        "bad \xFF\xFE bytes",
        "\xEF\xBF\xBE non-character",
        std::string(40000, 'x'),
        std::string(20000, '&'),
        " ",
    };
    std::string controls;
    for (char c = 1; c < 0x20; ++c) controls += c;
    t.push_back(controls);
    t.push_back("\x7F delete");
    return t;
  }();
  return texts;
}

// Every kind of cell: texts with every escape, numbers, Booleans, dates near the format's
// edges, bold, blank and skipped empty texts, widths; a headed sheet, one without a heading
// row, one with no cells, and one of many rows that streams in several chunks.
template <class SheetT>
void fill(const std::function<SheetT&(const std::string&)>& add, bool date_first, int big_rows) {
  SheetT& general = add("General");
  SheetT& tables = add("Tables");
  SheetT& hierarchies = add("Hierarchies");
  SheetT& empty = add("MD_Secu_Filters");
  SheetT& reports = add("Reports");
  tables.column_width(7, 8, 18);
  tables.column_width(2, 2, 0.5);
  tables.column_width(3, 3, 8.43);
  if (date_first) general.date_time(1, 1, at(2024, 2, 29, 12));
  general.text(4, 4, "Server Name", true);
  general.text(4, 5, "");
  general.text(4, 6, "", true);
  general.text(5, 4, "Project Name");
  general.text(5, 5, "Projekt \xC3\x9C", true);
  const std::vector<double> numbers = {0, 1, -1, 0.5, 1.0 / 3, 123456789012345678.0, 1e-5, 1e20, 884018};
  for (std::size_t i = 0; i < numbers.size(); ++i) general.number(8 + static_cast<std::int64_t>(i), 5, numbers[i]);
  const std::vector<Timestamp> dates = {at(1900, 1, 1),          at(1900, 2, 28, 23, 59, 59),
                                        at(1900, 3, 1),          at(1999, 12, 31, 23, 59, 59),
                                        at(2000, 2, 29, 0, 0, 1), at(2024, 2, 29, 12),
                                        at(2100, 3, 1, 6),        at(9999, 12, 31, 23, 59, 59)};
  for (std::size_t i = 0; i < dates.size(); ++i) {
    tables.date_time(2 + static_cast<std::int64_t>(i), 7, dates[i]);
    tables.boolean(2 + static_cast<std::int64_t>(i), 10, i % 2 == 0);
  }
  const auto& texts = odd_texts();
  for (std::size_t i = 0; i < texts.size(); ++i) hierarchies.text(2 + static_cast<std::int64_t>(i), 2, texts[i]);
  (void)empty;
  const char* headings[] = {"S.No.", "Object Name", "Object ID", "Object VersionID", "Object Path",
                            "Owner", "Creation Date", "Modified Date", "Description", "Hidden"};
  for (int c = 1; c <= 10; ++c) reports.text(1, c, headings[c - 1]);
  for (int r = 2; r < 2 + big_rows; ++r) {
    reports.number(r, 1, r - 1);
    reports.text(r, 2, "Report " + std::to_string(r) + " & <more>");
    reports.text(r, 5, "\\Public Objects\\Reports\\Folder " + std::to_string(r % 37));
    reports.text(r, 9, r % 3 == 0 ? "" : "description " + std::to_string(r * 7919 % 10007));
    reports.text(r, 10, r % 2 ? "True" : "False");
  }
}

struct Case {
  const char* name;
  int threads;
  std::size_t chunk;
  bool date_first;
  int big_rows;
};

class AgainstLibxlsxwriter : public ::testing::TestWithParam<Case> {};

TEST_P(AgainstLibxlsxwriter, EveryPartParsesTheSame) {
  const Case c = GetParam();
  test::TempDir dir;
  {
    Workbook oracle(dir.path());
    fill<Sheet>([&](const std::string& n) -> Sheet& { return oracle.add_sheet(n); }, c.date_first,
                c.big_rows);
    oracle.save(dir.path() / "oracle.xlsx");
  }
  {
    StreamWorkbook ours(dir.path(), StreamWorkbook::Options{c.threads, c.chunk});
    fill<StreamSheet>([&](const std::string& n) -> StreamSheet& { return ours.add_sheet(n); },
                      c.date_first, c.big_rows);
    ours.save(dir.path() / "ours.xlsx");
  }
  auto want = read_package(dir.path() / "oracle.xlsx");
  auto got = read_package(dir.path() / "ours.xlsx");
  std::vector<std::string> want_names, got_names;
  for (auto& [n, _] : want) want_names.push_back(n);
  for (auto& [n, _] : got) got_names.push_back(n);
  ASSERT_EQ(got_names, want_names);
  for (auto& [n, text] : want) {
    if (n == "docProps/core.xml") continue;  // the time of writing
    EXPECT_EQ(parsed(n, got[n]), parsed(n, text)) << n;
  }
  // The Reports sheet's dimension, written when the sheet ended.
  EXPECT_NE(got["xl/worksheets/sheet5.xml"].find("<dimension ref=\"A1:J" + std::to_string(1 + c.big_rows) + "\""),
            std::string::npos);
  // Only the two workbooks are left.
  std::size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
  EXPECT_EQ(files, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, AgainstLibxlsxwriter,
    ::testing::Values(Case{"held_one_thread", 1, 1u << 20, false, 300},
                      Case{"streamed_one_thread", 1, 4096, false, 3000},
                      Case{"streamed_three_threads", 3, 4096, true, 3000},
                      Case{"streamed_eight_threads_tiny_chunks", 8, 64, false, 2000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamWorkbook, RowsGoForwardAndAStreamedSheetEndsWhenTheNextStreams) {
  test::TempDir dir;
  StreamWorkbook book(dir.path(), StreamWorkbook::Options{2, 256});
  StreamSheet& a = book.add_sheet("A");
  StreamSheet& b = book.add_sheet("B");
  a.text(5, 2, "x");
  EXPECT_THROW(a.text(4, 1, "earlier row"), WorkbookError);
  EXPECT_THROW(a.text(5, 2, "same cell"), WorkbookError);
  EXPECT_THROW(a.text(5, 16385, "past the last column"), WorkbookError);
  EXPECT_THROW(a.column_width(1, 1, 10), WorkbookError);  // after the first row
  for (int r = 6; r < 40; ++r) a.text(r, 1, std::string(40, 'a'));
  for (int r = 1; r < 40; ++r) b.text(r, 1, std::string(40, 'b'));
  EXPECT_THROW(a.text(100, 1, "after B began streaming"), WorkbookError);
  EXPECT_THROW(book.add_sheet("C"), WorkbookError);
  book.save(dir.path() / "book.xlsx");
  auto parts = read_package(dir.path() / "book.xlsx");
  EXPECT_NE(parts["xl/worksheets/sheet1.xml"].find("<dimension ref=\"A5:B39\""), std::string::npos);
  EXPECT_NE(parts["xl/worksheets/sheet2.xml"].find("<dimension ref=\"A1:A39\""), std::string::npos);
}

TEST(StreamWorkbook, AFolderThatCannotTakeTheFileFailsTheSaveAndLeavesNothing) {
  test::TempDir dir;
  StreamWorkbook book(dir.path() / "nope", StreamWorkbook::Options{2, 256});
  StreamSheet& s = book.add_sheet("General");
  for (int r = 1; r < 100; ++r) s.text(r, 1, std::string(40, 'x'));
  try {
    book.save(dir.path() / "nope" / "book.xlsx");
    FAIL() << "saved into a missing folder";
  } catch (const WorkbookError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("cannot create a file in ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(StreamWorkbook, DiscardedLeavesNothingAndTheOldFileWhole) {
  test::TempDir dir;
  auto file = dir.path() / "book.xlsx";
  {
    StreamWorkbook book(dir.path());
    book.add_sheet("General").text(1, 1, "first");
    book.save(file);
  }
  auto size = std::filesystem::file_size(file);
  {
    StreamWorkbook book(dir.path(), StreamWorkbook::Options{4, 256});
    StreamSheet& s = book.add_sheet("General");
    for (int r = 1; r < 1000; ++r) s.text(r, 1, std::string(100, 'y'));
  }
  EXPECT_EQ(std::filesystem::file_size(file), size);
  std::size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
  EXPECT_EQ(files, 1u);
}

// ---- a chunk's fault on a compression thread ---------------------------------------------

std::size_t entries_of(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(folder)) (void)e, ++n;
  return n;
}

std::string bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

constexpr std::size_t kFaultChunk = 4096;

// Two sheets that stream in some hundred chunks, then two held sheets. The pipeline numbers
// the chunks in this order: the first streamed sheet's as it fills, its last when the second
// begins streaming; the second's, its last at the save; then the held sheets' (one each).
// `between` runs before the second sheet's first cell.
void fill_streaming(StreamWorkbook& book, const std::function<void()>& between = {}) {
  StreamSheet& general = book.add_sheet("General");
  StreamSheet& reports = book.add_sheet("Reports");
  StreamSheet& documents = book.add_sheet("Documents");
  book.add_sheet("Subtotals");
  general.text(4, 4, "Server Name", true);
  general.text(4, 5, "server");
  auto rows = [](StreamSheet& sheet, int count) {
    for (int r = 1; r <= count; ++r) {
      sheet.number(r, 1, r);
      sheet.text(r, 2, "Object " + std::to_string(r) + " & <more>");
      sheet.text(r, 5, "\\Public Objects\\Folder " + std::to_string(r % 37));
    }
  };
  rows(reports, 2000);
  if (between) between();
  rows(documents, 1000);
}

// Chunk numbers: the first streamed sheet's last chunk, and all chunks.
struct ChunkLayout {
  std::uint64_t first_sheet_last = 0, total = 0;
};

ChunkLayout chunk_layout(const std::filesystem::path& folder) {
  ChunkLayout layout;
  std::uint64_t run = 0;
  StreamWorkbook book(folder, StreamWorkbook::Options{1, kFaultChunk, [&](std::uint64_t) { ++run; }});
  fill_streaming(book, [&] { layout.first_sheet_last = run; });
  book.discard();
  layout.total = run;
  return layout;
}

enum class Where { first, middle, sheet_last_when_the_next_streams, streamed_last, held };
enum class Fault { deflate, memory, no_description };

struct FaultCase {
  const char* name;
  Where where;
  Fault fault;
  const char* description;  // what the save says
};

const FaultCase kFaults[] = {
    {"deflate_first_chunk", Where::first, Fault::deflate, "zlib's deflate failed"},
    {"deflate_middle_chunk", Where::middle, Fault::deflate, "zlib's deflate failed"},
    {"deflate_last_chunk_when_the_next_sheet_streams", Where::sheet_last_when_the_next_streams, Fault::deflate,
     "zlib's deflate failed"},
    {"deflate_last_chunk_at_save", Where::streamed_last, Fault::deflate, "zlib's deflate failed"},
    {"deflate_held_sheet_at_save", Where::held, Fault::deflate, "zlib's deflate failed"},
    {"memory_middle_chunk", Where::middle, Fault::memory, "out of memory"},
    {"memory_held_sheet_at_save", Where::held, Fault::memory, "out of memory"},
    {"no_description_middle_chunk", Where::middle, Fault::no_description, "cannot compress the workbook's data"},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ChunkFault : public ::testing::TestWithParam<std::tuple<int, FaultCase>> {};

TEST_P(ChunkFault, FailsTheSaveWithItsDescriptionAndLeavesTheOldWorkbookAlone) {
  const auto [threads, c] = GetParam();
  test::TempDir dir;
  const auto file = dir.path() / "book.xlsx";
  const ChunkLayout layout = chunk_layout(dir.path());
  ASSERT_GT(layout.first_sheet_last, 20u);
  ASSERT_GT(layout.total, layout.first_sheet_last + 20);
  std::uint64_t failing = 0;
  switch (c.where) {
    case Where::first: failing = 0; break;
    case Where::middle: failing = layout.first_sheet_last / 2; break;
    case Where::sheet_last_when_the_next_streams: failing = layout.first_sheet_last; break;
    case Where::streamed_last: failing = layout.total - 3; break;
    case Where::held: failing = layout.total - 2; break;  // "General"
  }
  // The earlier workbook of the same name.
  {
    StreamWorkbook book(dir.path(), StreamWorkbook::Options{threads, kFaultChunk});
    fill_streaming(book);
    book.save(file);
  }
  const std::string before = bytes_of(file);
  const std::size_t tasks = entries_of("/proc/self/task");
  const std::size_t fds = entries_of("/proc/self/fd");
  {
    StreamWorkbook::Options options{threads, kFaultChunk, [&](std::uint64_t chunk) {
                                      if (chunk != failing) return;
                                      switch (c.fault) {
                                        case Fault::deflate: throw std::runtime_error("zlib's deflate failed");
                                        case Fault::memory: throw std::bad_alloc();
                                        case Fault::no_description: throw std::runtime_error("");
                                      }
                                    }};
    StreamWorkbook book(dir.path(), options);
    fill_streaming(book);  // a failure while the cells stream is kept for the save
    try {
      book.save(file);
      ADD_FAILURE() << "saved with chunk " << failing << " failed";
    } catch (const WorkbookError& e) {
      EXPECT_STREQ(e.what(), c.description);
    }
    // Closed: no unnamed or hidden file still open.
    EXPECT_EQ(entries_of("/proc/self/fd"), fds);
  }
  // The compression threads have ended with the workbook (a joined thread may linger in
  // /proc for a moment).
  for (int i = 0; i < 500 && entries_of("/proc/self/task") != tasks; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(entries_of("/proc/self/task"), tasks);
  EXPECT_EQ(entries_of(dir.path()), 1u);  // no part file beside the old workbook
  EXPECT_EQ(bytes_of(file), before);
}

INSTANTIATE_TEST_SUITE_P(
    Threads, ChunkFault, ::testing::Combine(::testing::Values(1, 3, 8), ::testing::ValuesIn(kFaults)),
    [](const auto& info) {
      return std::string(std::get<1>(info.param).name) + "_" + std::to_string(std::get<0>(info.param)) + "_threads";
    });

class SlowChunk : public ::testing::TestWithParam<int> {};

TEST_P(SlowChunk, IsOvertakenAndStillWrittenInItsPlace) {
  const int threads = GetParam();
  test::TempDir dir;
  {
    StreamWorkbook book(dir.path(), StreamWorkbook::Options{1, kFaultChunk});
    fill_streaming(book);
    book.save(dir.path() / "serial.xlsx");
  }
  // Chunks 1 and 40 are held until a later chunk has been deflated, so that they finish after
  // it: a writer that took the chunks in the order they finish would put that one first. A
  // thread's chunk is deflated once the thread asks for its next one (on a single thread none
  // can finish first: they wait a little and go on).
  std::mutex m;
  std::condition_variable progress;
  std::map<std::thread::id, std::uint64_t> current;  // the chunk each thread deflates
  std::uint64_t latest_done = 0;
  bool any_done = false;
  int overtaken = 0;
  {
    StreamWorkbook::Options options{threads, kFaultChunk, [&](std::uint64_t chunk) {
                                      std::unique_lock lock(m);
                                      auto [at, first] = current.try_emplace(std::this_thread::get_id(), chunk);
                                      if (!first) {
                                        latest_done = std::max(latest_done, at->second);
                                        any_done = true;
                                        at->second = chunk;
                                      }
                                      progress.notify_all();
                                      if (chunk != 1 && chunk != 40) return;
                                      if (progress.wait_for(lock, std::chrono::milliseconds(threads == 1 ? 10 : 5000),
                                                            [&] { return any_done && latest_done > chunk; }))
                                        ++overtaken;
                                    }};
    StreamWorkbook book(dir.path(), options);
    fill_streaming(book);
    book.save(dir.path() / "parallel.xlsx");
  }
  EXPECT_EQ(overtaken, threads == 1 ? 0 : 2);
  auto want = read_package(dir.path() / "serial.xlsx");
  auto got = read_package(dir.path() / "parallel.xlsx");
  ASSERT_EQ(got.size(), want.size());
  for (auto& [name, data] : want) {
    if (name == "docProps/core.xml") continue;  // the time of writing
    EXPECT_EQ(got[name], data) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, SlowChunk, ::testing::Values(1, 3, 8));

// ---- sheets made apart, filled on a thread of their own ------------------------------------

// Rows of "Uses" and "Unused" as a run's dependencies come; made `apart`, the two are filled
// row by row together (on another thread when `threaded`) while the others stream on this
// one; in turn, one after the other after the others.
void fill_with_apart(StreamWorkbook& book, SheetWriting apart, bool threaded) {
  StreamSheet& general = book.add_sheet("General");
  StreamSheet& reports = book.add_sheet("Reports");
  StreamSheet& uses = book.add_sheet("Uses", apart);
  StreamSheet& unused = book.add_sheet("Unused", apart);
  general.text(4, 4, "Server Name", true);
  auto use = [&](int r) {
    uses.text(r, 1, "Reports");
    uses.text(r, 2, "Object " + std::to_string(r) + " & <more>");
  };
  auto not_used = [&](int r) {
    if (r % 3 != 0) return;
    unused.text(r / 3, 1, "Metrics");
    unused.date_time(r / 3, 2, at(2024, 2, 29, 12));
    unused.text(r / 3, 3, r % 2 ? " trailing " : "\\Public Objects\\Unused " + std::to_string(r));
  };
  auto fill_apart = [&] {
    for (int r = 1; r <= 3000; ++r) {
      if (apart == SheetWriting::apart) {
        use(r);
        not_used(r);
      } else {
        use(r);
      }
    }
    if (apart == SheetWriting::in_turn)
      for (int r = 1; r <= 3000; ++r) not_used(r);
  };
  std::thread other;
  if (threaded) other = std::thread(fill_apart);
  for (int r = 1; r <= 2000; ++r) {
    reports.number(r, 1, r);
    reports.text(r, 2, "\\Public Objects\\Folder " + std::to_string(r % 37));
    reports.date_time(r, 3, at(2020, 1, 1 + r % 28));
  }
  if (threaded) {
    other.join();
  } else {
    fill_apart();
  }
}

class ApartSheets : public ::testing::TestWithParam<int> {};

TEST_P(ApartSheets, FilledOnAnotherThreadReadAsIfWrittenInTurn) {
  const int threads = GetParam();
  test::TempDir dir;
  {
    StreamWorkbook book(dir.path(), StreamWorkbook::Options{1, kFaultChunk});
    fill_with_apart(book, SheetWriting::in_turn, false);
    book.save(dir.path() / "in_turn.xlsx");
  }
  {
    StreamWorkbook::Options options{threads, kFaultChunk};
    options.apart_chunk_size = 1024;  // many chunks each, on the workers the others use
    options.apart_level = 1;
    StreamWorkbook book(dir.path(), options);
    fill_with_apart(book, SheetWriting::apart, threads > 1);
    book.save(dir.path() / "apart.xlsx");
  }
  auto want = read_package(dir.path() / "in_turn.xlsx");
  auto got = read_package(dir.path() / "apart.xlsx");
  ASSERT_EQ(got.size(), want.size());
  for (auto& [name, data] : want) {
    if (name == "docProps/core.xml") continue;  // the time of writing
    EXPECT_EQ(parsed(name, got[name]), parsed(name, data)) << name;
  }
  EXPECT_NE(got["xl/worksheets/sheet3.xml"].find("<dimension ref=\"A1:B3000\""), std::string::npos);
  EXPECT_EQ(entries_of(dir.path()), 2u);  // the apart sheets' files are gone
}

INSTANTIATE_TEST_SUITE_P(Threads, ApartSheets, ::testing::Values(1, 3, 8));

// An apart sheet that fails (its file cannot be made, a chunk fails) fails the save with its
// own description; nothing of it is left, and the sheet is never saved short.
TEST(ApartSheets, AFailureFailsTheSaveAndLeavesNothing) {
  struct Failure {
    const char* name;
    bool no_folder;
    const char* description;
  };
  for (const Failure f : {Failure{"its folder is gone when it begins to stream", true, "cannot create a file in "},
                          Failure{"a chunk fails", false, "zlib's deflate failed"}}) {
    SCOPED_TRACE(f.name);
    test::TempDir dir;
    const auto folder = dir.path() / "out";
    std::filesystem::create_directory(folder);
    const std::size_t fds = entries_of("/proc/self/fd");
    {
      StreamWorkbook::Options options{3, kFaultChunk, [&](std::uint64_t chunk) {
                                        // Only the apart sheet's own compressor gets this far.
                                        if (!f.no_folder && chunk == 30) throw std::runtime_error("zlib's deflate failed");
                                      }};
      options.apart_chunk_size = 1024;
      StreamWorkbook book(folder, options);
      book.add_sheet("General").text(1, 1, "held");
      StreamSheet& uses = book.add_sheet("Uses", SheetWriting::apart);
      // The workbook's own file has no name yet: the folder is empty.
      if (f.no_folder) std::filesystem::remove(folder);
      std::thread([&] {
        for (int r = 1; r <= 3000; ++r) uses.text(r, 1, "Object " + std::to_string(r));
      }).join();
      try {
        book.save(folder / "book.xlsx");
        ADD_FAILURE() << "saved";
      } catch (const WorkbookError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(f.description, 0), 0u) << e.what();
      }
    }
    EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
    EXPECT_EQ(entries_of("/proc/self/fd"), fds);
  }
}

}  // namespace
}  // namespace vorpane
