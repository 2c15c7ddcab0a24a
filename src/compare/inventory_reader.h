// compare/inventory_reader.h: reads a workbook with the tracking layout, whoever saved it
// (this tool, a spreadsheet application after it, or the earlier Windows tool).
//
// Sheets are found by their names and columns by their headings (Hierarchies has no heading
// row: its columns are A to J). Rows stream out one at a time; no sheet is held in memory.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "common/kinds.h"
#include "compare/package_reader.h"
#include "workbook/run_record.h"

namespace vorpane {

//! The ten columns of an object row, in the inventory's order.
enum Field : int {
  kSerial,
  kName,
  kId,
  kVersion,
  kPath,
  kOwner,
  kCreated,
  kModified,
  kDescription,
  kHidden
};
inline constexpr int kFieldCount = 10;
//! The two cells after the ten of an inventory listed with its dependencies: "Uses" and
//! "Used By" (empty cells in any other).
inline constexpr int kUsesCell = kFieldCount;
inline constexpr int kUsedByCell = kFieldCount + 1;
inline constexpr int kRowCells = kFieldCount + 2;

//! How a cell was stored.
enum class CellType : std::uint8_t { empty, text, number, boolean };

struct Cell {
  CellType type = CellType::empty;
  std::string text;  //!< text; a number's or Boolean's own text ("45000.5", "1")
};

//! One object row as read.
struct SheetRow {
  std::int64_t row = 0;  //!< 1-based row number on its sheet
  std::array<Cell, kRowCells> cells;
};

//! The shared-string table of a workbook that has one: one arena, read-only once built.
class SharedStrings {
 public:
  void add(std::string_view s);
  std::size_t size() const { return ends_.size(); }
  std::string_view at(std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(arena_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string arena_;
  std::vector<std::uint32_t> ends_;  // the table holds at most 512 MiB of text
};

//! What a tracking workbook is, from its package and its "General" sheet.
struct Inventory {
  std::filesystem::path file;
  std::string server;
  std::string project;
  std::optional<LocalTime> saved_at;  //!< the time in its file name
  std::bitset<kKindCount> listed;     //!< kinds with a row on "General"
  std::array<std::int64_t, kKindCount> general_totals{};  //!< as claimed, at most a sheet's rows
  std::array<std::uint64_t, kKindCount> sheet_bytes{};    //!< each listed kind's sheet, expanded
  bool date1904 = false;  //!< dates counted from 1904 (old Mac files)
  std::map<std::string, std::string, std::less<>> sheet_parts;  //!< sheet name → part
  bool dependencies = false;  //!< listed with its dependencies: it has a "Dependencies" sheet
  std::shared_ptr<const SharedStrings> strings;
  std::shared_ptr<const PackageDirectory> directory;  //!< read once, for every sheet's reader
  ZipLimits limits;
  //! The run it records (docProps/custom.xml); nothing for a file without one (the earlier
  //! Windows tool's, or one whose properties a spreadsheet application dropped).
  std::optional<RunRecord> record;
  //! Why a record that is there was not taken (damaged, contradictory): for a warning.
  std::string record_problem;
};

//! Opens `file` and reads its layout and "General". Bad input is a WorkbookReadError that
//! names the file and what is wrong or missing.
Inventory read_inventory(const std::filesystem::path& file, ZipLimits limits = {});

//! The run record of the workbook `file`, without reading its sheets (for a folder of them).
//! A file without one: nothing, `problem` empty; a record that is there but damaged:
//! nothing, and `problem` names the file and what is wrong. A file that is no package is a
//! WorkbookReadError.
std::optional<RunRecord> read_run_record(const std::filesystem::path& file, std::string& problem,
                                         ZipLimits limits = {});

//! The custom document properties of the workbook `file` (none when it has none), each
//! value cut a little past what a record holds. Not a package: a WorkbookReadError.
std::vector<RecordProperty> read_custom_properties(const std::filesystem::path& file, ZipLimits limits = {});

//! The time in a tracking workbook's file name ("MSTR_VorpaneSheet_5_3_2014_9_7.xls").
std::optional<LocalTime> time_in_file_name(std::string_view name);

//! Streams the object rows of one kind's sheet, a piece at a time (pump() until false), so
//! that a caller can read two sheets in step on one thread. Each stream opens the file itself.
class SheetStream {
 public:
  using RowSink = std::function<void(const SheetRow&)>;
  SheetStream(const Inventory& inventory, std::size_t kind, RowSink sink);
  ~SheetStream();
  SheetStream(const SheetStream&) = delete;
  SheetStream& operator=(const SheetStream&) = delete;

  //! Parses the next piece of the sheet; false once the sheet has been read to its end.
  bool pump();
  std::int64_t rows() const;  //!< object rows passed to the sink so far
  const std::string& sheet() const { return sheet_; }

 private:
  struct Handler;
  std::string sheet_;
  std::unique_ptr<Package> package_;
  std::unique_ptr<Handler> handler_;
  std::unique_ptr<XmlStream> xml_;
  std::vector<char> buffer_;
  bool finished_ = false;
};

//! A date cell's serial number as local wall-clock time (nothing when it is out of range).
std::optional<LocalTime> serial_time(double serial, bool date1904);

}  // namespace vorpane
