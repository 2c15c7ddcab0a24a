#include <sodium.h>

#include <charconv>
#include <istream>
#include <mutex>
#include <ostream>

#include "cli/commands.h"
#include "common/utf8.h"
#include "common/visible_text.h"

namespace vorpane::cli {
namespace {

constexpr std::int64_t kLongestTimeoutMs = 24 * 60 * 60 * 1000;

// A timeout from the environment; `fallback` when the variable is not set. Zero is refused:
// libcurl takes it as no timeout at all.
std::chrono::milliseconds timeout_from_env(Context& ctx, const char* name, std::chrono::milliseconds fallback) {
  std::optional<std::string> text = ctx.env(name);
  if (!text) return fallback;
  std::int64_t ms = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
  if (ec != std::errc() || end != text->data() + text->size() || ms < 1 || ms > kLongestTimeoutMs)
    throw UsageError(std::string(name) + " takes a whole number of milliseconds from 1 to " +
                     std::to_string(kLongestTimeoutMs) + ", not \"" + *text + "\"");
  return std::chrono::milliseconds(ms);
}

}  // namespace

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
  options.connect_timeout = timeout_from_env(ctx, "VORPANE_CONNECT_TIMEOUT_MS", options.connect_timeout);
  options.request_timeout = timeout_from_env(ctx, "VORPANE_REQUEST_TIMEOUT_MS", options.request_timeout);
  options.app_dir = ctx.app_dir;
  options.ca_file = login.ca_file.empty() ? ctx.env("VORPANE_CA_FILE").value_or("") : login.ca_file;
  options.connections = login.connections;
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
