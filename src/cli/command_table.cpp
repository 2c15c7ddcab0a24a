#include "cli/command_table.h"

#include <algorithm>

#include "cli/commands.h"
#include "common/kinds.h"

namespace vorpane::cli {
namespace {

// The login options, shared by the commands that log in.
constexpr OptionSpec kServer = option("server", "NAME").must_be_given();
constexpr OptionSpec kUser = option("user", "LOGIN").must_be_given();
constexpr OptionSpec kPasswordStdin = option("password-stdin");
constexpr OptionSpec kCaFile = option("ca-file", "FILE");
constexpr OptionSpec kConnections = option("connections", "N");
// Worker threads, for the commands that have work to share out.
constexpr OptionSpec kThreads = option("threads", "N").noted("default: the cores, at most 8");

// The help is wrapped to this width; a note starts this many columns after the usage indent.
constexpr std::size_t kWidth = 96;
constexpr std::size_t kNoteColumn = 38;

std::string usage_of(const OptionSpec& o) {
  std::string text = "--" + std::string(o.name);
  if (!o.value.empty()) text += " " + std::string(o.value);
  return text;
}

// A command's usage: its required options after the name, then each bracketed group; a group
// with a note gets a line of its own, the others fill lines up to kWidth.
void append_usage(const CommandSpec& c, std::string& out) {
  const std::string indent = "  vorpane-cli " + std::string(c.name) + " ";
  const std::string continuation(indent.size(), ' ');
  std::string line = indent;
  auto flush = [&] {
    if (line.size() > indent.size()) out += line + "\n";
    line = continuation;
  };
  auto add = [&](const std::string& text) {
    if (line.size() > indent.size() && line.size() + 1 + text.size() > kWidth) flush();
    if (line.size() > indent.size() && line.back() != ' ') line += " ";
    line += text;
  };
  if (!c.operands.empty()) add(std::string(c.operands));
  for (const OptionSpec& o : c.options)
    if (o.required) add(usage_of(o));
  for (std::size_t i = 0; i < c.options.size();) {
    if (c.options[i].required) {
      ++i;
      continue;
    }
    std::string group = "[" + usage_of(c.options[i]);
    std::string_view note = c.options[i].note;
    for (++i; i < c.options.size() && c.options[i].join != Join::apart; ++i) {
      group += c.options[i].join == Join::alternative ? " | " : " ";
      group += usage_of(c.options[i]);
      if (note.empty()) note = c.options[i].note;
    }
    group += "]";
    if (note.empty()) {
      add(group);
      continue;
    }
    flush();
    line += group;
    line.append(std::max<std::size_t>(indent.size() + kNoteColumn, line.size() + 2) - line.size(), ' ');
    line += note;
    flush();
  }
  flush();
}

// `text` as lines of at most kWidth columns, broken at spaces.
std::string wrapped(const std::string& text) {
  std::string out, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  return out + line + "\n";
}

}  // namespace

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {"generate",
       {
           kServer,
           kUser,
           option("project", "NAME").must_be_given(),
           option("kinds", "all | KIND[,KIND...]").noted("default: all"),
           option("full").noted("default: --full"),
           option("created").joined(Join::alternative),
           option("modified").joined(Join::alternative),
           option("from", "YYYY-MM-DD"),
           option("to", "YYYY-MM-DD").joined(Join::together),
           option("on", "YYYY-MM-DD").joined(Join::alternative),
           option("out", "DIR").noted("default: <app dir>/VorpaneSheets"),
           option("format", "xlsx | csv | json").noted("default: xlsx"),
           option("compare-with", "PREVIOUS").noted("then the change report"),
           option("dependencies").noted("what uses what; the unused"),
           kThreads,
           kPasswordStdin,
           kCaFile,
           kConnections,
       },
       generate_command},
      {"compare",
       {
           option("out", "DIR").noted("default: <app dir>/VorpaneSheets"),
           option("format", "xlsx | csv | json").noted("default: xlsx"),
           option("kinds", "all | KIND[,KIND...]").noted("default: all"),
           kThreads,
       },
       compare_command, "OLD NEW"},
      {"projects", {kServer, kUser, kPasswordStdin, kCaFile, kConnections}, projects_command},
      {"make-demo",
       {
           option("out", "FILE").must_be_given(),
           option("objects", "N"),
           option("projects", "N"),
           option("seed", "N"),
           option("user", "LOGIN"),
       },
       make_demo_command},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

const std::vector<ExitStatusSpec>& exit_statuses() {
  static const std::vector<ExitStatusSpec> table = {
      {kExitSaved, "saved (or done)"},
      {kExitRunFailed, "the run failed (its log line is also on standard error)"},
      {kExitUsage, "bad usage"},
      {kExitLoginRefused, "the login was refused (the reason is on standard error)"},
  };
  return table;
}

std::string help_text() {
  std::string out = "vorpane-cli: lists a project's metadata objects in a workbook.\n\nUsage:\n";
  for (const CommandSpec& c : commands()) append_usage(c, out);
  out += "  vorpane-cli --help | --version\n";
  out += R"(
Server names: an http:// or https:// address is a REST server (https://host/Library); the
name of an existing file is a repository file; any other NAME is
<app dir>/repositories/NAME.sqlite, else the package's share/vorpane/repositories/NAME.sqlite
(the demo server is "demo"). <app dir> is the executable's folder when Log/ or VorpaneSheets/
is beside it, else $XDG_DATA_HOME/vorpane (~/.local/share/vorpane), made on the first start.

)";
  std::string kinds = "KIND:";
  for (const KindInfo& k : kKinds) kinds += " " + std::string(k.cli_name) + ",";
  kinds.back() = '.';
  out += wrapped(kinds + " --created and --modified need --on, or --from and --to (both days included).");
  out += R"(
The password never goes on the command line: it is the first line of standard input with
--password-stdin, else the environment variable VORPANE_PASSWORD, else asked for without echo
when standard input is a terminal, else empty. make-demo's login takes VORPANE_PASSWORD too.

A REST server is given VORPANE_CONNECT_TIMEOUT_MS (default 15000) to accept the connection and
VORPANE_REQUEST_TIMEOUT_MS (default 120000) for each whole request, in milliseconds.
--ca-file (or VORPANE_CA_FILE) adds certificate authorities for https.

generate prints the status lines, then the saved workbook's full path as the last line. Log
lines go to <app dir>/Log/VorpaneLog.log when that file exists. --format csv saves the same rows
as CSV (RFC 4180, a kind column first, dates in ISO 8601), json as JSON Lines; the name is the
workbook's with .csv or .jsonl. --dependencies adds to every kind sheet how many objects each
object uses and how many use it, a "Dependencies" sheet of every direct use (a used object that
is gone is named (missing)) and an "Unused" sheet; a record file gets uses and used_by (and
uses_ids in JSON), and a second file <name>_dependencies.csv or .jsonl of the uses.

compare reads two inventories (any workbook with the tracking layout, also after a spreadsheet
application saved it) and writes the change report MSTR_VorpaneChanges_<d>_<m>_<y>_<h>_<min>
(.xlsx; .csv or .jsonl with --format csv or json: one record a line, a "change" field of
added, removed or changed). It prints one line per kind, then the report's full path.
generate --compare-with PREVIOUS writes the inventory, then the report of PREVIOUS against it;
a failed compare leaves the saved inventory in place.

Exit status:
)";
  for (const ExitStatusSpec& e : exit_statuses())
    out += "  " + std::to_string(static_cast<int>(e.status)) + "  " + std::string(e.meaning) + "\n";
  return out;
}

}  // namespace vorpane::cli
