/*
 * Runs one command line from its arguments to an exit status. The first argument picks built-in
 * help, the version or an entry of the command table, whose handler gets the remaining arguments
 * and the shared Context. Failures thrown on the way become one message on the error stream and a
 * status. Only after that is standard output flushed and closed, since a late write failure can
 * still turn a success into a failure.
 */
#include "cli/cli.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <ostream>

#include "cli/command_table.h"
#include "cli/options.h"
#include "common/visible_text.h"
#include "run/run_log.h"

namespace vorpane::cli {

namespace {

int run_command(const std::vector<std::string>& args, Context& ctx) {
  if (args.empty()) {
    ctx.err << "vorpane-cli: missing command; see vorpane-cli --help\n";
    return kExitUsage;
  }
  const std::string& command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    if (command == "--help" || command == "-h" || command == "help") {
      if (command == "help" && !rest.empty()) {
        // The result may be null; it is not used until the count and null checks below have
        // passed.
        const CommandSpec* c = find_command(rest[0]);
        if (rest.size() > 1) {
          ctx.err << "vorpane-cli help: give one command: help COMMAND; see vorpane-cli --help\n";
          return kExitUsage;
        }
        if (!c) {
          ctx.err << "vorpane-cli help: unknown command \"" << visible_text(rest[0], kShownTextMax)
                  << "\"; see vorpane-cli --help\n";
          return kExitUsage;
        }
        ctx.out << command_help_text(*c);
        return kExitSaved;
      }
      ctx.out << help_text();
      return kExitSaved;
    }
    if (command == "--version") {
      ctx.out << "vorpane-cli " << VORPANE_VERSION << "\n";
      return kExitSaved;
    }
    if (const CommandSpec* c = find_command(command)) {
      // Help is looked for before the handler runs, so "generate --help" works without the
      // required options.
      if (asks_for_help(rest, *c)) {
        ctx.out << command_help_text(*c);
        return kExitSaved;
      }
      return c->handler(rest, ctx);
    }
    ctx.err << "vorpane-cli: unknown command \"" << visible_text(command, kShownTextMax) << "\"; see vorpane-cli --help\n";
    return kExitUsage;
  } catch (const UsageError& e) {
    ctx.err << "vorpane-cli " << visible_text(command, kShownTextMax) << ": " << visible_text(e.what()) << "; see vorpane-cli --help\n";
    return kExitUsage;
  } catch (const RunLogError& e) {
    ctx.err << "vorpane-cli: " << visible_text(e.what()) << "\n";
    return kExitRunFailed;
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so this handler has to stand before the general
    // one.
    ctx.err << "vorpane-cli " << visible_text(command, kShownTextMax) << ": out of memory\n";
    return kExitRunFailed;
  } catch (const std::exception& e) {
    // Whatever escaped the steps that log their failures is still a failure, never an abort.
    ctx.err << "vorpane-cli " << visible_text(command, kShownTextMax) << ": " << visible_text(e.what(), kShownTextMax)
            << "\n";
    return kExitRunFailed;
  }
}

// As coreutils' close_stdout: output that did not go out is a failure, or a script that reads
// it works on nothing. A reader that stopped reading (head -n 1) has had what it wanted.
int with_output_checked(int status, Context& ctx) {
  ctx.out.flush();
  int error = 0;
  if (ctx.close_out) error = ctx.close_out();
  else if (!ctx.out) error = EIO;
  if (error == 0 || error == EPIPE) return status;
  // Read strerror's text into a string at once, as later calls may overwrite its buffer.
  std::string message = "vorpane-cli: write error: " + std::string(std::strerror(error));
  for (const auto& [what, file] : ctx.saved)
    message += "; " + what + " is saved (" + visible_text(file.string(), kShownTextMax) + ")";
  ctx.err << message << "\n" << std::flush;
  // A command that had already failed keeps its own, more specific status; only success is
  // changed.
  return status == kExitSaved ? kExitRunFailed : status;
}

}  // namespace

int run(const std::vector<std::string>& args, Context& ctx) {
  return with_output_checked(run_command(args, ctx), ctx);
}

}  // namespace vorpane::cli
