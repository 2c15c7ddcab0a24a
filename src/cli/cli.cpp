#include "cli/cli.h"

#include <new>
#include <ostream>

#include "cli/command_table.h"
#include "cli/options.h"
#include "common/visible_text.h"
#include "run/run_log.h"

namespace vorpane::cli {

int run(const std::vector<std::string>& args, Context& ctx) {
  if (args.empty()) {
    ctx.err << "vorpane-cli: missing command; see vorpane-cli --help\n";
    return kExitUsage;
  }
  const std::string& command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    if (command == "--help" || command == "-h" || command == "help") {
      ctx.out << help_text();
      return kExitSaved;
    }
    if (command == "--version") {
      ctx.out << "vorpane-cli " << VORPANE_VERSION << "\n";
      return kExitSaved;
    }
    if (const CommandSpec* c = find_command(command)) return c->handler(rest, ctx);
    ctx.err << "vorpane-cli: unknown command \"" << visible_text(command, kShownTextMax) << "\"; see vorpane-cli --help\n";
    return kExitUsage;
  } catch (const UsageError& e) {
    ctx.err << "vorpane-cli " << visible_text(command, kShownTextMax) << ": " << visible_text(e.what()) << "; see vorpane-cli --help\n";
    return kExitUsage;
  } catch (const RunLogError& e) {
    ctx.err << "vorpane-cli: " << visible_text(e.what()) << "\n";
    return kExitRunFailed;
  } catch (const std::bad_alloc&) {
    ctx.err << "vorpane-cli " << visible_text(command, kShownTextMax) << ": out of memory\n";
    return kExitRunFailed;
  } catch (const std::exception& e) {
    // Whatever escaped the steps that log their failures is still a failure, never an abort.
    ctx.err << "vorpane-cli " << visible_text(command, kShownTextMax) << ": " << visible_text(e.what(), kShownTextMax)
            << "\n";
    return kExitRunFailed;
  }
}

}  // namespace vorpane::cli
