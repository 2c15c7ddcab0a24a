// cli/command_table.h: every command, option and exit status of vorpane-cli, written once. The
// parser reads the options from here and the help text is drawn from here.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli.h"

namespace vorpane::cli {

//! How an option sits in the help's usage line beside the option before it.
enum class Join {
  apart,        //!< its own brackets: [--a] [--b]
  alternative,  //!< in the same brackets as the one before, as a choice: [--a | --b]
  together,     //!< in the same brackets, given with the one before: [--a X --b Y]
};

struct OptionSpec {
  std::string_view name;   //!< without the leading "--"
  std::string_view value;  //!< what the value is called in the help ("NAME"); empty: a switch
  //! Shown without brackets; parsing fails without it. With options joined to it as
  //! alternatives, one of them must be given ("--project NAME | --all-projects").
  bool required = false;
  std::string_view note;   //!< after the usage, on the same line ("default: all")
  Join join = Join::apart;
  std::string_view about;  //!< what it does, in the command's own help

  constexpr OptionSpec must_be_given() const { return with(&OptionSpec::required, true); }
  constexpr OptionSpec noted(std::string_view text) const { return with(&OptionSpec::note, text); }
  constexpr OptionSpec joined(Join how) const { return with(&OptionSpec::join, how); }
  constexpr OptionSpec described(std::string_view text) const { return with(&OptionSpec::about, text); }

 private:
  template <typename T>
  constexpr OptionSpec with(T OptionSpec::*field, T v) const {
    OptionSpec o = *this;
    o.*field = v;
    return o;
  }
};

//! --`name` VALUE, or a switch when `value` is empty.
constexpr OptionSpec option(std::string_view name, std::string_view value = {}) {
  OptionSpec o;
  o.name = name;
  o.value = value;
  return o;
}

struct CommandSpec {
  std::string_view name;
  std::vector<OptionSpec> options;
  int (*handler)(const std::vector<std::string>& args, Context& ctx);
  std::string_view operands = {};  //!< what comes before the options in the usage ("OLD NEW")
  std::string_view about = {};     //!< what it does, the first line of its own help
  std::vector<ExitStatus> exits = {kExitSaved, kExitRunFailed, kExitUsage, kExitLoginRefused};
};

//! The options of `c` in groups: an option and those joined to it, as [begin, end) positions.
std::vector<std::pair<std::size_t, std::size_t>> option_groups(const CommandSpec& c);

//! The commands in the order the help lists them.
const std::vector<CommandSpec>& commands();
//! The command called `name`, or nullptr.
const CommandSpec* find_command(std::string_view name);

struct ExitStatusSpec {
  ExitStatus status;
  std::string_view meaning;
};
//! The exit statuses in the order the help lists them.
const std::vector<ExitStatusSpec>& exit_statuses();

//! vorpane-cli --help.
std::string help_text();
//! vorpane-cli COMMAND --help: its usage, options and exit statuses.
std::string command_help_text(const CommandSpec& command);
//! True when `args` (the words after the command) ask for the command's help: --help or -h
//! where an option may stand, not as another option's value.
bool asks_for_help(const std::vector<std::string>& args, const CommandSpec& command);

}  // namespace vorpane::cli
