// compare/history.h: a folder of inventories as the history of each project: the inventories
// grouped by server, project and filter, in the order of their runs, with the changes between
// each two neighbours (found by the change report's engine), and the life of one object.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "common/kinds.h"
#include "compare/change_report.h"
#include "compare/inventory_reader.h"

namespace vorpane {

//! What an inventory says of its run; without a record, what its "General" sheet and its file
//! name tell.
struct RunFacts {
  bool recorded = false;  //!< from the run's record; else from "General" and the file name
  std::string server, project, project_id;
  std::string filter;      //!< the filter, for people
  std::string group_by;    //!< what inventories of one group have alike (not for people)
  LocalTime time{};        //!< the run's time, local
  std::int64_t order = 0;  //!< orders the runs of one group
};

struct HistoryEntry {
  std::filesystem::path file;
  std::string name;  //!< the file's path below the history's folder
  RunFacts facts;
  std::bitset<kKindCount> listed;
  std::array<std::int64_t, kKindCount> totals{};  //!< as "General" has them
};

struct HistoryGroup {
  std::vector<HistoryEntry> entries;  //!< in the order of their runs
  //! changes[i]: entries[i] against entries[i + 1], per kind (compared where both list it).
  std::vector<std::array<KindSummary, kKindCount>> changes;
  const RunFacts& facts() const { return entries.back().facts; }  //!< the newest run's
  std::bitset<kKindCount> listed() const;  //!< the kinds that any of its inventories lists
};

struct SkippedFile {
  std::string name;  //!< below the history's folder
  std::string reason;
  bool report = false;  //!< a change report, history or record of this tool, by its name
};

struct History {
  std::filesystem::path folder;
  std::vector<HistoryGroup> groups;   //!< by server, project and filter
  std::vector<SkippedFile> skipped;   //!< in the order they were found
  std::vector<std::string> warnings;  //!< records that are there but were not taken
  std::size_t inventories() const;
};

//! Every inventory under `folder` (sub-folders too; hidden files and folders aside), grouped
//! and ordered; files that are no inventory, or are damaged, are skipped with the reason.
//! A folder that cannot be read at all is a WorkbookReadError.
History scan_history(const std::filesystem::path& folder, ZipLimits limits = {});

//! Fills each group's changes, a pair at a time (each pair read once, one pair in memory). An
//! inventory whose sheets cannot be read is taken out of its group and skipped, and its
//! neighbours are compared with each other instead.
void compare_neighbours(History& history, unsigned threads = 0, ZipLimits limits = {});

//! "MSTR_VorpaneHistory_<d>_<m>_<yyyy>_<h>_<min>.xlsx" (.csv, .jsonl).
std::string history_file_name(const LocalTime& t, ReportFormat format);

//! Writes the history into `file`, put into place whole: a sheet per group (its facts, a line
//! chart of the totals, a column chart of the changes, the inventories and the changes between
//! neighbours) and "Skipped"; or the same rows as CSV or JSON Lines records. Given
//! `may_replace`, under the name AtomicFile::commit chooses with it. The name it took.
std::filesystem::path write_history(const History& history, ReportFormat format,
                                    const std::filesystem::path& file, const MayReplace& may_replace = {});

//! One step of an object's life.
struct LifeEvent {
  enum class What { first_listed, changed, gone, listed_again };
  What what = What::first_listed;
  std::size_t entry = 0;  //!< in its group's entries
  std::size_t kind = 0;   //!< the kind that lists it (for gone: the one that listed it last)
  std::string name, path;
  std::vector<ValueChange> changes;  //!< for changed: each value (its `what`, old and new)
};

struct ObjectLife {
  std::size_t group = 0;  //!< in History::groups
  std::vector<LifeEvent> events;
};

//! The life of the object `id` (matched ignoring the case of its letters) in every group that
//! lists it, each inventory read once, a sheet at a time. An inventory that cannot be read is
//! skipped (added to `history.skipped`) and left out of the life.
std::vector<ObjectLife> object_life(History& history, std::string_view id, ZipLimits limits = {});

//! The life as lines for people: a line per group, then a line per event and changed value.
std::vector<std::string> life_lines(const History& history, const std::vector<ObjectLife>& lives);

}  // namespace vorpane
