/*
 * Turns a folder of inventory workbooks into a history: the inventories of each project in run
 * order, what changed from each to the next, and the life of a single object. scan_history comes
 * first; it walks the folder, reads every candidate file and sorts what it learns into groups.
 * compare_neighbours then works on that same History, filling in the changes and dropping entries
 * that cannot be compared, and write_history lays the result out as a workbook or as flat records.
 * object_life reads the files again to follow one ID, and life_lines turns its events into text. A
 * file that fails on the way is moved to the skipped list with its reason instead of ending the
 * work, while running out of memory does end it.
 */
#include "compare/history.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "common/utf8.h"
#include "common/visible_text.h"
#include "compare/values.h"
#include "workbook/run_record.h"
#include "workbook/workbook.h"

namespace vorpane {
namespace {

namespace fs = std::filesystem;

// Seconds of wall-clock time since 1970-01-01 00:00, for ordering.
std::int64_t seconds_of(const LocalTime& t) {
  using namespace std::chrono;
  // The wall-clock fields are counted as if they were UTC, so the result orders local times but is
  // not a true instant.
  sys_days d{year{t.year} / month{static_cast<unsigned>(t.month)} /
             day{static_cast<unsigned>(t.day)}};
  // Whole days times 86400 plus the time of day: 1970-01-02 01:00:00 gives 1 * 86400 + 1 * 3600 =
  // 90000.
  return d.time_since_epoch().count() * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// substr clamps to the length of `s`, so a text shorter than `head` compares unequal instead of
// being read past its end.
bool starts_with(std::string_view s, std::string_view head) {
  return s.substr(0, head.size()) == head;
}

// What an inventory records of its run; without a record, what its "General" sheet and the
// time in its file name say. Nothing when neither tells when it was made.
std::optional<RunFacts> facts_of(const Inventory& inv) {
  // Texts that cannot hold a NUL keep the parts of the grouping apart.
  const std::string sep(1, '\0');
  RunFacts f;
  if (inv.record) {
    const RunRecord& r = *inv.record;
    f.recorded = true;
    f.server = r.server;
    f.project = r.project;
    f.project_id = r.project_id;
    // The filter takes part in the grouping as this description, so two records whose filters read
    // alike, with the same server and project, land in one group.
    f.filter = filter_description(r.filter);
    f.time = local_time(r.started);
    // A raw tick count, whose unit need not be the seconds used for inventories without a record.
    // The two are never compared, because the "record" and "general" prefixes of `group_by` keep
    // such inventories in different groups.
    f.order = r.started.time_since_epoch().count();
    // One project as compare knows it: by its ID where the record has one, else by name.
    f.group_by = "record" + sep + f.server + sep +
                 (f.project_id.empty() ? "name" + sep + f.project : "id" + sep + f.project_id) +
                 sep + f.filter;
    return f;
  }
  // Without a record and without a time the inventory has no place in any order; scan_history
  // skips it on this empty result.
  if (!inv.saved_at) return std::nullopt;
  f.server = inv.server;
  f.project = inv.project;
  // The filter is unknown here, so it stays out of the grouping key below: inventories made with
  // different filters can share a "general" group.
  f.filter = "not recorded";
  f.time = *inv.saved_at;
  f.order = seconds_of(f.time);
  f.group_by = "general" + sep + f.server + sep + f.project;
  return f;
}

// The name of `file` below `folder`, shown visibly.
std::string name_below(const fs::path& folder, const fs::path& file) {
  // lexically_relative works on the text of the paths and does not touch the disk, so it also
  // serves for files that cannot be opened. The top folder itself comes out as ".".
  return visible_text(file.lexically_relative(folder).string(), 300);
}

// The regular files below `folder` in name order, hidden ones (a leading dot: another run's
// file not yet in place, a desktop's own files) aside; folders it cannot read are skipped.
void collect_files(const fs::path& folder, const fs::path& top,
                   std::set<std::pair<dev_t, ino_t>>& seen, std::vector<fs::path>& files,
                   std::vector<SkippedFile>& skipped, int depth) {
  // stat follows links, so a folder reached through a link has the same device and inode as by its
  // own path. The pair goes into `seen` before the folder is read, so a link back to a parent
  // returns here at once, and a folder reachable by two paths gives its files a single time.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) {
    skipped.push_back({name_below(top, folder), "the folder cannot be read: " + ec.message()});
    return;
  }
  std::vector<fs::path> here;
  for (; it != end; it.increment(ec)) {
    if (ec) {
      skipped.push_back(
          {name_below(top, folder), "the folder cannot be read whole: " + ec.message()});
      break;
    }
    if (starts_with(it->path().filename().string(), ".")) continue;
    here.push_back(it->path());
  }
  // The order in which a directory hands out its entries is unspecified. Sorting makes the order
  // of the files, and so of the skipped list and the warnings, the same on each run over the same
  // folder.
  std::sort(here.begin(), here.end());
  for (const fs::path& p : here) {
    // With an error code these tests answer false instead of throwing, so a dangling link is
    // neither a folder nor a regular file and ends up as "not a file".
    std::error_code type_ec;
    if (fs::is_directory(p, type_ec)) {
      // Links to folders are followed; `seen` stops a loop, and the depth a runaway tree.
      if (depth < 64) collect_files(p, top, seen, files, skipped, depth + 1);
      continue;
    }
    if (fs::is_regular_file(p, type_ec))
      files.push_back(p);
    else
      skipped.push_back({name_below(top, p), "not a file"});
  }
}

// A file that is no inventory. This tool's own files that sit beside inventories are said to
// be what they are: change reports, histories, the records beside CSV and JSON Lines
// inventories (`report`), and those inventories, which a history does not read.
SkippedFile skipped_file(const fs::path& file, std::string name, const std::string& failure) {
  // The name is consulted after reading has failed, so it merely picks the better explanation; a
  // workbook that reads as an inventory is taken whatever it is called.
  std::string base = file.filename().string();
  auto ends_with = [&](std::string_view tail) {
    return base.size() >= tail.size() &&
           base.compare(base.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (starts_with(base, "MSTR_VorpaneChanges_"))
    return {std::move(name), "a change report, not an inventory", true};
  if (starts_with(base, "MSTR_VorpaneHistory_"))
    return {std::move(name), "a history, not an inventory", true};
  if (starts_with(base, "MSTR_VorpaneSheet_") && ends_with(".run.json"))
    return {std::move(name), "the record of a CSV or JSON Lines inventory", true};
  // These hold inventory data, so unlike the three cases above they are not flagged as a report:
  // somebody may have expected them in the history.
  if (starts_with(base, "MSTR_VorpaneSheet_") && (ends_with(".csv") || ends_with(".jsonl")))
    return {std::move(name), "a CSV or JSON Lines inventory: a history reads workbooks", false};
  // Any other name keeps the reader's own message, and `report` stays at its default of false.
  return {std::move(name), failure};
}

}  // namespace

// A union over the entries: a kind that a single inventory lists is set for the whole group, so
// callers still have to test each entry's own `listed`.
std::bitset<kKindCount> HistoryGroup::listed() const {
  std::bitset<kKindCount> kinds;
  for (const HistoryEntry& e : entries) kinds |= e.listed;
  return kinds;
}

// Counted from the groups as they stand, so the number can be lower after compare_neighbours has
// taken entries out.
std::size_t History::inventories() const {
  std::size_t n = 0;
  for (const HistoryGroup& g : groups) n += g.entries.size();
  return n;
}

History scan_history(const fs::path& folder, ZipLimits limits) {
  History history;
  history.folder = folder;
  std::error_code ec;
  // An error while asking, such as a path that does not exist, also counts as not being a folder.
  // This is the one file system failure that ends the scan; below the top, failures are noted and
  // passed over.
  if (!fs::is_directory(folder, ec))
    throw WorkbookReadError(visible_text(folder.string(), 300) + " is not a folder");
  std::vector<fs::path> files;
  std::set<std::pair<dev_t, ino_t>> seen;
  collect_files(folder, folder, seen, files, history.skipped, 0);

  // Keyed by `group_by`, which nobody is shown. A group comes into being with its first entry, so
  // none is ever empty here and facts() can rely on entries.back().
  std::map<std::string, HistoryGroup> groups;
  for (const fs::path& file : files) {
    std::string name = name_below(folder, file);
    try {
      Inventory inv = read_inventory(file, limits);
      // A record that is there but could not be used costs a warning, not the inventory: facts_of
      // then falls back on the General sheet and the file name.
      if (!inv.record_problem.empty())
        history.warnings.push_back(visible_text(inv.record_problem, kShownTextMax) +
                                   "; grouped by its General sheet and the time in its name");
      std::optional<RunFacts> facts = facts_of(inv);
      if (!facts) {
        history.skipped.push_back({name,
                                   "it records nothing of its run, and its name holds no time "
                                   "(MSTR_VorpaneSheet_<d>_<m>_<y>_<h>_<min>)"});
        continue;
      }
      HistoryEntry e;
      e.file = file;
      e.name = name;
      e.facts = std::move(*facts);
      e.listed = inv.listed;
      e.totals = inv.general_totals;
      // std::move is just a cast; the entry is moved inside push_back, after its key has been
      // looked up, so the key is still intact when it is read.
      groups[e.facts.group_by].entries.push_back(std::move(e));
    } catch (const std::bad_alloc&) {
      // Lack of memory says nothing about the file. Handled below, it would list a good inventory
      // as skipped.
      throw;
    } catch (const std::exception& e) {
      history.skipped.push_back(skipped_file(file, name, e.what()));
    }
  }
  for (auto& [key, g] : groups) {
    // Two runs with the same time are ordered by name, so which of them counts as the earlier does
    // not depend on chance. This sort must come before the one over the groups, since facts()
    // takes the last entry as the newest run.
    std::stable_sort(g.entries.begin(), g.entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) {
                       return std::tie(a.facts.order, a.name) < std::tie(b.facts.order, b.name);
                     });
    history.groups.push_back(std::move(g));
  }
  // `group_by` breaks the tie between groups that look alike to a reader, such as two projects of
  // one name on one server with different IDs.
  std::stable_sort(history.groups.begin(), history.groups.end(),
                   [](const HistoryGroup& a, const HistoryGroup& b) {
                     const RunFacts &x = a.facts(), &y = b.facts();
                     return std::tie(x.server, x.project, x.filter, x.group_by) <
                            std::tie(y.server, y.project, y.filter, y.group_by);
                   });
  return history;
}

namespace {

const std::bitset<kKindCount> kEveryKind = std::bitset<kKindCount>().set();

// Why `inv` cannot be compared even with itself, or nothing: every listed sheet read whole.
std::optional<std::string> fault_of(const Inventory& inv, unsigned threads) {
  try {
    find_changes(inv, inv, kEveryKind, threads);
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace

// Rebuilds each group entry by entry in `kept`. While `kept` is not empty, `changes` has exactly
// one element fewer, with changes[i] belonging to kept[i] and kept[i + 1]; every step below that
// adds or removes an entry has to preserve this, because the writers index entries[p + 1] from it.
void compare_neighbours(History& history, unsigned threads, ZipLimits limits) {
  for (HistoryGroup& g : history.groups) {
    std::vector<HistoryEntry> kept;
    std::vector<std::array<KindSummary, kKindCount>> changes;
    // Spares reading each file twice: the newer inventory of one pair is handed on as the older of
    // the next. It is empty after an entry was removed and is then read again on demand.
    std::optional<Inventory> last;  // of kept.back()
    for (HistoryEntry& e : g.entries) {
      std::optional<Inventory> inv;
      try {
        inv = read_inventory(e.file, limits);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception& x) {
        history.skipped.push_back({e.name, x.what()});  // changed since the scan
        continue;
      }
      // Repeats for the same new inventory while damaged predecessors are being removed. Each
      // further turn has taken one entry off `kept`, so it ends at the latest when `kept` is empty
      // and the new inventory becomes the first.
      for (;;) {
        if (kept.empty()) {
          // The first entry is accepted without its sheets having been compared, so damage in it
          // shows up when the next one is held against it.
          kept.push_back(std::move(e));
          last = std::move(inv);
          break;
        }
        try {
          // Needed after a removal, when kept.back() is an older entry whose inventory was let go.
          // If this read throws, `last` stays empty, and the handler below drops that older entry
          // with the message of the read.
          if (!last) last = read_inventory(kept.back().file, limits);
          changes.push_back(find_changes(*last, *inv, kEveryKind, threads).kinds);
          // `e` is moved from after the comparison has succeeded, so the handler can still use its
          // name.
          kept.push_back(std::move(e));
          last = std::move(inv);
          break;
        } catch (const std::bad_alloc&) {
          throw;
        } catch (const std::exception& x) {
          // Which of the two is damaged: the new one, else the one before it, which then
          // leaves the group and the one before that is compared with the new one.
          if (auto fault = fault_of(*inv, threads)) {
            history.skipped.push_back({e.name, *fault});
            break;
          }
          std::optional<std::string> fault;
          if (last) fault = fault_of(*last, threads);
          // Each can be read on its own but the pair cannot be compared. The new one gives way, so
          // what was already compared stays valid.
          if (!fault && last) {
            history.skipped.push_back({e.name, x.what()});
            break;
          }
          // Example: A, B and C, where B passed against A but fails against C, and B proves to be
          // the damaged one. B goes, the A-B changes go with it, and the next turn reads A again
          // and compares it with C.
          history.skipped.push_back({kept.back().name, fault ? *fault : std::string(x.what())});
          kept.pop_back();
          if (!changes.empty()) changes.pop_back();  // the pair that led to it
          last.reset();
        }
      }
    }
    // The old entries have been moved from or skipped by now; replacing both vectors together
    // keeps their lengths matched.
    g.entries = std::move(kept);
    g.changes = std::move(changes);
  }
  // A group can lose all its inventories, and facts() on an empty one would call back() on an
  // empty vector. Erasing shifts the positions of later groups, so an ObjectLife found earlier
  // would no longer point to its group.
  history.groups.erase(std::remove_if(history.groups.begin(), history.groups.end(),
                                      [](const HistoryGroup& g) { return g.entries.empty(); }),
                       history.groups.end());
}

std::string history_file_name(const LocalTime& t, ReportFormat format) {
  return dated_file_name("MSTR_VorpaneHistory", t, format);
}

namespace {

// A sheet's name from a project's: no character a sheet name refuses, at most 31 UTF-16
// units, no apostrophe at either end, and none that another sheet has (ignoring case).
std::string sheet_name(std::string_view wanted, std::set<std::string>& taken) {
  auto folded = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  // Copies whole characters until the next would exceed `units`, counted in UTF-16: a character
  // from U+10000 up takes 2, so with 30 of 31 used it is left out rather than split. A byte that
  // is no valid UTF-8 becomes "_" and is stepped over singly. Apostrophes are stripped after the
  // cutting, since the cut itself can bring one to the end.
  auto cut = [](std::string_view text, std::size_t units) {
    std::string out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size();) {
      std::uint32_t cp = 0;
      std::size_t len = utf8_sequence(text, i, cp);
      std::string piece = len == 0 ? std::string("_") : std::string(text.substr(i, len));
      if (len == 0) len = 1;
      if (cp < 0x20 ||
          std::string_view("[]:*?/\\").find(static_cast<char>(cp)) != std::string_view::npos)
        piece = "_";
      std::size_t u = cp >= 0x10000 ? 2 : 1;
      if (used + u > units) break;
      out += piece;
      used += u;
      i += len;
    }
    while (!out.empty() && out.front() == '\'') out.erase(out.begin());
    while (!out.empty() && out.back() == '\'') out.pop_back();
    return out;
  };
  std::string base = cut(wanted, 31);
  // Reached for an empty project name and for one made of nothing but apostrophes.
  if (base.empty()) base = "Project";
  std::string name = base;
  // The suffix has to fit into the 31 units too: " (2)" takes 4, leaving 27 for the base, and "
  // (10)" takes 5, leaving 26. So long names that differ only near their end still get distinct
  // sheets.
  for (int n = 2; taken.count(folded(name)); ++n) {
    std::string suffix = " (" + std::to_string(n) + ")";
    name = cut(base, 31 - suffix.size()) + suffix;
  }
  taken.insert(folded(name));
  return name;
}

// Column widths of a group's sheet, in characters, and so in pixels (as the writer's library
// reckons them) to place the second chart beside the first.
constexpr double kTimeWidth = 18, kFileWidth = 40, kNumberWidth = 14;
// A column of 18 characters is 18 * 7 + 5 = 131 pixels, one of 40 is 285 and one of 14 is 103.
int pixels(double chars) { return static_cast<int>(chars * 7 + 5); }

// The facts fill rows 1 to 6, the charts start at row 8 and have 18 rows set aside, so the first
// table's heading falls on row 8 + 18 + 1 = 27. Another line of facts would have to keep clear of
// row 8.
constexpr std::int64_t kChartRow = 8, kChartRows = 18;

void write_group(Workbook& book, const HistoryGroup& g, const std::string& name) {
  Sheet& sheet = book.add_sheet(name);
  sheet.column_width(1, 1, kTimeWidth);
  sheet.column_width(2, 2, kFileWidth);
  sheet.column_width(3, 2 + static_cast<int>(kKindCount), kNumberWidth);
  const RunFacts& f = g.facts();
  const std::array<std::pair<std::string_view, std::string>, 5> about = {{
      {"Server", f.server},
      {"Project", f.project},
      {"Project ID", f.project_id},
      {"Filter", f.filter},
      {"Grouped by",
       f.recorded ? "the run each inventory records"
                  : "the server and project of each inventory's General sheet and the time in its "
                    "file name: these inventories record nothing of their run"},
  }};
  std::int64_t row = 0;
  for (const auto& [label, value] : about) {
    ++row;
    sheet.text(row, 1, label, true);
    sheet.text(row, 2, value);
  }
  ++row;
  sheet.text(row, 1, "Inventories", true);
  sheet.number(row, 2, static_cast<double>(g.entries.size()));
  // The position in `kinds`, not the kind's own number, decides the column: kinds[i] stands in
  // column i + 3 in the heading, in the rows and in the series of the line chart. A kind that no
  // inventory lists gets no column.
  std::vector<std::size_t> kinds;
  for (std::size_t k = 0; k < kKindCount; ++k)
    if (g.listed().test(k)) kinds.push_back(k);

  // The inventories.
  row = kChartRow + kChartRows + 1;
  sheet.text(row, 1, "Run Time", true);
  sheet.text(row, 2, "File", true);
  for (std::size_t i = 0; i < kinds.size(); ++i)
    sheet.text(row, static_cast<int>(i + 3), kKinds[kinds[i]].label, true);
  const std::int64_t first_entry = row + 1;
  for (const HistoryEntry& e : g.entries) {
    ++row;
    sheet.local_date_time(row, 1, e.facts.time);
    sheet.text(row, 2, e.name);
    // A kind this inventory does not list leaves its cell blank, which keeps "not asked for" apart
    // from a total of 0.
    for (std::size_t i = 0; i < kinds.size(); ++i)
      if (e.listed.test(kinds[i]))
        sheet.number(row, static_cast<int>(i + 3), static_cast<double>(e.totals[kinds[i]]));
  }
  const std::int64_t last_entry = row;

  // The changes between neighbours: every kind's together, then each kind's own.
  row += 2;
  const std::array<std::string_view, 3> what = {"Added", "Removed", "Changed"};
  sheet.text(row, 1, "From", true);
  sheet.text(row, 2, "To", true);
  for (std::size_t w = 0; w < what.size(); ++w)
    sheet.text(row, static_cast<int>(w + 3), what[w], true);
  // The column chart's categories, a column apart: as text, one column a run; dates would space
  // them by time and leave them thin.
  sheet.text(row, 7, "Run", true);
  const std::int64_t first_change = row + 1;
  for (std::size_t p = 0; p < g.changes.size(); ++p) {
    ++row;
    sheet.local_date_time(row, 1, g.entries[p].facts.time);
    sheet.local_date_time(row, 2, g.entries[p + 1].facts.time);
    std::array<std::int64_t, 3> sum{};
    for (const KindSummary& s : g.changes[p]) {
      // A kind that was not compared for this pair adds nothing. Otherwise a kind listed for the
      // first time could pass for a flood of new objects.
      if (!s.compared) continue;
      sum[0] += s.added, sum[1] += s.removed, sum[2] += s.changed;
    }
    for (std::size_t w = 0; w < sum.size(); ++w)
      sheet.number(row, static_cast<int>(w + 3), static_cast<double>(sum[w]));
    // The change is put down to the later run, so it is that run's time which labels the column.
    sheet.text(row, 7, record_time_text(g.entries[p + 1].facts.time).substr(0, 16));
  }
  const std::int64_t last_change = row;

  row += 2;
  sheet.text(row, 1, "From", true);
  sheet.text(row, 2, "To", true);
  sheet.text(row, 3, "Kind", true);
  for (std::size_t w = 0; w < what.size(); ++w)
    sheet.text(row, static_cast<int>(w + 4), what[w], true);
  const std::int64_t kinds_heading = row;
  for (std::size_t p = 0; p < g.changes.size(); ++p) {
    // Going through `kinds` is enough: a kind outside it is listed by no inventory of the group
    // and so cannot have been compared.
    for (std::size_t k : kinds) {
      const KindSummary& s = g.changes[p][k];
      if (!s.compared) continue;
      ++row;
      sheet.local_date_time(row, 1, g.entries[p].facts.time);
      sheet.local_date_time(row, 2, g.entries[p + 1].facts.time);
      sheet.text(row, 3, kKinds[k].label);
      const std::array<std::int64_t, 3> v = {s.added, s.removed, s.changed};
      for (std::size_t w = 0; w < v.size(); ++w)
        sheet.number(row, static_cast<int>(w + 4), static_cast<double>(v[w]));
    }
  }
  // With no row below the heading there is nothing to filter.
  if (row > kinds_heading) sheet.autofilter(kinds_heading, 1, row, 6);
  sheet.print_to_page_width();

  // Both charts side by side above the tables, drawn from the rows below them.
  auto chart = [&](ChartSpec::Type type, const char* title, std::int64_t first, std::int64_t last,
                   int categories, int at_col, double width) {
    ChartSpec c;
    c.type = type;
    c.title = title;
    c.y_title = "Objects";
    c.first_row = first;
    c.last_row = last;
    c.categories_col = categories;
    c.at_row = kChartRow;
    c.at_col = at_col;
    c.width_scale = width;
    c.height_scale = 1.25;
    return c;
  };
  constexpr double kTotalsWidth = 1.4;
  ChartSpec totals =
      chart(ChartSpec::Type::line, "Objects per kind", first_entry, last_entry, 1, 1, kTotalsWidth);
  totals.categories_format = "yyyy-mm-dd";
  // Uses the same i + 3 as the table above, so each line finds the column of its kind.
  for (std::size_t i = 0; i < kinds.size(); ++i)
    totals.series.push_back({std::string(kKinds[kinds[i]].label), static_cast<int>(i + 3)});
  sheet.chart(totals);
  // One inventory alone has no pair, and before compare_neighbours has run there are no changes
  // either. first_change would then lie after last_change, which is no range for a chart.
  if (g.changes.empty()) return;
  // The second past the first one's right edge (480 pixels wide at scale 1).
  int width = pixels(kTimeWidth) + pixels(kFileWidth), col = 3;
  while (width < 480 * kTotalsWidth + 20) width += pixels(kNumberWidth), ++col;
  ChartSpec changes =
      chart(ChartSpec::Type::column, "Changes per run", first_change, last_change, 7, col, 1.2);
  for (std::size_t w = 0; w < what.size(); ++w)
    changes.series.push_back({std::string(what[w]), static_cast<int>(w + 3)});
  sheet.chart(changes);
}

fs::path write_xlsx(const History& history, const fs::path& file, const MayReplace& may_replace) {
  Workbook book(file.parent_path());
  // Excel keeps "History" for itself (the library's documentation says so too).
  std::set<std::string> taken = {"skipped", "history"};
  for (const HistoryGroup& g : history.groups)
    write_group(book, g, sheet_name(g.facts().project, taken));
  // Added even when nothing was skipped, so the workbook has at least one sheet when the history
  // holds no group at all.
  Sheet& skipped = book.add_sheet("Skipped");
  skipped.column_width(1, 1, 60);
  skipped.column_width(2, 2, 100);
  skipped.text(1, 1, "File", true);
  skipped.text(1, 2, "Reason", true);
  std::int64_t row = 1;
  for (const SkippedFile& s : history.skipped) {
    ++row;
    skipped.text(row, 1, s.name);
    skipped.text(row, 2, s.reason);
  }
  skipped.autofilter(1, 1, row, 2);
  skipped.freeze_first_row();
  return book.save(file, may_replace);
}

// The order is the contract: write_records fills its values by position, v[0] for "record" up to
// v[15] for "reason". A key put in anywhere but at the end shifts the numbers used there.
const std::vector<std::string> kRecordKeys = {
    "record",   "server",  "project",           "project_id",    "filter", "recorded",
    "run_time", "file",    "previous_run_time", "previous_file", "kind",   "total",
    "added",    "removed", "changed",           "reason"};

fs::path write_records(const History& history, ReportFormat format, const fs::path& file,
                       const MayReplace& may_replace) {
  RecordFile out(file.parent_path(),
                 format == ReportFormat::csv ? RecordFormat::csv : RecordFormat::json_lines,
                 kRecordKeys);
  // One row buffer serves all the records. It is cleared before each, so that a "changes" row's
  // previous file, say, does not linger in the row after it.
  std::vector<FieldValue> v(kRecordKeys.size());
  auto number = [](std::int64_t n) { return FieldValue::of_number(std::to_string(n)); };
  for (const HistoryGroup& g : history.groups) {
    // Fills what "inventory" and "changes" records share. The group's facts are those of its
    // newest run, while the time and the file are the entry's own.
    auto start = [&](const char* record, const HistoryEntry& e) {
      std::fill(v.begin(), v.end(), FieldValue{});
      const RunFacts& f = g.facts();
      v[0] = FieldValue::of_text(record);
      v[1] = FieldValue::of_text(f.server);
      v[2] = FieldValue::of_text(f.project);
      v[3] = FieldValue::of_text(f.project_id);
      v[4] = FieldValue::of_text(f.filter);
      v[5] = FieldValue::of_boolean(f.recorded);
      v[6] = FieldValue::of_time(e.facts.time);
      v[7] = FieldValue::of_text(e.name);
    };
    for (const HistoryEntry& e : g.entries) {
      for (std::size_t k = 0; k < kKindCount; ++k) {
        if (!e.listed.test(k)) continue;
        start("inventory", e);
        v[10] = FieldValue::of_text(kKinds[k].cli_name);
        v[11] = number(e.totals[k]);
        out.add(v);
      }
    }
    for (std::size_t p = 0; p < g.changes.size(); ++p) {
      for (std::size_t k = 0; k < kKindCount; ++k) {
        const KindSummary& s = g.changes[p][k];
        if (!s.compared) continue;
        // The record belongs to the newer run of the pair; the older one goes into the
        // previous_run_time and previous_file fields.
        start("changes", g.entries[p + 1]);
        v[8] = FieldValue::of_time(g.entries[p].facts.time);
        v[9] = FieldValue::of_text(g.entries[p].name);
        v[10] = FieldValue::of_text(kKinds[k].cli_name);
        // The total comes from the comparison, whereas the "inventory" records carry the one from
        // the General sheet.
        v[11] = number(s.new_total);
        v[12] = number(s.added);
        v[13] = number(s.removed);
        v[14] = number(s.changed);
        out.add(v);
      }
    }
  }
  for (const SkippedFile& s : history.skipped) {
    // A skipped file has no known run, so just the record's type, the file and the reason are
    // filled and the rest stays empty.
    std::fill(v.begin(), v.end(), FieldValue{});
    v[0] = FieldValue::of_text("skipped");
    v[7] = FieldValue::of_text(s.name);
    v[15] = FieldValue::of_text(s.reason);
    out.add(v);
  }
  return out.save(file, may_replace);
}

}  // namespace

fs::path write_history(const History& history, ReportFormat format, const fs::path& file,
                       const MayReplace& may_replace) {
  if (format == ReportFormat::xlsx) return write_xlsx(history, file, may_replace);
  return write_records(history, format, file, may_replace);
}

namespace {

bool same_id(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds the letters a to z by hand, so the result does not depend on the locale.
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

struct Found {
  std::size_t kind = 0;
  SheetRow row;
};

// The first row of `id` in `inv`, the kind `hint` looked at first; each sheet read only up to
// the row, and only until one lists it.
std::optional<Found> find_object(const Inventory& inv, std::string_view id,
                                 std::optional<std::size_t> hint) {
  // The hint changes the order of the search, not its extent: every listed kind is still tried,
  // and the hinted one is not read twice. An object seldom changes its kind, so the first sheet
  // usually settles it.
  std::vector<std::size_t> order;
  if (hint && inv.listed.test(*hint)) order.push_back(*hint);
  for (std::size_t k = 0; k < kKindCount; ++k)
    if (inv.listed.test(k) && (!hint || k != *hint)) order.push_back(k);
  for (std::size_t k : order) {
    std::optional<Found> found;
    // One pump may deliver several rows, so the test of `found` keeps the first match from being
    // overwritten by a later one. `found` is declared before the stream that refers to it and so
    // outlives it.
    SheetStream rows(inv, k, [&](const SheetRow& r) {
      if (!found && same_id(r.cells[kId].text, id)) found = Found{k, r};
    });
    while (!found && rows.pump()) {
    }
    if (found) return found;
  }
  return std::nullopt;
}

CellView view_of(const Cell& c) { return {c.type, c.text}; }

}  // namespace

// Walks each group from its oldest run to its newest, holding the last row seen against the next.
// The events store positions in History::groups and in the group's entries, so they hold as long
// as those are not changed; run compare_neighbours before this, not after.
std::vector<ObjectLife> object_life(History& history, std::string_view id, ZipLimits limits) {
  std::vector<ObjectLife> lives;
  for (std::size_t gi = 0; gi < history.groups.size(); ++gi) {
    HistoryGroup& g = history.groups[gi];
    ObjectLife life;
    life.group = gi;
    std::optional<Found> last;
    // Outlives `last`: after the object has gone, the search in later inventories still begins
    // with the kind it had.
    std::optional<std::size_t> last_kind;
    bool date1904_last = false;
    std::optional<RunRecord> record_last;  // its dates' forms and time zone
    for (std::size_t i = 0; i < g.entries.size(); ++i) {
      const HistoryEntry& e = g.entries[i];
      std::optional<Found> found;
      bool date1904 = false;
      std::optional<RunRecord> record;
      std::bitset<kKindCount> listed;
      try {
        // The inventory is released at the end of this block; what is needed later is copied out
        // of it first, so two inventories are never held at once.
        Inventory inv = read_inventory(e.file, limits);
        date1904 = inv.date1904;
        record = inv.record;
        listed = inv.listed;
        found = find_object(inv, id, last_kind);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception& x) {
        // `last` is left alone, so the next readable inventory is compared with the one before
        // this and no false "gone" arises.
        history.skipped.push_back({e.name, x.what()});
        continue;
      }
      auto text = [&](const Found& f, int field) {
        return f.row.cells[static_cast<std::size_t>(field)].text;
      };
      if (!found) {
        // Gone, unless this inventory does not list the kind at all: then it cannot tell.
        if (last && listed.test(last->kind)) {
          LifeEvent ev;
          ev.what = LifeEvent::What::gone;
          ev.entry = i;
          ev.kind = last->kind;
          ev.name = text(*last, kName);
          ev.path = text(*last, kPath);
          life.events.push_back(std::move(ev));
          // Prevents a second "gone" from the next run without the object, and makes a later find
          // count as "listed again".
          last.reset();
        }
        continue;
      }
      LifeEvent ev;
      ev.entry = i;
      ev.kind = found->kind;
      ev.name = text(*found, kName);
      ev.path = text(*found, kPath);
      if (last) {
        ev.what = LifeEvent::What::changed;
        // The kind is not among the cells of the row, so it is compared separately and comes first
        // among the changes.
        if (last->kind != found->kind) {
          ValueChange c;
          c.what = kKindChange;
          c.old_value = FieldValue::of_text(kKinds[last->kind].label);
          c.new_value = FieldValue::of_text(kKinds[found->kind].label);
          ev.changes.push_back(std::move(c));
        }
        // Dates read as the change report reads them: two runs in two time zones are no change.
        auto [reading_last, reading] = date_readings(record_last, date1904_last, record, date1904);
        for (int f : kComparedFields) {
          CellView a = view_of(last->row.cells[static_cast<std::size_t>(f)]);
          CellView b = view_of(found->row.cells[static_cast<std::size_t>(f)]);
          // Equality is decided under the two readings, while the values stored below are
          // converted with each workbook's own date system.
          if (same_value(f, a, *reading_last, b, *reading)) continue;
          ValueChange c;
          c.what = f;
          c.old_value = field_value(f, a, date1904_last);
          c.new_value = field_value(f, b, date1904);
          ev.changes.push_back(std::move(c));
        }
        // A run in which nothing changed leaves no event, yet its row still becomes `last` below.
        if (!ev.changes.empty()) life.events.push_back(std::move(ev));
      } else {
        // `last` is empty either before the first find or after a "gone" event, so earlier events
        // tell the two apart.
        ev.what =
            life.events.empty() ? LifeEvent::What::first_listed : LifeEvent::What::listed_again;
        life.events.push_back(std::move(ev));
      }
      // These four describe the same inventory and must move on together; a row read with another
      // run's date system would show changes that never happened.
      last_kind = found->kind;
      last = std::move(found);
      date1904_last = date1904;
      record_last = std::move(record);
    }
    // A group that never listed the object is left out, so a position in `lives` is not a position
    // in the groups; `life.group` carries that.
    if (!life.events.empty()) lives.push_back(std::move(life));
  }
  return lives;
}

namespace {

std::string shown_value(int what, const FieldValue& v) {
  switch (v.type) {
    case FieldValue::Type::empty:
      // An empty value is shown as a pair of quotes, so that neither side of the arrow is left
      // bare.
      return "\"\"";
    case FieldValue::Type::text:
      // Dates and flags as they read; names, paths and the like in quotes.
      if (what == kCreated || what == kModified || what == kHidden)
        return visible_text(v.text, 300);
      return in_quotes(visible_text(v.text, 300));
    case FieldValue::Type::number:
      return visible_text(v.text, 300);
    case FieldValue::Type::date_time:
      return record_time_text(v.when);
    case FieldValue::Type::boolean:
      return v.flag ? "True" : "False";
  }
  return "";
}

}  // namespace

// Needs the history the lives were taken from, since their group and entry numbers are looked up
// in it unchecked.
std::vector<std::string> life_lines(const History& history, const std::vector<ObjectLife>& lives) {
  std::vector<std::string> lines;
  for (const ObjectLife& life : lives) {
    const HistoryGroup& g = history.groups[life.group];
    const RunFacts& f = g.facts();
    lines.push_back("Server " + in_quotes(visible_text(f.server, 300)) + ", project " +
                    in_quotes(visible_text(f.project, 300)) + ", filter: " + f.filter + " (" +
                    std::to_string(g.entries.size()) +
                    (g.entries.size() == 1 ? " inventory)" : " inventories)"));
    for (const LifeEvent& ev : life.events) {
      const HistoryEntry& e = g.entries[ev.entry];
      std::string head = "  " + record_time_text(e.facts.time) + " " + e.name + ": ";
      std::string object = std::string(kKinds[ev.kind].label) + " " +
                           in_quotes(visible_text(ev.name, 300)) + " in " +
                           visible_text(ev.path, 300);
      switch (ev.what) {
        case LifeEvent::What::first_listed:
          lines.push_back(head + "first listed: " + object);
          break;
        case LifeEvent::What::listed_again:
          lines.push_back(head + "listed again: " + object);
          break;
        case LifeEvent::What::gone:
          lines.push_back(head + "gone (last listed as " + object + ")");
          break;
        case LifeEvent::What::changed:
          // One event gives as many lines as it has changes, each repeating the run and the file
          // so that it can be read alone.
          for (const ValueChange& c : ev.changes)
            lines.push_back(head + std::string(change_name(c.what)) + ": " +
                            shown_value(c.what, c.old_value) + " \xE2\x86\x92 " +
                            shown_value(c.what, c.new_value));
          break;
      }
    }
  }
  return lines;
}

}  // namespace vorpane
