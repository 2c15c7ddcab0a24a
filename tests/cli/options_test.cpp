/*
 * Checks how argument lists become option structs, and that the table of commands, its parser and
 * its help text agree. The first tests hand command lines to parse_generate, parse_projects and
 * parse_make_demo and read the fields back, or expect a UsageError. The later ones start from the
 * table that commands() returns: they build a command line from its entries for parse_raw and look
 * up the same entries in help_text(), so an option added to the table is covered without a new
 * test.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vorpane::cli {
namespace {

using namespace std::chrono;

// A command line that parses by itself, with `extra` after it. Since --project is already there, a
// test that adds another --project gets a duplicate, and a test of --all-projects has to build its
// own list.
std::vector<std::string> args(std::initializer_list<const char*> extra) {
  std::vector<std::string> a = {"--server", "demo", "--user", "Administrator", "--project", "P"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

TEST(GenerateOptions, MapDateChoicesToTheFilter) {
  struct Case {
    std::initializer_list<const char*> extra;
    bool all, one, created, modified;
    Day from, to;
  };
  const Day d1 = year{2024} / 1 / 2, d2 = year{2024} / 3 / 4;
  // --on sets both ends of the range to its day and one_date with them, while a range whose ends
  // are equal stays a range: --from=2024-03-04 --to=2024-03-04 gives the same two dates but
  // one_date false.
  const Case cases[] = {
      {{}, true, false, false, false, {}, {}},
      {{"--full"}, true, false, false, false, {}, {}},
      {{"--created", "--on", "2024-03-04"}, false, true, true, false, d2, d2},
      {{"--modified", "--from", "2024-01-02", "--to", "2024-03-04"}, false, false, false, true, d1, d2},
      {{"--modified", "--from=2024-03-04", "--to=2024-03-04"}, false, false, false, true, d2, d2},
      {{"--created", "--from", "1900-01-01", "--to", "9999-12-31"}, false, false, true, false,
       year{1900} / 1 / 1, year{9999} / 12 / 31},
  };
  for (const Case& c : cases) {
    GenerateOptions g = parse_generate(args(c.extra));
    const DateFilter& f = g.request.filter;
    EXPECT_EQ(f.all_objects, c.all);
    EXPECT_EQ(f.one_date, c.one);
    EXPECT_EQ(f.by_created, c.created);
    EXPECT_EQ(f.by_modified, c.modified);
    if (!c.all) {
      EXPECT_EQ(f.from, c.from);
      EXPECT_EQ(f.to, c.to);
    }
  }
}

TEST(GenerateOptions, ThreadsGoToTheRun) {
  EXPECT_EQ(parse_generate(args({})).request.threads, 0);  // the writer's default
  EXPECT_EQ(parse_generate(args({"--threads", "1"})).request.threads, 1);
  EXPECT_EQ(parse_generate(args({"--threads=8"})).request.threads, 8);
}

TEST(GenerateOptions, KindsAreIndependentOfDates) {
  // A kind named twice sets its bit once, so the three names here leave two bits set.
  GenerateOptions g = parse_generate(args({"--kinds", "searches,tables,searches", "--created", "--on", "2024-01-01"}));
  EXPECT_EQ(g.request.kinds, std::bitset<kKindCount>().set(0).set(15));
  EXPECT_FALSE(g.request.filter.all_objects);
  EXPECT_TRUE(parse_generate(args({"--kinds", "all", "--modified", "--on", "2024-01-01"})).request.kinds.all());
}

TEST(GenerateOptions, AllProjectsTakesThePlaceOfTheProject) {
  GenerateOptions g = parse_generate({"--server", "demo", "--user", "u", "--all-projects", "--kinds", "reports"});
  EXPECT_TRUE(g.all_projects);
  EXPECT_EQ(g.request.project, "");
  EXPECT_EQ(g.request.kinds, std::bitset<kKindCount>().set(7));
  EXPECT_FALSE(parse_generate(args({})).all_projects);
  // args() already names a project, so adding --all-projects is a conflict; the next line has
  // neither, which is refused as well.
  EXPECT_THROW(parse_generate(args({"--all-projects"})), UsageError);
  EXPECT_THROW(parse_generate({"--server", "demo", "--user", "u"}), UsageError);
}

TEST(GenerateOptions, FormatChoosesTheOutput) {
  // Extension and format are separate choices with separate defaults: xls for the one, xlsx for
  // the other. The value xls is refused as a format further down.
  EXPECT_EQ(parse_generate(args({})).request.extension, WorkbookExtension::xls);
  EXPECT_EQ(parse_generate(args({"--extension", "xls"})).request.extension, WorkbookExtension::xls);
  EXPECT_EQ(parse_generate(args({"--extension=xlsx"})).request.extension, WorkbookExtension::xlsx);
  EXPECT_EQ(parse_generate(args({})).request.format, OutputFormat::xlsx);
  EXPECT_EQ(parse_generate(args({"--format", "xlsx"})).request.format, OutputFormat::xlsx);
  EXPECT_EQ(parse_generate(args({"--format", "csv"})).request.format, OutputFormat::csv);
  EXPECT_EQ(parse_generate(args({"--format=json"})).request.format, OutputFormat::json);
}

TEST(GenerateOptions, LoginModePasswordFileAndProxyGoToTheLogin) {
  LoginOptions plain = parse_generate(args({})).login;
  EXPECT_EQ(plain.login_mode, LoginMode::standard);
  EXPECT_TRUE(plain.password_file.empty());
  EXPECT_EQ(plain.proxy, "");
  LoginOptions given = parse_generate(args({"--login-mode", "ldap", "--password-file", "pw",
                                            "--proxy", "http://proxy:3128"}))
                           .login;
  EXPECT_EQ(given.login_mode, LoginMode::ldap);
  EXPECT_EQ(given.password_file, "pw");
  EXPECT_EQ(given.proxy, "http://proxy:3128");
  EXPECT_EQ(parse_projects({"--server", "s", "--user", "u", "--login-mode=standard"}).login_mode,
            LoginMode::standard);
}

TEST(GenerateOptions, RejectsWhatCannotBeMeant) {
  // All rows but the last start from the valid line of args(), so what is added to it must be the
  // reason for the refusal; the last row lacks --user. Values are matched by case: Tables, CSV and
  // LDAP fail here, while the lower-case words pass in the tests above.
  const std::vector<std::vector<std::string>> bad = {
      args({"--created", "--modified", "--on", "2024-01-01"}),
      args({"--created", "--on", "2024-01-01", "--from", "2024-01-01"}),
      args({"--modified", "--from", "2024-01-01"}),
      args({"--kinds", ""}),
      args({"--kinds", "Tables"}),
      args({"--out", ""}),
      args({"--connections", "0"}),
      args({"--connections", "17"}),
      args({"--threads", "0"}),
      args({"--threads", "65"}),
      args({"--threads", "two"}),
      // Only the days a spreadsheet's date cell holds.
      args({"--created", "--on", "0000-01-01"}),
      args({"--modified", "--from", "1899-12-31", "--to", "2024-01-01"}),
      args({"--modified", "--from", "1900-01-01", "--to", "0999-01-01"}),
      args({"--project", "twice"}),
      args({"--format", "xls"}),
      args({"--format", "CSV"}),
      args({"--format", "csv", "--compare-with", "old.xls"}),
      args({"--extension", "XLSX"}),
      args({"--extension", ".xlsx"}),
      args({"--extension", "xlsx", "--format", "json"}),
      args({"stray"}),
      args({"--login-mode", "LDAP"}),
      args({"--login-mode", "16"}),
      args({"--password-file", ""}),
      args({"--password-file", "pw", "--password-stdin"}),
      args({"--proxy", ""}),
      {"--server", "demo", "--project", "P"},
  };
  for (const auto& a : bad) EXPECT_THROW(parse_generate(a), UsageError);
}

TEST(MakeDemoOptions, TakesSizesAndSeed) {
  DemoOptions d = parse_make_demo({"--out", "x.sqlite", "--objects", "1000000", "--projects", "4", "--seed", "9"});
  EXPECT_EQ(d.objects, 1000000);
  EXPECT_EQ(d.projects, 4);
  EXPECT_EQ(d.seed, 9u);
  EXPECT_EQ(d.user, "Administrator");
  // Sizes alone are refused, because --out is required. Counts are plain digits: 1e6 is neither
  // cut to 1 nor read as a million.
  EXPECT_THROW(parse_make_demo({"--objects", "10"}), UsageError);
  EXPECT_THROW(parse_make_demo({"--out", "x", "--objects", "1e6"}), UsageError);
}

// Arguments that give every option of `c` a value it parses; those of `without` are left out.
std::vector<std::string> full_command_line(const CommandSpec& c, std::pair<std::size_t, std::size_t> without = {}) {
  std::vector<std::string> a;
  for (std::size_t i = 0; i < c.options.size(); ++i) {
    const OptionSpec& o = c.options[i];
    // `without` is a half-open range of option indexes: {2, 4} drops options 2 and 3, and the
    // default {0, 0} drops none.
    if (i >= without.first && i < without.second) continue;
    a.push_back("--" + std::string(o.name));
    if (!o.value.empty()) a.push_back("1");
  }
  return a;
}

TEST(CommandTable, TheParserTakesEachOptionAndNeedsEachRequiredOne) {
  for (const CommandSpec& c : commands()) {
    SCOPED_TRACE(std::string(c.name));
    // All options of the command stand on one line, even those that exclude each other, so
    // parse_raw must not refuse such pairs; that is left to functions such as parse_generate.
    RawOptions raw = parse_raw(full_command_line(c), c);
    for (const OptionSpec& o : c.options) EXPECT_TRUE(raw.has(std::string(o.name))) << o.name;
    for (auto group : option_groups(c)) {
      const OptionSpec& o = c.options[group.first];
      if (!o.required) continue;
      // Builds the message for a group of alternatives: one option gives "missing --a", two give
      // "missing --a or --b", three give "missing --a, --b or --c".
      std::string expected = "missing --" + std::string(o.name);
      for (std::size_t i = group.first + 1; i < group.second; ++i)
        expected += (i + 1 == group.second ? " or --" : ", --") + std::string(c.options[i].name);
      try {
        parse_raw(full_command_line(c, group), c);
        ADD_FAILURE() << "no " << expected.substr(8) << " was taken";
      } catch (const UsageError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
      // One of a required choice is enough.
      for (std::size_t i = group.first; group.second - group.first > 1 && i < group.second; ++i) {
        std::vector<std::string> a = full_command_line(c, group);
        a.push_back("--" + std::string(c.options[i].name));
        if (!c.options[i].value.empty()) a.push_back("1");
        EXPECT_NO_THROW(parse_raw(a, c)) << c.options[i].name;
      }
    }
    EXPECT_THROW(parse_raw({"--no-such-option"}, c), UsageError);
  }
}

TEST(CommandTable, TheHelpShowsEveryOptionAndExitStatus) {
  const std::string help = help_text();
  std::istringstream lines(help);
  std::string line, usage, exits;
  // Points at the string that collects the current section. The two headings switch it, a blank
  // line ends it, and lines outside both sections are dropped.
  std::string* section = nullptr;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 96u) << line;
    if (line == "Usage:") section = &usage;
    else if (line == "Exit status:") section = &exits;
    else if (line.empty()) section = nullptr;
    else if (section) *section += line + "\n";
  }
  for (const CommandSpec& c : commands()) {
    std::string own = usage.substr(usage.find("vorpane-cli " + std::string(c.name) + " "));
    // The text is cut where the next command's entry starts, seen by its two spaces of indent; the
    // last command keeps the rest. Without the cut, an option shown only for a later command would
    // count for this one.
    own = own.substr(0, own.find("  vorpane-cli ", 1));
    for (const OptionSpec& o : c.options) {
      std::string shown = "--" + std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
      EXPECT_NE(own.find(shown), std::string::npos) << c.name << ": " << shown;
      if (!o.note.empty()) {
        EXPECT_NE(own.find(std::string(o.note)), std::string::npos) << o.note;
      }
    }
  }
  for (const ExitStatusSpec& e : exit_statuses())
    EXPECT_NE(exits.find("  " + std::to_string(e.status) + "  " + std::string(e.meaning) + "\n"),
              std::string::npos)
        << e.meaning;
  for (const KindInfo& k : kKinds) EXPECT_NE(help.find(std::string(k.cli_name)), std::string::npos);
}

}  // namespace
}  // namespace vorpane::cli
