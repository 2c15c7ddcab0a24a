#include <sodium.h>

#include <istream>
#include <mutex>
#include <ostream>

#include "cli/commands.h"
#include "common/utf8.h"
#include "common/visible_text.h"
#include "run/source_options.h"

namespace vorpane::cli {

std::string read_password(const LoginOptions& login, Context& ctx) {
  if (login.password_stdin) {
    std::string line;
    // No line at all is not the empty password: that is an empty line.
    if (!std::getline(ctx.in, line)) throw UsageError("no password on standard input");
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
  try {
    options = source_options(ctx.env, ctx.app_dir, login.ca_file, login.connections);
    options.threads = login.threads;
  } catch (const SettingError& e) {
    throw UsageError(e.what());
  }
  // The backend's threads tell of waits while the run writes its status lines.
  options.notice = [&err = ctx.err, m = std::make_shared<std::mutex>()](const std::string& text) {
    std::lock_guard lock(*m);
    err << visible_text(text, kShownTextMax) << "\n" << std::flush;
  };
  if (!is_valid_utf8(login.user)) throw UsageError("--user is not UTF-8 text");
  s.source = make_data_source(login.server, options);
  std::string password = read_password(login, ctx);
  // The password is used once, here; no copy of it outlives the login.
  struct Wipe {
    std::string& text;
    ~Wipe() { sodium_memzero(text.data(), text.size()); }
  } wipe{password};
  if (!is_valid_utf8(password)) throw UsageError("the password is not UTF-8 text");
  s.result = vorpane::login(*s.source, login.user, password, log);
  switch (s.result.status) {
    case LoginResult::Status::ok:
      break;
    case LoginResult::Status::incorrect_login:
    case LoginResult::Status::incorrect_server:
      ctx.err << visible_text(s.result.message) << "\n";
      s.ends_with = kExitLoginRefused;
      break;
    case LoginResult::Status::failure:
      log.write(s.result.log_message);
      ctx.err << visible_text(s.result.log_message) << "\n";
      s.ends_with = kExitRunFailed;
      break;
  }
  return s;
}

}  // namespace vorpane::cli
