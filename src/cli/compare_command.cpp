/*
 * Makes a change report from two inventories; generate calls the same function after its own save,
 * so both commands share its messages and exit statuses.
 */
#include <ostream>

#include "cli/commands.h"
#include "common/visible_text.h"

namespace vorpane::cli {

int run_compare(CompareRequest request, Context& ctx) {
  if (request.output_dir.empty()) request.output_dir = ctx.app_dir / "VorpaneSheets";
  // Resolved by text alone, links not followed: run in /a, "../b" becomes /b.
  request.output_dir = std::filesystem::absolute(request.output_dir).lexically_normal();
  CompareOutcome outcome = compare_inventories(request, ctx.clock);
  // Told before the outcome is checked, so a failed compare shows its warnings too.
  for (const std::string& w : outcome.warnings) ctx.err << "vorpane-cli compare: warning: " << w << "\n";
  if (!outcome.saved) {
    ctx.err << "vorpane-cli compare: " << visible_text(outcome.failure) << "\n";
    return kExitRunFailed;
  }
  for (const std::string& line : outcome.lines) ctx.out << line << "\n";
  ctx.out << outcome.file.string() << "\n" << std::flush;
  ctx.saved.emplace_back("the change report", outcome.file);
  return kExitSaved;
}

int compare_command(const std::vector<std::string>& args, Context& ctx) {
  return run_compare(parse_compare(args), ctx);
}

}  // namespace vorpane::cli
