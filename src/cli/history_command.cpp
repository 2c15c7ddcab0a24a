#include <malloc.h>

#include <ostream>

#include "cli/commands.h"
#include "common/atomic_file.h"
#include "common/visible_text.h"
#include "compare/history.h"

namespace vorpane::cli {
namespace {

void tell_skipped(const History& history, Context& ctx) {
  for (const std::string& w : history.warnings)
    ctx.err << "vorpane-cli history: warning: " << w << "\n";
  // The change reports, histories and records that sit beside the inventories are counted, not
  // named: a folder of a year's weeks holds dozens of them.
  std::size_t reports = 0;
  for (const SkippedFile& s : history.skipped) {
    if (s.report) {
      ++reports;
      continue;
    }
    ctx.err << "vorpane-cli history: skipped " << s.name << ": "
            << visible_text(s.reason, kShownTextMax) << "\n";
  }
  if (reports > 0)
    ctx.err << "vorpane-cli history: skipped " << reports
            << (reports == 1 ? " change report, history or record"
                             : " change reports, histories and records")
            << " of this tool beside the inventories\n";
}

std::string folder_shown(const std::filesystem::path& folder) {
  return visible_text(folder.string(), 300);
}

}  // namespace

int history_command(const std::vector<std::string>& args, Context& ctx) {
  HistoryOptions options = parse_history(args);
  std::filesystem::path out =
      options.output_dir.empty() ? ctx.app_dir / "VorpaneSheets" : options.output_dir;
  out = std::filesystem::absolute(out).lexically_normal();
  std::error_code ec;
  // Found missing only after every inventory was read would waste the reading.
  if (options.id.empty() && !std::filesystem::is_directory(out, ec)) {
    ctx.err << "vorpane-cli history: the output folder " << folder_shown(out)
            << " does not exist\n";
    return kExitRunFailed;
  }
  // glibc serves a large block from the heap once one of that size was freed, and a heap
  // keeps what it touched: pair after pair, the sheets' read buffers would pile up there, and
  // the history would need several compares' memory. A fixed threshold keeps every such block
  // a mapping of its own, given back when it is freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  History history;
  try {
    history = scan_history(options.folder);
    if (options.id.empty()) compare_neighbours(history);
  } catch (const WorkbookReadError& e) {
    ctx.err << "vorpane-cli history: " << visible_text(e.what(), kShownTextMax) << "\n";
    return kExitRunFailed;
  }

  if (!options.id.empty()) {
    std::vector<ObjectLife> lives = object_life(history, options.id);
    tell_skipped(history, ctx);
    if (history.inventories() == 0) {
      ctx.err << "vorpane-cli history: no inventory could be read under "
              << folder_shown(options.folder) << "\n";
      return kExitRunFailed;
    }
    if (lives.empty()) {
      ctx.err << "vorpane-cli history: none of the " << history.inventories()
              << " inventories under " << folder_shown(options.folder) << " lists the object "
              << in_quotes(options.id) << "\n";
      return kExitRunFailed;
    }
    for (const std::string& line : life_lines(history, lives)) ctx.out << line << "\n";
    ctx.out << std::flush;
    return kExitSaved;
  }

  tell_skipped(history, ctx);
  if (history.inventories() == 0) {
    ctx.err << "vorpane-cli history: no inventory could be read under "
            << folder_shown(options.folder) << "; no history was written\n";
    return kExitRunFailed;
  }
  // A file of that name (a history of the same minute, or anything else) is kept, even one
  // that another run puts there while this one is written: the name is chosen as it goes in.
  std::filesystem::path file;
  try {
    file = write_history(history, options.format,
                         out / history_file_name(local_time(ctx.clock.now()), options.format),
                         [](const std::filesystem::path&) { return false; });
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    ctx.err << "vorpane-cli history: " << visible_text(e.what(), kShownTextMax) << "\n";
    return kExitRunFailed;
  }
  ctx.saved.emplace_back("the history", file);
  for (const HistoryGroup& g : history.groups) {
    const RunFacts& f = g.facts();
    ctx.out << visible_text(f.project, kShownTextMax) << " ("
            << visible_text(f.server, kShownTextMax) << ", " << f.filter
            << "): " << g.entries.size() << (g.entries.size() == 1 ? " inventory" : " inventories")
            << ", " << g.changes.size() << " compared with the one before\n";
  }
  ctx.out << file.string() << "\n" << std::flush;
  return kExitSaved;
}

}  // namespace vorpane::cli
