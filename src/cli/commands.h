// cli/commands.h: the subcommands of vorpane-cli, one file each.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"
#include "run/login.h"

namespace vorpane::cli {

int generate_command(const std::vector<std::string>& args, Context& ctx);
int projects_command(const std::vector<std::string>& args, Context& ctx);
int make_demo_command(const std::vector<std::string>& args, Context& ctx);
int compare_command(const std::vector<std::string>& args, Context& ctx);
int history_command(const std::vector<std::string>& args, Context& ctx);

//! The change report of `request`, its lines on standard output and the report's path last;
//! a failure on standard error. Returns the exit status.
int run_compare(CompareRequest request, Context& ctx);

//! The password: --password-stdin's first line, else --password-file's (a file open to others
//! is a UsageError), else the first line of $CREDENTIALS_DIRECTORY/vorpane-password when it
//! exists, else VORPANE_PASSWORD, else a prompt without echo on a terminal, else empty.
std::string read_password(const LoginOptions& login, Context& ctx);

//! A logged-in session, or the exit status that ends the command (the reason already told).
struct Session {
  std::unique_ptr<DataSource> source;
  LoginResult result;
  std::optional<ExitStatus> ends_with;  //!< empty: logged in, the command carries on
};
Session open_session(const LoginOptions& login, Context& ctx, const RunLog& log);

}  // namespace vorpane::cli
