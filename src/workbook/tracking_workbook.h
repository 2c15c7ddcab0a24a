// workbook/tracking_workbook.h: the tracking workbook's sheets, "General", headings, rows and
// file name.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "collect/row_sink.h"
#include "workbook/run_record.h"
#include "workbook/stream_workbook.h"

namespace vorpane {

//! The sheets, left to right.
inline constexpr std::array<std::string_view, 20> kSheetNames = {
    "General",       "Tables",        "Attributes",     "Facts",          "Hierarchies",
    "PartitionMappings", "Transformations", "Templates", "Reports",       "Documents",
    "Metrics",       "Filters",       "Prompts",        "CustomGroups",   "Consolidations",
    "DrillMaps",     "AutoStyles",    "Searches",       "MD_Secu_Filters", "Subtotals"};

//! Row 1 of the sheets that have a heading row.
inline constexpr std::array<std::string_view, 10> kHeadings = {
    "S.No.", "Object Name", "Object ID", "Object VersionID", "Object Path",
    "Owner", "Creation Date", "Modified Date", "Description", "Hidden"};

//! The sheets that get the heading row, in the order they are written.
inline constexpr std::array<std::string_view, 17> kHeadedSheets = {
    "Tables",  "Attributes",   "Facts",          "PartitionMappings", "Transformations",
    "Templates", "Reports",    "Documents",      "Metrics",           "Filters",
    "Prompts", "CustomGroups", "Consolidations", "DrillMaps",         "AutoStyles",
    "Searches", "Subtotals"};

//! The workbook's extension: ".xls" as always (files and scripts rely on it), or ".xlsx" for
//! the tools that choose a reader by the extension.
enum class WorkbookExtension { xls, xlsx };

//! "MSTR_VorpaneSheet_<d>_<m>_<yyyy>_<h>_<min>.xls" (or ".xlsx"), numbers without leading zeros.
std::string workbook_file_name(const LocalTime& t,
                               WorkbookExtension extension = WorkbookExtension::xls);

class TrackingWorkbook {
 public:
  //! Creates the 20 sheets and writes the server and project names on "General"
  //! (EXCELConnections). The file will go into `folder`.
  //! `threads`: the writer's compression threads (0: default_threads()); `before_chunk`: the
  //! writer's hook for tests (StreamWorkbook::Options).
  TrackingWorkbook(const std::filesystem::path& folder, std::string_view server_name,
                   std::string_view project_name, int threads = 0, ChunkHook before_chunk = {},
                   WorkbookExtension extension = WorkbookExtension::xls);

  //! Writes the heading row of the 17 sheets that have one (Heading).
  void write_headings();
  //! "Objects Name" and "Total Objects" in bold on row 7 of "General".
  void begin_summary();
  //! The next summary row of "General", from row 8 on.
  void add_summary(std::string_view label, std::int64_t count);

  StreamSheet& sheet(std::string_view name);

  //! The run's record: the workbook's custom document properties.
  void set_record(const RunRecord& record) { book_.set_custom_properties(record_properties(record)); }
  //! Saves under the name for `now` in the folder (or the next free one where `may_replace`
  //! refuses the file of that name) and closes the workbook (ExcelSave).
  std::filesystem::path save(const LocalTime& now, const MayReplace& may_replace = {});
  void discard() { book_.discard(); }

 private:
  std::filesystem::path folder_;
  WorkbookExtension extension_;
  StreamWorkbook book_;
  std::int64_t summary_row_ = 8;  // GenRow
};

//! Rows of the folder and report walks: every column is text.
class WalkRowWriter final : public RowSink {
 public:
  //! Rows start below the heading; `first_row` is there for tests of a full sheet.
  explicit WalkRowWriter(StreamSheet& sheet, std::int64_t first_row = 2)
      : sheet_(sheet), row_(first_row) {}
  void write(const ObjectRow& row) override;

 private:
  StreamSheet& sheet_;
  std::int64_t row_;  // RowNo
  DateTimeFormatter dates_;
  std::string date_;  // one date's text, the buffer kept from row to row
};

//! Rows of the schema's tables, attributes and facts: owner a single space, dates as date-time
//! values, the hidden flag as a Boolean.
class SchemaRowWriter final : public RowSink {
 public:
  explicit SchemaRowWriter(StreamSheet& sheet) : sheet_(sheet) {}
  void write(const ObjectRow& row) override;

 private:
  StreamSheet& sheet_;
  std::int64_t row_ = 2;
};

}  // namespace vorpane
