/*
 * Logs in to a server and prints the names of its projects, then disconnects.
 */
#include <ostream>

#include "cli/commands.h"
#include "common/visible_text.h"

namespace vorpane::cli {

int projects_command(const std::vector<std::string>& args, Context& ctx) {
  LoginOptions login = parse_projects(args);
  RunLog log(RunLog::default_file(ctx.app_dir), ctx.clock);
  Session session = open_session(login, ctx, log);
  // Set when the login was refused or failed; open_session has already printed the reason, so only
  // the exit code is left.
  if (session.ends_with) return *session.ends_with;
  // One project a line, whatever the server calls it.
  for (const std::string& name : session.result.projects) ctx.out << visible_text(name) << "\n";
  ctx.out << std::flush;
  session.source->disconnect();
  return kExitSaved;
}

}  // namespace vorpane::cli
