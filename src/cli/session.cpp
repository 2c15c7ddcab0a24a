#include <istream>
#include <ostream>

#include "cli/commands.h"

namespace vorpane::cli {

std::string read_password(const LoginOptions& login, Context& ctx) {
  if (login.password_stdin) {
    std::string line;
    std::getline(ctx.in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  if (auto env = ctx.env("VORPANE_PASSWORD")) return *env;
  if (ctx.stdin_is_terminal && ctx.read_secret) return ctx.read_secret();
  return "";
}

Session open_session(const LoginOptions& login, Context& ctx, const RunLog& log) {
  Session s;
  SourceOptions options;
  options.app_dir = ctx.app_dir;
  options.ca_file = login.ca_file.empty() ? ctx.env("VORPANE_CA_FILE").value_or("") : login.ca_file;
  options.connections = login.connections;
  s.source = make_data_source(login.server, options);
  std::string password = read_password(login, ctx);
  s.result = vorpane::login(*s.source, login.user, password, log);
  switch (s.result.status) {
    case LoginResult::Status::ok:
      break;
    case LoginResult::Status::incorrect_login:
    case LoginResult::Status::incorrect_server:
      ctx.err << s.result.message << "\n";
      s.exit_status = kExitLoginRefused;
      break;
    case LoginResult::Status::failure:
      log.write(s.result.log_message);
      ctx.err << s.result.log_message << "\n";
      s.exit_status = kExitRunFailed;
      break;
  }
  return s;
}

}  // namespace vorpane::cli
