// workbook/run_output.h: what a generation run writes into: the tracking workbook, or one file
// of records (CSV or JSON Lines) with the same rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collect/row_sink.h"
#include "common/atomic_file.h"
#include "common/date_time.h"
#include "common/kinds.h"
#include "workbook/deflate_pipeline.h"
#include "workbook/run_record.h"
#include "workbook/tracking_workbook.h"

namespace vorpane {

enum class OutputFormat { xlsx, csv, json };

class RunOutput {
 public:
  virtual ~RunOutput() = default;
  //! The heading rows (the workbook's; a record file has its field names already).
  virtual void write_headings() = 0;
  //! The totals' titles on "General", then one total per listed kind.
  virtual void begin_summary() = 0;
  virtual void add_summary(std::string_view label, std::int64_t count) = 0;
  //! Where the rows of `kind` go, in the kind's own form (schema rows or walk rows).
  virtual std::unique_ptr<RowSink> rows(const KindInfo& kind) = 0;
  //! Writes what the rows brought of dependencies ("Dependencies" and "Unused"), after the
  //! kinds; nothing for a run without them.
  virtual void write_dependencies() {}
  //! The run's record, written into the file at the save (the workbook's custom properties,
  //! a record file's companion; see record_companion).
  virtual void set_record(const RunRecord& record) = 0;
  //! Saves under the name for `now` in the folder, or, when a file has that name and
  //! `may_replace` refuses it, under the next free one (free_file_name); the file's full path.
  virtual std::filesystem::path save(const LocalTime& now, const MayReplace& may_replace) = 0;
  //! Drops what is not saved.
  virtual void discard() = 0;
};

//! Whether the rows carry dependencies, and what the output needs to know of them first.
struct DependencyLayout {
  bool listed = false;
  std::int64_t most_uses = 0;  //!< the most dependency rows the run can give (0: not known)
};

//! A new output of that format whose file will go into `folder` (the workbook's set-up, with
//! the server and project names on "General"; `threads`: the workbook's compression threads,
//! 0 for the default; `before_chunk`: the workbook writer's hook for tests; `extension`: the
//! workbook's, a record file has its own). With dependencies listed, the workbook gets its
//! "Dependencies" and "Unused" sheets, a record file a second file of the dependency rows beside
//! it, "<name>_dependencies.csv" or ".jsonl", saved with it.
std::unique_ptr<RunOutput> make_run_output(OutputFormat format, const std::filesystem::path& folder,
                                           std::string_view server_name, std::string_view project_name,
                                           int threads = 0, ChunkHook before_chunk = {},
                                           WorkbookExtension extension = WorkbookExtension::xls,
                                           DependencyLayout dependencies = {});

//! A record file's companion: the run's record as one JSON object (record_json), in the file
//! of its name with ".run.json" added ("MSTR_VorpaneSheet_1_12_2026_2_0.csv.run.json").
std::filesystem::path record_companion(const std::filesystem::path& record_file);

//! The field names of a record file: "kind", then the workbook's ten headings.
const std::vector<std::string>& record_fields();
//! Those of a run with dependencies: then "uses" and "used_by", and in JSON "uses_ids".
std::vector<std::string> record_fields_with_uses(OutputFormat format);
//! The fields of the second file: the user's kind, name, ID and path, then the used object's.
const std::vector<std::string>& dependency_record_fields();

}  // namespace vorpane
