/*
 * Turns a command's arguments into checked options in two passes. parse_raw first splits them by
 * the command's entry in the command table, refusing unknown, repeated, incomplete and missing
 * options. The parser of each command then looks the results up by name, converts the texts and
 * checks which options go together. Helpers shared by several commands deal with the login, output
 * folder, format, kinds and numbers. Bad input ends in a UsageError. Values read with at() count
 * on the table marking them as required, since parse_raw is what enforces that.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>

#include "common/address_login.h"

namespace vorpane::cli {
namespace {

// The names passed here are literals in this file, so a miss is a mistake in the program: it
// throws logic_error, which a handler for UsageError does not catch.
const CommandSpec& command_named(std::string_view name) {
  const CommandSpec* c = find_command(name);
  if (!c) throw std::logic_error("no command " + std::string(name) + " in the command table");
  return *c;
}

std::int64_t whole_number(const std::string& name, const std::string& text, std::int64_t min,
                          std::int64_t max) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars takes no leading space or plus sign and stops at the first character that is not a
  // digit. "12x" is refused because `end` stops short of the text's end; "", "+5" and numbers too
  // large for 64 bits are refused through `ec`.
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
    throw UsageError("--" + name + " takes a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not \"" + text + "\"");
  return v;
}

Day day_option(const RawOptions& raw, const std::string& name) {
  // Callers test has(name) first: at() throws std::out_of_range, not a UsageError, for an option
  // that was not given.
  const std::string& text = raw.values.at(name);
  auto d = parse_iso_day(text);
  if (!d) throw UsageError("--" + name + " takes a date written YYYY-MM-DD, not \"" + text + "\"");
  // The days a spreadsheet's date cell holds.
  if (d->year() < std::chrono::year{1900})
    throw UsageError("--" + name + " takes a date from 1900-01-01 to 9999-12-31, not \"" + text + "\"");
  return *d;
}

// --out's folder, when given.
std::optional<std::filesystem::path> out_folder(const RawOptions& raw) {
  std::optional<std::string> out = raw.value("out");
  if (!out) return std::nullopt;
  // An empty output folder stands for the default in the option structs, so an empty --out would
  // otherwise pass for one that was not given.
  if (out->empty()) throw UsageError("--out is empty");
  return std::filesystem::path(*out);
}

// --format's choice of a `Format` with the values xlsx, csv and json; `given` without it.
template <class Format>
Format format_option(const RawOptions& raw, Format given) {
  std::optional<std::string> f = raw.value("format");
  if (!f) return given;
  if (*f == "xlsx") return Format::xlsx;
  if (*f == "csv") return Format::csv;
  if (*f == "json") return Format::json;
  throw UsageError("--format takes xlsx, csv or json, not \"" + *f + "\"");
}

// Shared by generate and projects. Both commands must have --server and --user as required
// options, or the at() calls throw std::out_of_range.
LoginOptions login_options(const RawOptions& raw) {
  LoginOptions login;
  login.server = raw.values.at("server");
  login.user = raw.values.at("user");
  if (login.server.empty()) throw UsageError("--server is empty");
  // A login in the address would be written wherever the server's name is (the workbook, the
  // run's record, the log); said without quoting the address.
  if (is_web_address(login.server) && address_login(login.server))
    throw UsageError(
        "--server holds a login (user@ or user:password@ before the host); give the address "
        "without it, the user with --user and the password at the prompt or with --password-file");
  if (login.user.empty()) throw UsageError("--user is empty");
  if (auto mode = raw.value("login-mode")) {
    if (*mode == "standard") {
      login.login_mode = LoginMode::standard;
    } else if (*mode == "ldap") {
      login.login_mode = LoginMode::ldap;
    } else {
      throw UsageError("--login-mode takes standard or ldap, not \"" + *mode + "\"");
    }
  }
  login.password_stdin = raw.has("password-stdin");
  if (auto file = raw.value("password-file")) {
    if (file->empty()) throw UsageError("--password-file is empty");
    // Two sources of one password: one of them is a mistake.
    if (login.password_stdin) throw UsageError("give either --password-stdin or --password-file");
    login.password_file = *file;
  }
  login.ca_file = raw.value("ca-file").value_or("");
  if (auto proxy = raw.value("proxy")) {
    if (proxy->empty()) throw UsageError("--proxy is empty");
    login.proxy = *proxy;
  }
  // The range 1 to 16 fits an int, so the cast loses nothing.
  if (auto c = raw.value("connections"))
    login.connections = static_cast<int>(whole_number("connections", *c, 1, 16));
  return login;
}

}  // namespace

// The table decides whether an option lands in `values` or in `switches`, so both are searched; an
// option given with an empty value counts as present.
bool RawOptions::has(const std::string& name) const {
  return values.count(name) || std::find(switches.begin(), switches.end(), name) != switches.end();
}

// Keeps "not given" apart from "given empty": without --proxy this is nullopt, with --proxy= it is
// an empty string.
std::optional<std::string> RawOptions::value(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

RawOptions parse_raw(const std::vector<std::string>& args, const CommandSpec& command) {
  RawOptions raw;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Refuses a lone "--" and single-dash words as well; there is no marker that ends the options.
    if (arg.rfind("--", 0) != 0 || arg.size() == 2)
      throw UsageError("unexpected argument \"" + arg + "\"");
    std::string name = arg.substr(2);
    std::optional<std::string> inline_value;
    // Only the first "=" splits, so --out=a=b gives the name "out" and the value "a=b". --out=
    // gives an empty value, which is still a value.
    if (auto eq = name.find('='); eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Looks at what was stored by earlier rounds, so --out a --out=b is caught although the two
    // are written differently.
    if (raw.has(name)) throw UsageError("--" + name + " is given twice");
    auto spec = std::find_if(command.options.begin(), command.options.end(),
                             [&](const OptionSpec& o) { return o.name == name; });
    if (spec == command.options.end()) throw UsageError("unknown option --" + name);
    // A non-empty `value` in the table marks an option that takes one; the others are switches.
    if (!spec->value.empty()) {
      if (inline_value) {
        raw.values[name] = *inline_value;
      } else {
        if (i + 1 >= args.size()) throw UsageError("--" + name + " needs a value");
        // The increment steps over the value, so the loop does not read it as an option. It is
        // taken as it stands, even when it starts with "--".
        raw.values[name] = args[++i];
      }
    } else {
      if (inline_value) throw UsageError("--" + name + " takes no value");
      raw.switches.push_back(name);
    }
  }
  // Each group is a half-open range of indexes into the command's options, and giving one member
  // is enough. The first member's `required` flag speaks for the whole group.
  for (auto [begin, end] : option_groups(command)) {
    if (!command.options[begin].required) continue;
    std::string names;
    bool given = false;
    for (std::size_t i = begin; i < end; ++i) {
      const std::string name(command.options[i].name);
      given = given || raw.has(name);
      // Builds the list for the message: a group of a, b and c reads "--a, --b or --c", and a
      // group of one just "--a".
      names += (i == begin ? "--" : i + 1 == end ? " or --" : ", --") + name;
    }
    if (!given) throw UsageError("missing " + names);
  }
  return raw;
}

std::bitset<kKindCount> parse_kinds(const std::string& value) {
  std::bitset<kKindCount> kinds;
  if (value == "all") return kinds.set();
  std::size_t start = 0;
  // The test is <= so that the empty name after a trailing comma is looked up too. For "a,b" the
  // comma at 1 gives "a" and start 2; no further comma is found, so "b" runs to the end and the
  // loop breaks.
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    std::string name = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto k = kind_by_cli_name(name);
    if (!k) {
      std::string known;
      for (const KindInfo& info : kKinds) known += (known.empty() ? "" : ", ") + std::string(info.cli_name);
      throw UsageError("unknown kind \"" + name + "\" in --kinds; the kinds are all, " + known);
    }
    // Setting a bit twice changes nothing, so a repeated kind is accepted.
    kinds.set(*k);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return kinds;
}

GenerateOptions parse_generate(const std::vector<std::string>& args) {
  RawOptions raw = parse_raw(args, command_named("generate"));
  GenerateOptions g;
  g.login = login_options(raw);
  RunRequest& r = g.request;
  r.server_name = g.login.server;
  r.user = g.login.user;
  g.all_projects = raw.has("all-projects");
  if (g.all_projects && raw.has("project")) throw UsageError("give --project or --all-projects, not both");
  if (!g.all_projects) {
    // Needs --project and --all-projects to form one required group in the command table; then the
    // absence of one means the other was given.
    r.project = raw.values.at("project");
    if (r.project.empty()) throw UsageError("--project is empty");
  }
  r.kinds = parse_kinds(raw.value("kinds").value_or("all"));
  if (auto out = out_folder(raw)) r.output_dir = *out;
  // Must come before --extension and --compare-with are checked, as both test the format chosen
  // here.
  r.format = format_option(raw, r.format);
  r.dependencies = raw.has("dependencies");
  if (auto e = raw.value("extension")) {
    if (*e == "xlsx") r.extension = WorkbookExtension::xlsx;
    else if (*e != "xls") throw UsageError("--extension takes xls or xlsx, not \"" + *e + "\"");
    // A record file's name has its own extension.
    if (r.format != OutputFormat::xlsx) throw UsageError("--extension goes with --format xlsx");
  }
  if (auto t = raw.value("threads")) r.threads = static_cast<int>(whole_number("threads", *t, 1, 64));
  // Copied after --threads is read, so login and run carry the same count, whether given or
  // default.
  g.login.threads = r.threads;

  if (auto previous = raw.value("compare-with")) {
    if (previous->empty()) throw UsageError("--compare-with is empty");
    g.compare_with = *previous;
    // The change report reads workbooks: the new inventory must be one.
    if (r.format != OutputFormat::xlsx) throw UsageError("--compare-with goes with --format xlsx");
  }
  g.any_project = raw.has("any-project");
  if (g.any_project && g.compare_with.empty()) throw UsageError("--any-project goes with --compare-with");

  // Each has() adds 0 or 1, so --full with --created makes 2 and is refused. With none of the
  // three the sum is 0 and the run lists everything, as with --full.
  int modes = raw.has("full") + raw.has("created") + raw.has("modified");
  if (modes > 1) throw UsageError("choose one of --full, --created and --modified");
  bool dated = raw.has("created") || raw.has("modified");
  bool any_date = raw.has("on") || raw.has("from") || raw.has("to");
  DateFilter& f = r.filter;
  if (!dated) {
    if (any_date) throw UsageError("--on, --from and --to go with --created or --modified");
    f = DateFilter::everything();
    return g;
  }
  // DateFilter::validate lets every object through while this is set, so the dates below would
  // have no effect without clearing it.
  f.all_objects = false;
  f.by_created = raw.has("created");
  f.by_modified = raw.has("modified");
  if (raw.has("on")) {
    if (raw.has("from") || raw.has("to")) throw UsageError("give either --on or --from and --to");
    f.one_date = true;
    // In one-date mode validate compares with `to` alone; `from` gets the same day.
    f.to = f.from = day_option(raw, "on");
  } else {
    if (!raw.has("from") || !raw.has("to"))
      throw UsageError(std::string(f.by_created ? "--created" : "--modified") +
                       " needs --on DATE, or --from DATE and --to DATE");
    f.from = day_option(raw, "from");
    f.to = day_option(raw, "to");
    // Equal days pass: both ends of the range are included, so they select that single day.
    if (f.to < f.from) throw UsageError("--from is after --to");
  }
  return g;
}

LoginOptions parse_projects(const std::vector<std::string>& args) {
  return login_options(parse_raw(args, command_named("projects")));
}

CompareRequest parse_compare(const std::vector<std::string>& args) {
  // OLD and NEW come first, before the options.
  std::vector<std::string> files;
  std::size_t i = 0;
  // Stops at two names or at the first option. A third name is left for parse_raw, which refuses
  // it as an unexpected argument.
  for (; i < args.size() && files.size() < 2 && args[i].rfind("--", 0) != 0; ++i) files.push_back(args[i]);
  if (files.size() < 2) throw UsageError("give the old and the new inventory: compare OLD NEW");
  RawOptions raw = parse_raw(std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end()),
                             command_named("compare"));
  CompareRequest r;
  r.old_file = files[0];
  r.new_file = files[1];
  if (r.old_file.empty() || r.new_file.empty()) throw UsageError("an inventory's file name is empty");
  if (auto out = out_folder(raw)) r.output_dir = *out;
  r.format = format_option(raw, r.format);
  r.kinds = parse_kinds(raw.value("kinds").value_or("all"));
  if (auto t = raw.value("threads")) r.threads = static_cast<unsigned>(whole_number("threads", *t, 1, 64));
  r.any_project = raw.has("any-project");
  return r;
}

HistoryOptions parse_history(const std::vector<std::string>& args) {
  if (args.empty() || args[0].rfind("--", 0) == 0) throw UsageError("give the folder of the inventories: history FOLDER");
  // Skipping the first argument relies on the check above that there is one.
  RawOptions raw = parse_raw(std::vector<std::string>(args.begin() + 1, args.end()), command_named("history"));
  HistoryOptions h;
  h.folder = args[0];
  if (h.folder.empty()) throw UsageError("the folder's name is empty");
  if (auto out = out_folder(raw)) h.output_dir = *out;
  h.format = format_option(raw, h.format);
  if (auto id = raw.value("id")) {
    if (id->empty()) throw UsageError("--id is empty");
    if (raw.has("out") || raw.has("format")) throw UsageError("--id prints the object's life: it goes without --out and --format");
    h.id = *id;
  }
  return h;
}

DemoOptions parse_make_demo(const std::vector<std::string>& args) {
  RawOptions raw = parse_raw(args, command_named("make-demo"));
  DemoOptions d;
  d.out = raw.values.at("out");
  if (d.out.empty()) throw UsageError("--out is empty");
  if (auto v = raw.value("objects")) d.objects = whole_number("objects", *v, 100, 100000000);
  if (auto v = raw.value("projects")) d.projects = static_cast<int>(whole_number("projects", *v, 1, 100));
  // whole_number works in signed 64 bits, so seeds end at INT64_MAX; the lower limit of 0 keeps
  // the cast to unsigned from changing the value.
  if (auto v = raw.value("seed"))
    d.seed = static_cast<std::uint64_t>(whole_number("seed", *v, 0, INT64_MAX));
  if (auto v = raw.value("user")) d.user = *v;
  if (d.user.empty()) throw UsageError("--user is empty");
  return d;
}

}  // namespace vorpane::cli
