#include <algorithm>
#include <chrono>
#include <ostream>
#include <set>
#include <tuple>

#include "cli/commands.h"
#include "common/visible_text.h"
#include "compare/inventory_folder.h"
#include "compare/inventory_reader.h"
#include "run/project_folders.h"

namespace vorpane::cli {
namespace {


// Status lines to standard output as the run reaches them; on a terminal, a count of the
// listed objects on standard error, redrawn a few times a second.
class CliObserver final : public RunObserver {
 public:
  explicit CliObserver(Context& ctx) : ctx_(ctx) {}
  ~CliObserver() override { clear_progress(); }

  void clear_progress() {
    if (!shown_) return;
    ctx_.err << "\r\033[K" << std::flush;
    shown_ = false;
  }

  void status(const std::string& line) override {
    clear_progress();
    ctx_.out << line << "\n" << std::flush;
  }

  void listed(std::int64_t total) override {
    if (!ctx_.stderr_is_terminal) return;
    auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    shown_ = true;
    ctx_.err << "\r" << total << " objects listed" << std::flush;
  }

  void dependencies(std::int64_t answered, std::int64_t listed) override {
    if (!ctx_.stderr_is_terminal) return;
    auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(200) && answered != listed) return;
    last_ = now;
    shown_ = true;
    ctx_.err << "\r\033[K" << dependencies_progress(answered, listed) << std::flush;
  }

 private:
  Context& ctx_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_;
};

// One project's run: its status lines and the saved file's path on standard output; a
// failure logged and on standard error, after `failure_intro` when one is given.
RunOutcome run_project(DataSource& source, const RunRequest& request, const RunLog& log, Context& ctx,
                       const std::string& failure_intro) {
  CliObserver observer(ctx);
  RunOutcome outcome = generate(source, request, log, observer, ctx.clock);
  observer.clear_progress();
  if (!outcome.saved) {
    log.write(outcome.log_message);
    ctx.err << failure_intro << visible_text(outcome.log_message) << "\n";
    if (!outcome.detail.empty() && outcome.log_message.find(outcome.detail) == std::string::npos)
      ctx.err << "vorpane-cli: " << visible_text(outcome.detail) << "\n";
    return outcome;
  }
  ctx.out << outcome.file.string() << "\n" << std::flush;
  // Of a run over every project, each project's inventory is named by its project.
  ctx.saved.emplace_back(failure_intro.empty() ? std::string("the inventory")
                                               : "the inventory of " + in_quotes(request.project),
                         outcome.file);
  return outcome;
}

// Where a run's change report takes its previous inventory from: a file, or a folder whose
// newest earlier inventory of the same server, project and filter it is.
struct PreviousSource {
  std::filesystem::path path;
  bool folder = false;
  std::vector<std::string> warnings;  // of reading the folder
};

// The folder's inventories that may be the previous one: this run's save never replaces them.
void keep_candidates(PreviousSource& source, RunRequest& request) {
  if (!source.folder) return;
  std::error_code ec;
  if (!std::filesystem::is_directory(source.path, ec)) return;
  for (const FolderInventory& f : inventories_in(source.path, source.warnings))
    if (f.record.server == request.server_name && f.record.filter == record_filter(request.filter))
      request.keep.push_back(f.file);
}

// The change report of the saved inventory against its previous one, into its folder; no
// previous one in a folder is told and is no failure. Returns the exit status.
int report_changes(PreviousSource& source, const RunOutcome& outcome, bool any_project, Context& ctx) {
  CompareRequest compare;
  compare.old_file = source.path;
  compare.any_project = any_project;
  if (source.folder) {
    std::error_code ec;
    std::optional<FolderInventory> previous;
    if (std::filesystem::is_directory(source.path, ec))
      previous = previous_inventory(source.path, outcome.record, source.warnings, outcome.file);
    // The folder was read before the run too: each file's warning once.
    std::sort(source.warnings.begin(), source.warnings.end());
    source.warnings.erase(std::unique(source.warnings.begin(), source.warnings.end()), source.warnings.end());
    for (const std::string& w : source.warnings) ctx.err << "vorpane-cli generate: warning: " << w << "\n";
    if (!previous) {
      ctx.err << "vorpane-cli generate: " << visible_text(source.path.string(), 300)
              << " holds no earlier inventory of this server, project and filter: nothing to compare with\n";
      return kExitSaved;
    }
    compare.old_file = previous->file;
  }
  compare.new_file = outcome.file;
  compare.output_dir = outcome.file.parent_path();
  int status = run_compare(compare, ctx);
  if (status != kExitSaved)
    ctx.err << "vorpane-cli generate: the inventory is saved (" << visible_text(outcome.file.string(), 300)
            << "); only the change report failed\n";
  return status;
}

// generate --all-projects: one login, then every project of the list in its order, each into
// a folder of its own below the output folder; a project that fails is told and the next one
// goes on. With --compare-with FOLDER, each project's previous inventory is looked for in
// FOLDER/<its folder>/.
int generate_all_projects(GenerateOptions& options, Context& ctx) {
  const std::filesystem::path out = options.request.output_dir;
  std::error_code ec;
  // Found missing only after the login would be found missing once per project.
  if (!std::filesystem::is_directory(out, ec)) {
    ctx.err << "vorpane-cli generate: the output folder " << visible_text(out.string(), 300)
            << " does not exist; nothing was generated\n";
    return kExitRunFailed;
  }
  if (!options.compare_with.empty() && !std::filesystem::is_directory(options.compare_with, ec)) {
    ctx.err << "vorpane-cli generate: with --all-projects, --compare-with takes the folder of the projects' "
               "folders; "
            << visible_text(options.compare_with.string(), 300) << " is no folder; nothing was generated\n";
    return kExitRunFailed;
  }
  RunLog log(RunLog::default_file(ctx.app_dir), ctx.clock);
  Session session = open_session(options.login, ctx, log);
  if (session.ends_with) return *session.ends_with;

  const std::vector<std::string>& projects = session.result.projects;
  const std::vector<std::string> folders = project_folder_names(projects);
  std::set<std::string> seen;
  int saved = 0, failed = 0, reports_failed = 0;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const std::string& name = projects[i];
    ctx.out << "Project: " << visible_text(name, kShownTextMax);
    if (folders[i] != name) ctx.out << " (folder " << visible_text(folders[i], kShownTextMax) << ")";
    ctx.out << "\n" << std::flush;
    std::string intro = "vorpane-cli generate: project " + in_quotes(name) + ": ";
    // A project is opened by its name: a second one of that name would list the first again.
    if (!seen.insert(name).second) {
      ctx.err << intro << "the server lists a second project of this name, which cannot be opened apart "
                          "from the first; not listed\n";
      ++failed;
      continue;
    }
    RunRequest request = options.request;
    request.project = name;
    request.output_dir = out / folders[i];
    PreviousSource previous;
    if (!options.compare_with.empty()) {
      previous.path = options.compare_with / folders[i];
      previous.folder = true;
      keep_candidates(previous, request);
    }
    bool made = std::filesystem::create_directory(request.output_dir, ec);
    if (ec) {
      ctx.err << intro << "cannot make the folder " << visible_text(request.output_dir.string(), 300) << ": "
              << ec.message() << "\n";
      ++failed;
      continue;
    }
    RunOutcome outcome = run_project(*session.source, request, log, ctx, intro);
    if (!outcome.saved) {
      // A folder made for nothing is not left behind (remove() takes only an empty one).
      if (made) std::filesystem::remove(request.output_dir, ec);
      ++failed;
      continue;
    }
    ++saved;
    if (!options.compare_with.empty() && report_changes(previous, outcome, options.any_project, ctx) != kExitSaved)
      ++reports_failed;
  }
  session.source->disconnect();
  if (projects.empty()) ctx.err << "vorpane-cli generate: the server lists no project that this user may open\n";
  ctx.out << projects.size() << (projects.size() == 1 ? " project: " : " projects: ") << saved << " saved, "
          << failed << " failed";
  if (reports_failed > 0)
    ctx.out << "; " << reports_failed << (reports_failed == 1 ? " change report" : " change reports") << " failed";
  ctx.out << "\n" << std::flush;
  // No project is no inventory: a scheduled run must not pass for one that saved them all.
  return projects.empty() || failed > 0 || reports_failed > 0 ? kExitRunFailed : kExitSaved;
}

}  // namespace

int generate_command(const std::vector<std::string>& args, Context& ctx) {
  GenerateOptions options = parse_generate(args);
  RunRequest& request = options.request;
  if (request.output_dir.empty()) request.output_dir = ctx.app_dir / "VorpaneSheets";
  request.output_dir = std::filesystem::absolute(request.output_dir).lexically_normal();
  if (options.all_projects) return generate_all_projects(options, ctx);

  std::error_code ec;
  PreviousSource previous;
  previous.path = options.compare_with;
  previous.folder = !options.compare_with.empty() && std::filesystem::is_directory(options.compare_with, ec);
  if (previous.folder) {
    keep_candidates(previous, request);
  } else if (!options.compare_with.empty()) {
    // Found missing only after a long run would waste the run.
    if (!std::filesystem::is_regular_file(options.compare_with, ec)) {
      ctx.err << "vorpane-cli generate: the previous inventory " << visible_text(options.compare_with.string(), 300)
              << " is not a file; nothing was generated\n";
      return kExitRunFailed;
    }
    // This run's inventory replaces a file of its own name: one named for this minute (or a
    // later one) in the output folder that is the previous inventory, by whatever path (a
    // link to the folder, a hard link), would be gone before it is compared.
    std::filesystem::path file = std::filesystem::absolute(options.compare_with).lexically_normal();
    request.keep.push_back(file);  // and should the name come up at the save after all
    LocalTime now = local_time(ctx.clock.now());
    auto minutes = [](const LocalTime& t) {
      return std::tuple(t.year, t.month, t.day, t.hour, t.minute);
    };
    // Only names of this run's extension are ones it would take.
    std::filesystem::path extension =
        std::filesystem::path(workbook_file_name(now, request.extension)).extension();
    for (std::filesystem::directory_iterator it(request.output_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::filesystem::path& name = it->path();
      auto named_for = time_in_file_name(name.filename().string());
      std::error_code same_ec;
      if (!named_for || name.extension() != extension || minutes(*named_for) < minutes(now) ||
          !std::filesystem::equivalent(name, file, same_ec))
        continue;
      ctx.err
          << "vorpane-cli generate: the previous inventory " << visible_text(file.string(), 300)
          << " is " << visible_text(name.string(), 300)
          << ", which this run's inventory would replace; move it or wait a minute; nothing was "
             "generated\n";
      return kExitRunFailed;
    }
  }

  RunLog log(RunLog::default_file(ctx.app_dir), ctx.clock);
  Session session = open_session(options.login, ctx, log);
  if (session.ends_with) return *session.ends_with;

  RunOutcome outcome = run_project(*session.source, request, log, ctx, "");
  session.source->disconnect();
  if (!outcome.saved) return kExitRunFailed;
  if (options.compare_with.empty()) return kExitSaved;
  return report_changes(previous, outcome, options.any_project, ctx);
}

}  // namespace vorpane::cli
