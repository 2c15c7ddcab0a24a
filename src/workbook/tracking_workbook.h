// workbook/tracking_workbook.h: the tracking workbook's sheets, "General", headings, rows and
// file name.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "collect/row_sink.h"
#include "common/kinds.h"
#include "workbook/spill.h"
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

//! The two columns after the ten of each kind sheet when the run lists dependencies.
inline constexpr std::array<std::string_view, 2> kUsesHeadings = {"Uses", "Used By"};
//! Row 1 of "Dependencies": the user, then the object it uses.
inline constexpr std::array<std::string_view, 8> kDependencyHeadings = {
    "Kind", "Object Name", "Object ID", "Object Path",
    "Used Kind", "Used Object Name", "Used Object ID", "Used Object Path"};
//! The used object's name on "Dependencies" when its ID names no object of the project.
inline constexpr std::string_view kMissingObject = "(missing)";

class TrackingWorkbook {
 public:
  //! Creates the 20 sheets and writes the server and project names on "General"
  //! (EXCELConnections). The file will go into `folder`.
  //! `threads`: the writer's compression threads (0: default_threads()); `before_chunk`: the
  //! writer's hook for tests (StreamWorkbook::Options).
  //! `dependency_sheets`: 0 for a run without dependencies; else the number of "Dependencies"
  //! sheets (each after the one before: "Dependencies", "Dependencies (2)" …), which come
  //! after the others, and "Unused" last.
  TrackingWorkbook(const std::filesystem::path& folder, std::string_view server_name,
                   std::string_view project_name, int threads = 0, ChunkHook before_chunk = {},
                   WorkbookExtension extension = WorkbookExtension::xls, int dependency_sheets = 0);
  ~TrackingWorkbook();

  //! Writes the heading row of the 17 sheets that have one (Heading).
  void write_headings();
  //! "Objects Name" and "Total Objects" in bold on row 7 of "General".
  void begin_summary();
  //! The next summary row of "General", from row 8 on.
  void add_summary(std::string_view label, std::int64_t count);

  StreamSheet& sheet(std::string_view name);

  //! Keeps what a listed row of `kind` brings to "Dependencies" and "Unused" (its uses, and
  //! the row itself when it is of a kind that exists to be used and nothing uses it).
  void add_uses(const KindInfo& kind, const ObjectRow& row);
  //! Writes "Dependencies" and "Unused" from what was kept; after the kinds' rows.
  void write_dependencies();

  //! The run's record: the workbook's custom document properties.
  void set_record(const RunRecord& record) { book_.set_custom_properties(record_properties(record)); }
  //! Saves under the name for `now` in the folder (or the next free one where `may_replace`
  //! refuses the file of that name) and closes the workbook (ExcelSave).
  std::filesystem::path save(const LocalTime& now, const MayReplace& may_replace = {});
  void discard();

 private:
  class DependencyRows;
  struct Kept;
  std::filesystem::path folder_;
  WorkbookExtension extension_;
  StreamWorkbook book_;
  std::int64_t summary_row_ = 8;  // GenRow
  int threads_ = 1;
  int dependency_sheets_ = 0;
  std::unique_ptr<Kept> kept_;  // dependencies and unused rows until they are written
};

//! Rows of the folder and report walks: every column is text.
class WalkRowWriter final : public RowSink {
 public:
  //! Rows start below the heading; `first_row` is there for tests of a full sheet.
  //! `first_col`: where the ten columns start (2 on "Unused", after the kind).
  explicit WalkRowWriter(StreamSheet& sheet, std::int64_t first_row = 2, int first_col = 1)
      : sheet_(sheet), row_(first_row), col_(first_col - 1) {}
  void write(const ObjectRow& row) override;
  void at_row(std::int64_t row) { row_ = row; }

 private:
  StreamSheet& sheet_;
  std::int64_t row_;  // RowNo
  int col_;
  DateTimeFormatter dates_;
  std::string date_;  // one date's text, the buffer kept from row to row
};

//! Rows of the schema's tables, attributes and facts: owner a single space, dates as date-time
//! values, the hidden flag as a Boolean.
class SchemaRowWriter final : public RowSink {
 public:
  explicit SchemaRowWriter(StreamSheet& sheet, std::int64_t first_row = 2, int first_col = 1)
      : sheet_(sheet), row_(first_row), col_(first_col - 1) {}
  void write(const ObjectRow& row) override;
  void at_row(std::int64_t row) { row_ = row; }

 private:
  StreamSheet& sheet_;
  std::int64_t row_;
  int col_;
};

}  // namespace vorpane
