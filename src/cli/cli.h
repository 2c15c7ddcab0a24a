// cli/cli.h: vorpane-cli, callable in-process.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/date_time.h"

namespace vorpane::cli {

//! The exit statuses, one table for the whole CLI.
enum ExitStatus : int {
  kExitSaved = 0,         //!< done (for generate: the workbook is saved)
  kExitRunFailed = 1,     //!< the run failed; its log line is on standard error
  kExitUsage = 2,         //!< bad usage
  kExitLoginRefused = 3,  //!< the login was refused
};

//! Everything the CLI takes from its process, so tests can run it in-process.
struct Context {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  std::function<std::optional<std::string>(const std::string&)> env;
  bool stdin_is_terminal = false;
  bool stderr_is_terminal = false;
  std::filesystem::path app_dir;
  const Clock& clock;
  //! Reads a password from the terminal without echo (prompt on standard error).
  std::function<std::string()> read_secret;
  //! Writes out and closes standard output: the errno of its first failed write or close, 0
  //! when everything went out. Empty: `out`'s own state is all there is to know.
  std::function<int()> close_out = {};

  //! What the command saved (what it is, its path), for a message that standard output
  //! failed: the file is there even though its path line is lost.
  std::vector<std::pair<std::string, std::filesystem::path>> saved = {};
};

int run(const std::vector<std::string>& args, Context& ctx);

}  // namespace vorpane::cli
