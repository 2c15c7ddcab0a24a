#include "cli/cli.h"

#include <ostream>

#include "run/run_log.h"
#include "cli/commands.h"
#include "common/visible_text.h"

namespace vorpane::cli {
namespace {

constexpr const char* kHelp = R"(vorpane-cli: lists a project's metadata objects in a workbook.

Usage:
  vorpane-cli generate --server NAME --user LOGIN --project NAME
                       [--kinds all | KIND[,KIND...]]        default: all
                       [--full | --created | --modified]     default: --full
                       [--from YYYY-MM-DD --to YYYY-MM-DD | --on YYYY-MM-DD]
                       [--out DIR]                           default: <app dir>/VorpaneSheets
                       [--password-stdin] [--ca-file FILE] [--connections N]
  vorpane-cli projects --server NAME --user LOGIN [--password-stdin] [--ca-file FILE]
  vorpane-cli make-demo --out FILE [--objects N] [--projects N] [--seed N] [--user LOGIN]
  vorpane-cli --help | --version

Server names: an http:// or https:// address is a REST server (https://host/Library); the
name of an existing file is a repository file; any other NAME is
<app dir>/repositories/NAME.sqlite (the demo server is "demo").

KIND: tables, attributes, facts, hierarchies, partition-mappings, transformations, templates,
reports, metrics, filters, prompts, custom-groups, consolidations, drill-maps, autostyles,
searches. --created and --modified need --on, or --from and --to (both days included).

The password never goes on the command line: it is the first line of standard input with
--password-stdin, else the environment variable VORPANE_PASSWORD, else asked for without echo
when standard input is a terminal, else empty. make-demo's login takes VORPANE_PASSWORD too.

A REST server is given VORPANE_CONNECT_TIMEOUT_MS (default 15000) to accept the connection and
VORPANE_REQUEST_TIMEOUT_MS (default 120000) for each whole request, in milliseconds.
--ca-file (or VORPANE_CA_FILE) adds certificate authorities for https.

generate prints the status lines, then the saved workbook's full path as the last line. Log
lines go to <app dir>/Log/VorpaneLog.log when that file exists.

Exit status:
  0  saved (or done)
  1  the run failed (its log line is also on standard error)
  2  bad usage
  3  the login was refused (the reason is on standard error)
)";

}  // namespace

int run(const std::vector<std::string>& args, Context& ctx) {
  if (args.empty()) {
    ctx.err << "vorpane-cli: missing command; see vorpane-cli --help\n";
    return kExitUsage;
  }
  const std::string& command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    if (command == "--help" || command == "-h" || command == "help") {
      ctx.out << kHelp;
      return kExitSaved;
    }
    if (command == "--version") {
      ctx.out << "vorpane-cli " << VORPANE_VERSION << "\n";
      return kExitSaved;
    }
    if (command == "generate") return generate_command(rest, ctx);
    if (command == "projects") return projects_command(rest, ctx);
    if (command == "make-demo") return make_demo_command(rest, ctx);
    ctx.err << "vorpane-cli: unknown command \"" << visible_text(command, kShownTextMax) << "\"; see vorpane-cli --help\n";
    return kExitUsage;
  } catch (const UsageError& e) {
    ctx.err << "vorpane-cli " << visible_text(command, kShownTextMax) << ": " << visible_text(e.what()) << "; see vorpane-cli --help\n";
    return kExitUsage;
  } catch (const RunLogError& e) {
    ctx.err << "vorpane-cli: " << visible_text(e.what()) << "\n";
    return kExitRunFailed;
  }
}

}  // namespace vorpane::cli
