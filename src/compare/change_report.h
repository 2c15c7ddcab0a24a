// compare/change_report.h: every change between two inventories, and the report of them.
//
// Objects are matched by ID within a kind; an ID that leaves one kind's sheet for another's
// is one change (its kind), not a removal and an addition. The two sheets of a kind are read
// in step on one thread, so that only the rows not yet matched are held; kinds go to several
// threads.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "common/kinds.h"
#include "compare/inventory_reader.h"
#include "workbook/record_file.h"

namespace vorpane {

enum class ReportFormat { xlsx, csv, json };

//! Cells of rows held unmatched that a compare keeps in memory by default.
inline constexpr std::uint64_t kHeldRowsBytes = std::uint64_t{256} << 20;

struct CompareRequest {
  std::filesystem::path old_file;
  std::filesystem::path new_file;
  std::filesystem::path output_dir;  //!< where the report goes
  ReportFormat format = ReportFormat::xlsx;
  std::bitset<kKindCount> kinds = std::bitset<kKindCount>().set();  //!< kinds to compare
  unsigned threads = 0;  //!< 0: the available cores, at most 8
  ZipLimits limits;
  //! Bytes of cells of unmatched rows held in memory; past them the rows wait in a scratch
  //! file in the output folder (removed at the end).
  std::uint64_t held_rows_bytes = kHeldRowsBytes;
  //! Compares inventories of two projects (an environment's copy under another name).
  bool any_project = false;
};

//! What "Changed" names: a column, or the kind itself.
inline constexpr int kKindChange = kFieldCount;
//! What "Changed" names when the number of objects an object uses changed.
inline constexpr int kUsesChange = kFieldCount + 1;

//! One kind's figures.
struct KindSummary {
  bool compared = false;
  bool in_old = false, in_new = false;
  std::int64_t old_total = 0, new_total = 0, added = 0, removed = 0, changed = 0, moved = 0;
  std::int64_t removed_while_used = 0;  //!< removed objects that the old inventory shows used
};

struct StoredRow;
class RowSpill;

//! An added or removed object: its ten columns as its inventory has them, kept as read (in
//! memory or in the compare's scratch file) and typed when asked.
struct ObjectRecord {
  std::int64_t row = 0;
  std::shared_ptr<const StoredRow> cells;
  bool date1904 = false;
  std::array<FieldValue, kFieldCount> values() const;
  FieldValue used_by;  //!< removed ones, with dependencies: the old inventory's "Used By"
};

//! One changed value of one object.
struct ValueChange {
  std::int64_t new_row = 0;
  std::string id;
  std::string name;  //!< the new one
  int what = 0;      //!< a Field, or kKindChange
  FieldValue old_value, new_value;
  FieldValue used_by;  //!< with dependencies: the old inventory's "Used By", the reach of the change
};

//! About one of the two inventories, for the report's "Summary".
struct InventoryInfo {
  std::string file_name, server, project;
  std::optional<LocalTime> saved_at;
  std::optional<RunRecord> record;  //!< the run it records, when it records one
};

struct ChangeSet {
  std::shared_ptr<RowSpill> scratch;  //!< first: the records' rows may wait in it
  InventoryInfo old_info, new_info;
  std::array<KindSummary, kKindCount> kinds{};
  std::array<std::vector<ObjectRecord>, kKindCount> added, removed;  //!< by kind
  std::array<std::vector<ValueChange>, kKindCount> changed;          //!< by the new kind
  //! Both inventories were listed with their dependencies: "Uses" is compared, and removed
  //! and changed objects carry the old "Used By".
  bool dependencies = false;
  //! For standard error and the Summary: records not taken, kinds that lost most of their
  //! objects between inventories that could not be checked to be alike.
  std::vector<std::string> warnings;
};

//! The columns compared between two rows of one object, in the report's order.
inline constexpr std::array<int, 8> kComparedFields = {kName,    kVersion,  kPath,        kOwner,
                                                       kCreated, kModified, kDescription, kHidden};

//! Reads both inventories and finds every change. Bad input is a WorkbookReadError.
ChangeSet find_changes(const CompareRequest& request);
//! The same for two inventories already opened: their sheets are read here, once each, for
//! the kinds in `kinds` that both list, on `threads` threads (0: the default); rows held past
//! `held_rows_bytes` wait in a scratch file in `scratch_folder` (empty: the system's
//! temporary folder).
ChangeSet find_changes(const Inventory& old_inv, const Inventory& new_inv,
                       const std::bitset<kKindCount>& kinds, unsigned threads = 0,
                       const std::filesystem::path& scratch_folder = {},
                       std::uint64_t held_rows_bytes = kHeldRowsBytes);

//! "<prefix>_<d>_<m>_<yyyy>_<h>_<min>.xlsx" (.csv, .jsonl), no leading zeros.
std::string dated_file_name(std::string_view prefix, const LocalTime& t, ReportFormat format);
//! "MSTR_VorpaneChanges_<d>_<m>_<yyyy>_<h>_<min>.xlsx" (.csv, .jsonl), no leading zeros.
std::string report_file_name(const LocalTime& t, ReportFormat format);

//! Writes the report of `changes` into `file`: put into place whole, or nothing; given
//! `may_replace`, under the name AtomicFile::commit chooses with it. The name it took.
std::filesystem::path write_report(const ChangeSet& changes, ReportFormat format, const std::filesystem::path& file,
                                   const MayReplace& may_replace = {});

//! "Metrics: 1204 → 1210, 9 added, 3 removed, 14 changed", one per kind that either
//! inventory lists.
std::vector<std::string> summary_lines(const ChangeSet& changes);

//! The heading "Changed" shows for a Field or kKindChange ("Name", "Path", "Kind" …).
std::string_view change_name(int what);

//! Refuses two inventories that cannot be compared (different projects unless `any_project`,
//! different filters): a WorkbookReadError naming both files and the difference. Inventories
//! without a record pass.
void check_comparable(const Inventory& old_inv, const Inventory& new_inv, bool any_project);

struct CompareOutcome {
  bool saved = false;
  std::filesystem::path file;
  std::vector<std::string> lines;     //!< the summary lines
  std::vector<std::string> warnings;  //!< for standard error (ChangeSet::warnings)
  std::string failure;             //!< on failure: one clear sentence
};

//! The whole compare: checks the inputs, finds the changes, writes the report named for
//! `clock`'s now in the output folder. Never writes to either input.
CompareOutcome compare_inventories(const CompareRequest& request, const Clock& clock);

}  // namespace vorpane
