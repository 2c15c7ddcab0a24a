// cli/options.h: the command line, first as typed, then checked into what the commands run.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_table.h"
#include "compare/change_report.h"
#include "demo/demo_builder.h"
#include "run/generation_run.h"

namespace vorpane::cli {

//! Bad usage; what() says what is wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

//! Options as typed: --name value pairs and bare switches.
struct RawOptions {
  std::map<std::string, std::string> values;
  std::vector<std::string> switches;
  bool has(const std::string& name) const;
  std::optional<std::string> value(const std::string& name) const;
};

//! Splits `args` by the options of `command`; unknown or repeated options, missing values and
//! missing required options are UsageErrors.
RawOptions parse_raw(const std::vector<std::string>& args, const CommandSpec& command);

struct LoginOptions {
  std::string server;
  std::string user;
  LoginMode login_mode = LoginMode::standard;
  bool password_stdin = false;
  std::filesystem::path password_file;  //!< --password-file, or empty
  std::string ca_file;
  std::string proxy;  //!< --proxy, or empty for the environment's
  int connections = 4;
  int threads = 0;  //!< generate's --threads; 0: the default
};

struct GenerateOptions {
  LoginOptions login;
  RunRequest request;  //!< server_name and project set; output_dir empty for the default
  bool all_projects = false;  //!< every project the user may open; `request.project` empty
  std::filesystem::path compare_with;  //!< --compare-with: the previous inventory or a folder of them, or empty
  bool any_project = false;            //!< --any-project, for the compare
};

//! compare OLD NEW: the request with its output folder empty for the default.
CompareRequest parse_compare(const std::vector<std::string>& args);

//! history FOLDER: what to read and what to write.
struct HistoryOptions {
  std::filesystem::path folder;
  std::filesystem::path output_dir;  //!< empty for the default
  ReportFormat format = ReportFormat::xlsx;
  std::string id;  //!< --id: that object's life instead of the history's workbook
};
HistoryOptions parse_history(const std::vector<std::string>& args);

GenerateOptions parse_generate(const std::vector<std::string>& args);
LoginOptions parse_projects(const std::vector<std::string>& args);
DemoOptions parse_make_demo(const std::vector<std::string>& args);

//! The kinds of a --kinds value: "all" or a comma-separated list of kind names.
std::bitset<kKindCount> parse_kinds(const std::string& value);

}  // namespace vorpane::cli
