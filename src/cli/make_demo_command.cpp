/*
 * Builds a demo repository from the command's options and prints its path, turning a failed build
 * into an error message and a run-failed exit code.
 */
#include <ostream>

#include "cli/commands.h"
#include "common/visible_text.h"

namespace vorpane::cli {

int make_demo_command(const std::vector<std::string>& args, Context& ctx) {
  // Stays outside the try, so a UsageError reaches the caller.
  DemoOptions options = parse_make_demo(args);
  options.password = ctx.env("VORPANE_PASSWORD").value_or("");
  try {
    build_demo_repository(options);
  } catch (const std::exception& e) {
    ctx.err << "vorpane-cli: cannot make the demo repository: " << visible_text(e.what()) << "\n";
    return kExitRunFailed;
  }
  ctx.out << options.out.string() << "\n" << std::flush;
  ctx.saved.emplace_back("the demo repository", options.out);
  return kExitSaved;
}

}  // namespace vorpane::cli
