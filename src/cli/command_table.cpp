/*
 * Defines the commands as one table of options, operands, handlers and descriptions, and builds
 * the help texts from it. A caller looks a command up by name, may ask whether its arguments
 * request help, and then prints the help or calls the entry's handler. Both help texts share the
 * same usage printer, which relies on the options being split into groups of neighbours. The order
 * of options in the table therefore carries meaning, not just layout. The command and exit status
 * tables are built on first use and are read-only afterwards.
 */
#include "cli/command_table.h"

#include <algorithm>

#include "cli/commands.h"
#include "common/kinds.h"

namespace vorpane::cli {
namespace {

// The login options, shared by the commands that log in.
constexpr OptionSpec kServer = option("server", "NAME").must_be_given().described(
    "the server: an http:// or https:// address (a REST server), a repository file, or a NAME "
    "of repositories/ (the demo server is \"demo\")");
constexpr OptionSpec kUser = option("user", "LOGIN").must_be_given().described("the login");
constexpr OptionSpec kLoginMode = option("login-mode", "standard | ldap")
                                      .noted("default: standard")
                                      .described("the server's own login, or the company directory's");
constexpr OptionSpec kPasswordStdin =
    option("password-stdin").described("the password is the first line of standard input");
// Being joined as an alternative ties this option to whichever one stands before it in a command's
// list, so it has to follow kPasswordStdin directly wherever both are used. The usage then reads
// "[--password-stdin | --password-file FILE]".
constexpr OptionSpec kPasswordFile =
    option("password-file", "FILE")
        .joined(Join::alternative)
        .described("the password is the first line of FILE (refused when others may read or write it)");
constexpr OptionSpec kCaFile =
    option("ca-file", "FILE").described("certificate authorities (PEM) trusted for https (server and proxy) besides the system's");
constexpr OptionSpec kProxy =
    option("proxy", "URL").described("the proxy for a REST server's requests, whatever the environment's proxies are");
// The range and the default are only words here; a change of either limit in the code that reads
// the option needs this text changed too.
constexpr OptionSpec kConnections =
    option("connections", "N").described("requests a REST server is sent at the same time, 1 to 16 (default 4)");
// Worker threads, for the commands that have work to share out.
constexpr OptionSpec kThreads = option("threads", "N").noted("default: the cores, at most 8");
// Shared by generate, compare and history, so that their usage lines offer the same formats in the
// same order.
constexpr std::string_view kFormats = "xlsx | csv | json";

// The help is wrapped to this width; a note starts this many columns after the usage indent.
constexpr std::size_t kWidth = 96;
constexpr std::size_t kNoteColumn = 38;
// In a command's help, an option's description starts at this column.
constexpr std::size_t kOptionColumn = 32;

// An option with an empty value is a plain flag and gives just "--full"; one with a value gives
// "--out DIR". Usage lines and the option list both call this, so an option is spelled the same in
// both.
std::string usage_of(const OptionSpec& o) {
  std::string text("--");
  text.append(o.name);
  if (!o.value.empty()) text.append(" ").append(o.value);
  return text;
}

// A command's usage: its required options after the name (a required choice in parentheses),
// then each bracketed group; a group with a note gets a line of its own, the others fill lines
// up to kWidth.
void append_usage(const CommandSpec& c, std::string& out) {
  const std::string indent = "  vorpane-cli " + std::string(c.name) + " ";
  // As long as the indent, so a comparison with indent.size() tells whether a line is still empty,
  // both on the first line and on the later ones.
  const std::string continuation(indent.size(), ' ');
  std::string line = indent;
  auto flush = [&] {
    // A line that holds nothing but its indent is dropped, so two flushes in a row leave no blank
    // line.
    if (line.size() > indent.size()) out += line + "\n";
    line = continuation;
  };
  auto add = [&](const std::string& text) {
    // The 1 is the space that will separate the text from the line so far. A text too long for any
    // line does not cause a break on an empty line, so it is put there whole and may pass kWidth.
    if (line.size() > indent.size() && line.size() + 1 + text.size() > kWidth) flush();
    if (line.size() > indent.size() && line.back() != ' ') line += " ";
    line += text;
  };
  // Operands come before every option, as in "vorpane-cli compare OLD NEW".
  if (!c.operands.empty()) add(std::string(c.operands));
  // Spells the options of the half-open range [begin, end). The separator depends on how each
  // later option is joined: the day options give "--from YYYY-MM-DD --to YYYY-MM-DD | --on
  // YYYY-MM-DD", where --to belongs with --from and --on replaces the pair.
  auto text_of = [&](std::size_t begin, std::size_t end) {
    std::string text = usage_of(c.options[begin]);
    for (std::size_t i = begin + 1; i < end; ++i) {
      text += c.options[i].join == Join::alternative ? " | " : " ";
      text += usage_of(c.options[i]);
    }
    return text;
  };
  const auto groups = option_groups(c);
  // The first option of a group decides for the whole group. --project is required and
  // --all-projects is joined to it, so they appear as "(--project NAME | --all-projects)"; a
  // required option alone gets no parentheses.
  for (auto [begin, end] : groups)
    if (c.options[begin].required)
      add(end - begin > 1 ? "(" + text_of(begin, end) + ")" : text_of(begin, end));
  // A second pass, so that optional groups follow all required ones wherever they stand in the
  // table.
  for (auto [begin, end] : groups) {
    if (c.options[begin].required) continue;
    std::string group = "[" + text_of(begin, end) + "]";
    std::string_view note;
    // One note serves the whole group: the first that is not empty. For --full, --created and
    // --modified that is "default: --full".
    for (std::size_t i = begin; i < end && note.empty(); ++i) note = c.options[i].note;
    if (note.empty()) {
      add(group);
      continue;
    }
    // Ends whatever line was being filled, so the group with the note starts on a line of its own;
    // the flush after it keeps the next group off that line.
    flush();
    line += group;
    // Pads to the note column, but with at least two spaces when the group already reaches it. For
    // generate the indent is 23 wide and "[--kinds all | KIND[,KIND...]]" is 30, so the line is 53
    // long and gets 8 spaces to reach 61.
    line.append(std::max<std::size_t>(indent.size() + kNoteColumn, line.size() + 2) - line.size(), ' ');
    line += note;
    flush();
  }
  flush();
}

// `text` as lines of at most kWidth columns, broken at spaces; the first line starts with
// `first`, the others with `next`.
std::string wrapped(const std::string& text, const std::string& first = {}, const std::string& next = {}) {
  std::string out, line = first;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    // True while the line holds only its prefix. An empty `out` means the first line is still
    // being built, so its length is compared with `first`, otherwise with `next`.
    bool fresh = line.size() == (out.empty() ? first.size() : next.size());
    // A word that would make the line exactly 96 wide still fits: after 90 columns a word of 5
    // stays and one of 6 moves down. A word longer than the width is not split; it gets a line to
    // itself.
    if (!fresh && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line = next;
      fresh = true;
    }
    // No space is added straight after a prefix, because the prefix already brings its own
    // indentation.
    line += (fresh ? "" : " ") + word;
    start = end + 1;
  }
  // The last line is still unwritten when the loop ends. An empty text therefore returns `first`
  // and a line break.
  return out + line + "\n";
}

// Built from kKinds, so a new kind shows up in the help without an edit here.
std::string kinds_paragraph() {
  std::string kinds = "KIND:";
  for (const KindInfo& k : kKinds) kinds.append(" ").append(k.cli_name).append(",");
  // Turns the comma after the last name into the full stop of the sentence.
  kinds.back() = '.';
  return kinds;
}

// The lines follow the order of exit_statuses(), not that of `which`, and a status without an
// entry there is left out.
std::string exit_status_lines(const std::vector<ExitStatus>& which) {
  std::string out;
  for (const ExitStatusSpec& e : exit_statuses())
    if (std::find(which.begin(), which.end(), e.status) != which.end())
      out += "  " + std::to_string(static_cast<int>(e.status)) + "  " + std::string(e.meaning) + "\n";
  return out;
}

}  // namespace

// Splits the options into half-open index ranges, in table order, each option in exactly one. A
// group starts at an option and takes in those after it until one is joined as Join::apart. In the
// list of projects, password-stdin and password-file are options 3 and 4 and give {3, 5}. No
// options give no groups.
std::vector<std::pair<std::size_t, std::size_t>> option_groups(const CommandSpec& c) {
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  for (std::size_t i = 0; i < c.options.size();) {
    // Starting after i means every group has at least one option, even if the first one is marked
    // as joined, so the outer loop moves forward each time.
    std::size_t end = i + 1;
    while (end < c.options.size() && c.options[end].join != Join::apart) ++end;
    groups.emplace_back(i, end);
    i = end;
  }
  return groups;
}

const std::vector<CommandSpec>& commands() {
  // Built on the first call and constant from then on, which is why find_command can hand out
  // pointers into it. An option's join refers to the one just before it, so inserting an option
  // between --project and --all-projects, say, would regroup them.
  static const std::vector<CommandSpec> table = {
      {"generate",
       {
           kServer,
           kUser,
           option("project", "NAME").must_be_given().described("the project, by its exact name"),
           option("all-projects")
               .joined(Join::alternative)
               .described("every project the user may open, each into a folder of its own below --out"),
           option("kinds", "all | KIND[,KIND...]").noted("default: all").described("the kinds to list"),
           option("full").noted("default: --full").described("every object"),
           option("created").joined(Join::alternative).described("only the objects created on the days given"),
           option("modified").joined(Join::alternative).described("only the objects modified on the days given"),
           option("from", "YYYY-MM-DD").described("the first day, with --to the last (both included)"),
           option("to", "YYYY-MM-DD").joined(Join::together).described("the last day"),
           option("on", "YYYY-MM-DD").joined(Join::alternative).described("one day"),
           option("out", "DIR").noted("default: <app dir>/VorpaneSheets").described("the folder the file goes to"),
           option("format", kFormats)
               .noted("default: xlsx")
               .described("the workbook, or the same rows as CSV or as JSON Lines (.csv, .jsonl)"),
           option("extension", "xls | xlsx")
               .noted("default: xls")
               .described("the workbook's name ends in .xls, or in .xlsx for the tools that choose a "
                          "reader by the extension"),
           option("compare-with", "PREVIOUS")
               .noted("then the change report")
               .described("then the change report of the inventory PREVIOUS against this one; given a "
                          "folder, of the newest earlier inventory there of this server, project and filter "
                          "(with --all-projects, in each project's folder within it)"),
           option("any-project").described("with --compare-with: also an inventory of another project"),
           option("dependencies")
               .noted("what uses what; the unused")
               .described("also what each object uses, what uses it, and the objects nothing uses"),
           kThreads.described("threads that compress the workbook and read a repository ahead, 1 to 64"),
           kLoginMode,
           kPasswordStdin,
           kPasswordFile,
           kCaFile,
           kProxy,
           kConnections,
       },
       generate_command,
       {},
       "logs in, lists the project's objects kind by kind and saves the inventory; prints the "
       "status lines, then the saved file's full path as the last line. With --all-projects, each "
       "project's lines after a line naming it, and a summary last."},
      {"compare",
       {
           option("out", "DIR").noted("default: <app dir>/VorpaneSheets").described("the folder the report goes to"),
           option("format", kFormats)
               .noted("default: xlsx")
               .described("the report as a workbook, or the same records as CSV or as JSON Lines"),
           option("kinds", "all | KIND[,KIND...]").noted("default: all").described("the kinds to compare"),
           option("any-project")
               .noted("also inventories of two projects")
               .described("compares inventories of two projects instead of refusing them"),
           kThreads.described("kinds read at the same time, 1 to 64"),
       },
       compare_command,
       "OLD NEW",
       "writes the change report between the inventories OLD and NEW (every object added, removed "
       "or changed); prints one line per kind, then the report's full path.",
       {kExitSaved, kExitRunFailed, kExitUsage}},
      {"history",
       {
           option("out", "DIR").noted("default: <app dir>/VorpaneSheets").described("the folder the history goes to"),
           option("format", kFormats)
               .noted("default: xlsx")
               .described("the history as a workbook with charts, or the same figures as CSV or as JSON "
                          "Lines records"),
           option("id", "ID")
               .noted("instead: that object's life")
               .described("print the life of the object ID instead: when it was first listed, each value "
                          "that changed, when it was gone"),
       },
       history_command,
       "FOLDER",
       "reads every inventory below FOLDER, groups them by server, project and filter, and writes "
       "their history: each run's totals, the changes between neighbours and two charts per group; "
       "prints a line per group, then the file's full path. Files that are no inventory are skipped "
       "and named.",
       {kExitSaved, kExitRunFailed, kExitUsage}},
      {"projects",
       {kServer, kUser, kLoginMode, kPasswordStdin, kPasswordFile, kCaFile, kProxy, kConnections},
       projects_command,
       {},
       "logs in and prints the server's project names, one a line, in the server's order."},
      {"make-demo",
       {
           option("out", "FILE").must_be_given().described("the repository file to write"),
           option("objects", "N").described("objects in the first project, 100 to 100000000 (default 5000)"),
           option("projects", "N").described("projects, 1 to 100 (default 3)"),
           option("seed", "N").described("the seed of the generator (default 1)"),
           option("user", "LOGIN").described(
               "the login the repository accepts (default Administrator; its password is "
               "VORPANE_PASSWORD)"),
       },
       make_demo_command,
       {},
       "writes a demo repository, a SQLite file that stands in for a server; the same seed gives "
       "the same file. Prints the file's path.",
       {kExitSaved, kExitRunFailed, kExitUsage}},
  };
  return table;
}

// Matches the whole name with case, and returns null for an unknown one. The pointer refers to the
// static table, so the caller must not free it and may keep it.
const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

// The order of these entries is the order of the lines in every help text.
const std::vector<ExitStatusSpec>& exit_statuses() {
  static const std::vector<ExitStatusSpec> table = {
      {kExitSaved, "saved (or done)"},
      {kExitRunFailed, "the run failed (its log line is also on standard error)"},
      {kExitUsage, "bad usage"},
      {kExitLoginRefused, "the login was refused (the reason is on standard error)"},
  };
  return table;
}

// Joins generated and hand-written parts: the usage lines, the kinds and the exit statuses come
// from their tables, while the long passages are literal. Defaults, file names and variables named
// in those passages have to be kept in step with the code by hand.
std::string help_text() {
  std::string out = "vorpane-cli: lists a project's metadata objects in a workbook.\n\nUsage:\n";
  for (const CommandSpec& c : commands()) append_usage(c, out);
  out += "  vorpane-cli --help | --version\n";
  out += "  vorpane-cli COMMAND --help (or help COMMAND): the command's usage, options and exit statuses\n";
  // Raw text skips wrapped(), so its line breaks are printed as they stand here; the line break
  // right after the opening parenthesis gives the blank line before the passage.
  out += R"(
Server names: an http:// or https:// address is a REST server (https://host/Library); the
name of an existing file is a repository file; any other NAME is
<app dir>/repositories/NAME.sqlite, else the package's share/vorpane/repositories/NAME.sqlite
(the demo server is "demo"). <app dir> is the executable's folder when Log/ or VorpaneSheets/
is beside it, else $XDG_DATA_HOME/vorpane (~/.local/share/vorpane), made on the first start.

)";
  out += wrapped(kinds_paragraph() + " --created and --modified need --on, or --from and --to (both days included).");
  out += R"(
--login-mode ldap logs in through the company directory (LDAP) instead of as one of the
server's own users; a repository file has standard logins only.

The password never goes on the command line, nor into the server's address (an address with
user@ or user:password@ is refused). It is the first of these that is given:
  1. the first line of standard input, with --password-stdin;
  2. the first line of FILE, with --password-file FILE; a FILE that its group or others may
     read or write is refused (make it private with chmod 600 FILE);
  3. the first line of $CREDENTIALS_DIRECTORY/vorpane-password, when that file exists (a
     systemd unit's LoadCredential=vorpane-password:FILE or SetCredentialEncrypted=);
  4. the environment variable VORPANE_PASSWORD;
  5. asked for without echo when standard input is a terminal; else it is empty.
make-demo's login takes VORPANE_PASSWORD.

A REST server is given VORPANE_CONNECT_TIMEOUT_MS (default 15000) to accept the connection and
VORPANE_REQUEST_TIMEOUT_MS (default 120000) for each whole request, in milliseconds.
--ca-file (or VORPANE_CA_FILE) adds certificate authorities for https, for the server and for
an https proxy. Requests go through the proxy of https_proxy or http_proxy, except to the hosts
of no_proxy; --proxy URL sends every request through URL instead. An https:// server is reached
through a tunnel and verified as without a proxy: the proxy sees neither password nor token.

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
Every inventory records its run (server, project, filter, kinds, start, totals) in its custom
document properties; compare refuses inventories of two projects (unless --any-project) or of
two filters. generate --compare-with PREVIOUS writes the inventory, then the report of PREVIOUS
against it; with a FOLDER, PREVIOUS is the newest inventory there of the same server, project
and filter (none: nothing is compared). A failed compare leaves the saved inventory in place.

generate --all-projects lists every project the user may open after one login, each into
<out>/<the project's name made safe for a folder>/, and ends with a line "N projects: N saved,
N failed"; a project that fails is told and the next one goes on (exit status 1 at the end).
With --compare-with FOLDER, each project's previous inventory is looked for in
FOLDER/<its folder>/.

history reads every inventory below FOLDER, groups them by server, project and filter, and
writes MSTR_VorpaneHistory_<d>_<m>_<y>_<h>_<min>.xlsx: a sheet per group with each run's
totals, the changes between neighbours and two charts (.csv or .jsonl: the same figures as
records); files that are no inventory are skipped and named. history FOLDER --id ID prints
that object's life instead. Exit status 1 when no inventory could be read (or none lists ID).

Exit status:
)";
  // The general help shows every status of the table, whereas a command's own help shows only
  // those in its `exits`.
  std::vector<ExitStatus> all;
  for (const ExitStatusSpec& e : exit_statuses()) all.push_back(e.status);
  return out + exit_status_lines(all);
}

std::string command_help_text(const CommandSpec& c) {
  std::string out = "vorpane-cli " + std::string(c.name);
  // wrapped() ends its result with a line break itself, so only the branch without a description
  // adds one.
  out = c.about.empty() ? out + "\n" : wrapped(out + ": " + std::string(c.about));
  out += "\nUsage:\n";
  append_usage(c, out);
  out += "  vorpane-cli " + std::string(c.name) + " --help\n";
  if (!c.options.empty()) out += "\nOptions:\n";
  bool kinds = false;
  for (const OptionSpec& o : c.options) {
    std::string about(o.about);
    // Only notes that begin with "default" are repeated with the description, as in "(default:
    // xlsx)". Others, such as "then the change report", appear in the usage lines alone.
    if (!o.note.empty() && o.note.rfind("default", 0) == 0) {
      if (!about.empty()) about += ' ';
      about.append("(").append(o.note).append(")");
    }
    std::string head("  ");
    head += usage_of(o);
    // Stays true once any option's value mentions KIND, so the list of kinds is printed once,
    // after all options; generate and compare get it, history does not.
    kinds = kinds || o.value.find("KIND") != std::string_view::npos;
    const std::string hang(kOptionColumn, ' ');
    // At least two spaces must separate the option from its description, so up to 30 columns share
    // the line. "  --kinds all | KIND[,KIND...]" is exactly 30 and still fits; anything longer
    // gets its own line and the description starts below it.
    if (head.size() + 2 > kOptionColumn) {
      out += head + "\n";
      head = hang;
    } else {
      head.append(kOptionColumn - head.size(), ' ');
    }
    // The hanging indent counts towards the 96 columns, which leaves 64 for each line of the
    // description.
    out += about.empty() ? head + "\n" : wrapped(about, head, hang);
  }
  if (kinds) out.append("\n").append(wrapped(kinds_paragraph()));
  out.append("\nExit status:\n").append(exit_status_lines(c.exits));
  return out;
}

// Walks the arguments the way options take them: after "--out" the next argument is its value, so
// "--out --help" is no request, while "--full --help" is one because --full takes no value. The
// search does not stop at a match, so a name must appear only once in a command's options; twice
// would skip two arguments.
bool asks_for_help(const std::vector<std::string>& args, const CommandSpec& command) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return true;
    // Operands have no value to skip, and "--out=DIR" already carries its own, so the argument
    // after either is examined as usual.
    if (arg.rfind("--", 0) != 0 || arg.find('=') != std::string::npos) continue;
    // An option's value may be anything, "--help" too: it is not a request for help.
    for (const OptionSpec& o : command.options)
      if (arg.substr(2) == o.name && !o.value.empty()) ++i;
  }
  return false;
}

}  // namespace vorpane::cli
