#include <chrono>
#include <ostream>
#include <tuple>

#include "cli/commands.h"
#include "common/visible_text.h"
#include "compare/inventory_reader.h"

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

}  // namespace

int generate_command(const std::vector<std::string>& args, Context& ctx) {
  GenerateOptions options = parse_generate(args);
  RunRequest& request = options.request;
  if (request.output_dir.empty()) request.output_dir = ctx.app_dir / "VorpaneSheets";
  request.output_dir = std::filesystem::absolute(request.output_dir).lexically_normal();

  if (!options.compare_with.empty()) {
    // Found missing only after a long run would waste the run.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(options.compare_with, ec)) {
      ctx.err << "vorpane-cli generate: the previous inventory " << visible_text(options.compare_with.string(), 300)
              << " is not a file; nothing was generated\n";
      return kExitRunFailed;
    }
    // This run's inventory replaces a file of its own name: one named for this minute (or a
    // later one) in the output folder would be gone before it is compared.
    std::filesystem::path previous = std::filesystem::absolute(options.compare_with).lexically_normal();
    auto named_for = time_in_file_name(previous.filename().string());
    LocalTime now = local_time(ctx.clock.now());
    auto minutes = [](const LocalTime& t) {
      return std::tuple(t.year, t.month, t.day, t.hour, t.minute);
    };
    bool same_extension =
        previous.extension() == std::filesystem::path(workbook_file_name(now, request.extension)).extension();
    if (named_for && same_extension && previous.parent_path() == request.output_dir &&
        minutes(*named_for) >= minutes(now)) {
      ctx.err << "vorpane-cli generate: the previous inventory " << visible_text(previous.string(), 300)
              << " has the name this run's inventory would replace; move it or wait a minute; nothing was "
                 "generated\n";
      return kExitRunFailed;
    }
  }

  RunLog log(RunLog::default_file(ctx.app_dir), ctx.clock);
  Session session = open_session(options.login, ctx, log);
  if (session.ends_with) return *session.ends_with;

  CliObserver observer(ctx);
  RunOutcome outcome = generate(*session.source, request, log, observer, ctx.clock);
  session.source->disconnect();
  if (!outcome.saved) {
    log.write(outcome.log_message);
    observer.clear_progress();
    ctx.err << visible_text(outcome.log_message) << "\n";
    if (!outcome.detail.empty() && outcome.log_message.find(outcome.detail) == std::string::npos)
      ctx.err << "vorpane-cli: " << visible_text(outcome.detail) << "\n";
    return kExitRunFailed;
  }
  ctx.out << outcome.file.string() << "\n" << std::flush;
  ctx.saved.emplace_back("the inventory", outcome.file);
  if (options.compare_with.empty()) return kExitSaved;

  CompareRequest compare;
  compare.old_file = options.compare_with;
  compare.new_file = outcome.file;
  compare.output_dir = request.output_dir;
  int status = run_compare(compare, ctx);
  if (status != kExitSaved)
    ctx.err << "vorpane-cli generate: the inventory is saved (" << visible_text(outcome.file.string(), 300)
            << "); only the change report failed\n";
  return status;
}

}  // namespace vorpane::cli
