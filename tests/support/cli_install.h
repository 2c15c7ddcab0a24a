// tests/support/cli_install.h: vorpane-cli run in-process against a folder of its own.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/output.h"
#include "support/fixed_clock.h"
#include "support/fixture.h"

namespace vorpane::test {

struct CliResult {
  int status = -1;
  std::string out, err, log;
};

//! An installation of the tool: its own folder with a log file, so log lines are kept.
class CliInstall {
 public:
  CliInstall() {
    std::filesystem::create_directories(dir_.path() / "Log");
    std::ofstream(dir_.path() / "Log" / "VorpaneLog.log").flush();
    std::filesystem::create_directories(out_dir());
  }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path out_dir() const { return dir_.path() / "VorpaneSheets"; }

  //! `env`: more environment variables than the password.
  CliResult run(const std::vector<std::string>& args, const std::string& password,
                const std::map<std::string, std::string>& env = {}) {
    std::map<std::string, std::string> all = env;
    all["VORPANE_PASSWORD"] = password;
    return run_with(args, all, "");
  }

  //! `env`: the whole environment; `input`: what standard input holds; `out_fd`: a file
  //! descriptor that is standard output (closed afterwards), else it is `CliResult::out`.
  CliResult run_with(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& input,
                     int out_fd = -1) {
    std::ostringstream out, err;
    std::istringstream in(input);
    cli::DescriptorOutput descriptor(out_fd);
    std::ostream fd_out(&descriptor);
    FixedClock clock(Timestamp{std::chrono::seconds{1766390400}});  // 2025-12-22
    cli::Context ctx{out_fd < 0 ? static_cast<std::ostream&>(out) : fd_out,
                     err,
                     in,
                     [&](const std::string& name) -> std::optional<std::string> {
                       if (auto it = env.find(name); it != env.end()) return it->second;
                       return std::nullopt;
                     },
                     false,
                     false,
                     dir_.path(),
                     clock,
                     nullptr};
    if (out_fd >= 0) ctx.close_out = [&] { return descriptor.close(); };
    CliResult r;
    r.status = cli::run(args, ctx);
    r.out = out.str();
    r.err = err.str();
    std::ifstream log(dir_.path() / "Log" / "VorpaneLog.log");
    std::stringstream text;
    text << log.rdbuf();
    r.log = text.str();
    return r;
  }

  //! The files in the workbook folder (none after a failed run).
  std::vector<std::filesystem::path> workbooks() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(out_dir(), ec))
      files.push_back(e.path());
    return files;
  }

 private:
  TempDir dir_;
};

}  // namespace vorpane::test
