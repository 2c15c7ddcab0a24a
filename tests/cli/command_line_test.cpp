// vorpane-cli in-process: each command's help, and standard output that fails.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/cli.h"
#include "cli/command_table.h"
#include "support/cli_install.h"

namespace vorpane::cli {
namespace {

namespace fs = std::filesystem;

// The tool in a folder of its own, with a repository.
class Tool : public test::CliInstall {
 public:
  // The base class is complete when this body runs, so dir() can be used and the repository is in
  // place before the first run.
  Tool() { test::make_repository(repository()); }
  fs::path repository() const { return dir() / "server.sqlite"; }
  fs::path sheets() const { return out_dir(); }
  // The password goes in through the environment, so the argument lists of the tests carry only a
  // server and a user. A test that reads r.out leaves out_fd at -1; one that wants standard output
  // to fail hands in a descriptor.
  test::CliResult run(const std::vector<std::string>& args, int out_fd = -1) {
    return run_with(args, {{"VORPANE_PASSWORD", "secret"}}, "", out_fd);
  }
};

// Lists one level of `dir`, in the unspecified order of directory_iterator, so only the number of
// files, or a single file, can be relied on. A folder that does not exist throws, so the output
// folder has to be there even when a command saves nothing.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  return files;
}

TEST(StandardOutput, AWriteErrorFailsTheCommandAndAClosedPipeDoesNot) {
  // As in vorpane-cli's own process: a closed pipe is EPIPE, not a signal.
  signal(SIGPIPE, SIG_IGN);
  enum class Sink { full_device, closed_pipe };
  struct Case {
    const char* name;
    bool generate;
    Sink sink;
    int status;
    const char* err;  // the whole of standard error; for a saved inventory, up to the path
  };
  const Case cases[] = {
      {"projects to a full device", false, Sink::full_device, 1,
       "vorpane-cli: write error: No space left on device\n"},
      {"generate to a full device", true, Sink::full_device, 1,
       "vorpane-cli: write error: No space left on device; the inventory is saved ("},
      {"projects to a closed pipe", false, Sink::closed_pipe, 0, ""},
      {"generate to a closed pipe", true, Sink::closed_pipe, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tool tool;
    int fd = -1;
    if (c.sink == Sink::full_device) {
      // Opening /dev/full succeeds, but each write to it fails with ENOSPC, whose text is the one
      // the cases expect.
      fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
      int ends[2];
      // The read end is closed before the run, so the first write finds no reader and gets EPIPE
      // at once, with no race against a reader that goes away later.
      ASSERT_EQ(::pipe(ends), 0);
      ::close(ends[0]);
      fd = ends[1];
    }
    ASSERT_GE(fd, 0);
    std::vector<std::string> args = {"projects", "--server", tool.repository().string(), "--user", "admin"};
    if (c.generate) {
      args[0] = "generate";
      args.insert(args.end(), {"--project", "Zeta Project", "--kinds", "facts"});
    }
    test::CliResult r = tool.run(args, fd);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<fs::path> saved = files_in(tool.sheets());
    // generate has to leave its file behind even when standard output fails, so one file is
    // expected in both of its cases; projects saves nothing.
    EXPECT_EQ(saved.size(), c.generate ? 1u : 0u);
    // saved[0] is read only when there is exactly one file. With another count the whole message
    // is compared with the prefix, and no element is touched that is not there.
    if (c.generate && c.status != 0 && saved.size() == 1) {
      EXPECT_EQ(r.err, c.err + saved[0].string() + ")\n");
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// "--help" where an option may stand, but not as an option's value.
TEST(CommandHelp, EveryCommandOfTheTableHasItsOwnHelp) {
  Tool tool;
  for (const CommandSpec& c : commands()) {
    const std::string name(c.name);
    SCOPED_TRACE(name);
    const std::string help = command_help_text(c);
    std::vector<std::vector<std::string>> asks = {{name, "--help"}, {name, "-h"}, {"help", name}};
    if (!c.options.empty()) {
      const OptionSpec& last = c.options.back();
      std::vector<std::string> later = {name, "--" + std::string(last.name)};
      // An option that takes a value must get one here, or the --help after it would be read as
      // that value. The other options are left out, even required ones, so help has to win over
      // that check.
      if (!last.value.empty()) later.push_back("1");
      later.push_back("--help");
      asks.push_back(later);
    }
    for (const auto& args : asks) {
      test::CliResult r = tool.run(args);
      EXPECT_EQ(r.status, kExitSaved) << args[0] << " " << args[1];
      EXPECT_EQ(r.out, help);
      EXPECT_EQ(r.err, "");
    }
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(line.size(), 96u) << line;
    // rfind from position 0 can match only at the start, so this is a prefix test. It compares at
    // most twenty characters of the description, so a line break further on does no harm.
    EXPECT_EQ(help.rfind("vorpane-cli " + name + ": " + std::string(c.about.substr(0, 20)), 0), 0u) << help;
    for (const OptionSpec& o : c.options) {
      const std::string usage = "--" + std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
      // A long one stands on a line of its own, its description below it.
      EXPECT_TRUE(help.find("\n  " + usage + " ") != std::string::npos ||
                  help.find("\n  " + usage + "\n") != std::string::npos)
          << usage;
      // The description's first words, before any line break.
      std::string about(o.about.substr(0, o.about.find(' ', 30)));
      // The cut falls at the first space from index 30 on, or at the end of a shorter text. An
      // empty description would be found in any help text, so it is ruled out first.
      EXPECT_FALSE(about.empty()) << usage;
      EXPECT_NE(help.find(about), std::string::npos) << about;
    }
    std::string exits = help.substr(help.find("\nExit status:\n"));
    for (const ExitStatusSpec& e : exit_statuses()) {
      bool listed = std::find(c.exits.begin(), c.exits.end(), e.status) != c.exits.end();
      std::string shown = "\n  " + std::to_string(e.status) + "  " + std::string(e.meaning) + "\n";
      EXPECT_EQ(exits.find(shown) != std::string::npos, listed) << shown;
    }
  }
  // A value that reads "--help" is a value: this is a run, and its project does not exist.
  test::CliResult r = tool.run({"generate", "--server", tool.repository().string(), "--user", "admin", "--project",
                       "--help", "--kinds", "facts"});
  EXPECT_EQ(r.status, kExitRunFailed) << r.out;
  EXPECT_NE(r.err.find("no project named \"--help\""), std::string::npos) << r.err;
  const std::pair<std::vector<std::string>, std::string> bad_uses[] = {
      {{"help", "nope"}, "vorpane-cli help: unknown command \"nope\"; see vorpane-cli --help\n"},
      {{"help", "generate", "compare"},
       "vorpane-cli help: give one command: help COMMAND; see vorpane-cli --help\n"},
  };
  for (const auto& [bad, message] : bad_uses) {
    test::CliResult b = tool.run(bad);
    EXPECT_EQ(b.status, kExitUsage);
    EXPECT_EQ(b.err, message);
  }
}

// The manual page's section of a heading ("# GENERATE OPTIONS"): up to the next heading.
std::string manual_section(const std::string& page, const std::string& heading) {
  // The heading needs a newline before it, so one on the page's very first line is not found. The
  // next search starts at at + 1 to pass over this heading, and a "## " line does not match it, so
  // subsections stay in the section.
  std::size_t at = page.find("\n# " + heading + "\n");
  if (at == std::string::npos) return {};
  std::size_t end = page.find("\n# ", at + 1);
  return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(CommandHelp, TheManualPageTellsEveryCommandsOptions) {
  std::ifstream in(fs::path(VORPANE_SOURCE_DIR) / ".." / "doc" / "vorpane-cli.1.scd");
  std::stringstream text;
  text << in.rdbuf();
  const std::string page = text.str();
  ASSERT_FALSE(page.empty());
  EXPECT_NE(manual_section(page, "COMMANDS").find("*help* _COMMAND_"), std::string::npos);
  const std::string login = manual_section(page, "LOGIN OPTIONS");
  for (const CommandSpec& c : commands()) {
    std::string heading(c.name);
    for (char& ch : heading) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string own = manual_section(page, heading + " OPTIONS");
    EXPECT_NE(page.find("*vorpane-cli " + std::string(c.name) + "*"), std::string::npos) << c.name;
    for (const OptionSpec& o : c.options) {
      const std::string shown = "*--" + std::string(o.name) + "*";
      EXPECT_TRUE(own.find(shown) != std::string::npos || login.find(shown) != std::string::npos)
          << c.name << " " << shown;
    }
  }
}

}  // namespace
}  // namespace vorpane::cli
