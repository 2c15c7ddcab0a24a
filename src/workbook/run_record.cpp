/*
 * Turns a run's record into a flat list of named text properties and reads such a list back with
 * checks. record_properties sets the order and text of both stored forms: the workbook takes the
 * list as it is, and record_json renders the same list as one JSON object. Reading mirrors this,
 * since record_from_json only maps keys back to property names and leaves the judging to
 * record_from_properties. A failed read returns nothing and puts the reason in `problem`, which
 * stays empty when there is simply no record.
 */
#include "workbook/run_record.h"

#include <charconv>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "common/address_login.h"
#include "common/record_text.h"
#include "common/visible_text.h"

namespace vorpane {
namespace {

namespace rp = record_property;

constexpr int kRecordFormat = 1;
// Longer values are no value this tool writes: a hostile or damaged record.
constexpr std::size_t kValueMax = 4096;

std::string day_text(const Day& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

// These texts are the stored form, used for writing and for reading: changing one makes records
// that hold the old text fail to read. A new FilterKind needs an entry here, or filter_name writes
// it as "full".
constexpr std::array<std::pair<FilterKind, std::string_view>, 5> kFilterNames = {{
    {FilterKind::full, "full"},
    {FilterKind::created, "created"},
    {FilterKind::modified, "modified"},
    {FilterKind::created_or_modified, "created or modified"},
    {FilterKind::nothing, "nothing"},
}};

std::string_view filter_name(FilterKind kind) {
  for (const auto& [k, name] : kFilterNames)
    if (k == kind) return name;
  return "full";
}

std::string total_name(std::size_t kind) {
  return std::string(rp::kTotalPrefix) + std::string(kKinds[kind].cli_name);
}

// "Vorpane Project ID" → "project_id".
std::string json_key(std::string_view property) {
  // The mapping loses the capitals, so it cannot be undone from a key; record_from_json therefore
  // starts from the property names and looks up the key of each.
  constexpr std::string_view kPrefix = "Vorpane ";
  if (property.substr(0, kPrefix.size()) == kPrefix) property.remove_prefix(kPrefix.size());
  std::string key;
  for (char c : property) key += c == ' ' ? '_' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return key;
}

// The bytes are taken as unsigned because UTF-8 bytes from 0x80 up would be negative in a signed
// char and count as below 0x20.
bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::optional<std::int64_t> whole_number(std::string_view s) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up: "12a" stops at the 'a' and gives nothing, as do an empty text
  // and a number too large for 64 bits. A minus sign is accepted, so callers check the sign
  // themselves.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A total as a spreadsheet application may have re-saved it: a whole number, or a vt:r8 text
// of one ("246", "1048575", "1E+06").
std::optional<std::int64_t> total_number(std::string_view s) {
  if (auto v = whole_number(s)) return v;
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // The range is tested before the cast, as converting a double that does not fit is undefined;
  // written as a negation, the test also refuses NaN. Below 9.0e15 a double holds whole numbers
  // exactly, so the last comparison refuses only fractions such as "246.5".
  if (ec != std::errc() || p != s.data() + s.size() || !(d >= 0 && d < 9.0e15) || d != static_cast<double>(static_cast<std::int64_t>(d)))
    return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// "+09:00" → 32400; nothing on any other text.
std::optional<std::int32_t> parse_offset(std::string_view s) {
  if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return std::nullopt;
  auto h = whole_number(s.substr(1, 2)), m = whole_number(s.substr(4, 2));
  // whole_number takes a minus, so without the sign tests "+-5:00" would pass as -5 hours.
  if (!h || !m || *h > 18 || *m > 59 || s[1] == '+' || s[1] == '-' || s[4] == '+' || s[4] == '-')
    return std::nullopt;
  // The sign is applied to hours and minutes together: "-03:30" gives 3 * 3600 + 30 * 60 = 12600,
  // then -12600.
  std::int32_t v = static_cast<std::int32_t>(*h * 3600 + *m * 60);
  return s[0] == '-' ? -v : v;
}

}  // namespace

RecordFilter record_filter(const DateFilter& f) {
  RecordFilter r;
  // All objects wins over the other settings, which are not looked at; `r` is still the default,
  // full without days.
  if (f.all_objects) return r;
  if (f.one_date) {
    if (!f.by_created && !f.by_modified) return {FilterKind::nothing, {}, {}};
    FilterKind kind = f.by_created && f.by_modified ? FilterKind::created_or_modified
                      : f.by_created               ? FilterKind::created
                                                   : FilterKind::modified;
    // A one-date filter keeps its date in `to`; `from` is not read here.
    return {kind, f.to, f.to};
  }
  // A range needs exactly one of the two boxes: equal flags mean neither or both, and both are
  // allowed only with one date.
  if (f.by_created == f.by_modified) return {FilterKind::nothing, {}, {}};
  return {f.by_created ? FilterKind::created : FilterKind::modified, f.from, f.to};
}

std::string filter_description(const RecordFilter& f) {
  switch (f.kind) {
    case FilterKind::full: return "every object";
    case FilterKind::nothing: return "no object (a filter that lets none pass)";
    default: break;
  }
  std::string what = f.kind == FilterKind::created    ? "created"
                     : f.kind == FilterKind::modified ? "modified"
                                                      : "created or modified";
  // A missing day shows as "?", so a filter without either day reads "on ?" rather than
  // dereferencing an empty optional.
  std::string first = f.first ? day_text(*f.first) : "?", last = f.last ? day_text(*f.last) : "?";
  if (first == last) return "only the objects " + what + " on " + first;
  return "only the objects " + what + " from " + first + " to " + last;
}

std::string utc_offset_text(std::int32_t seconds) {
  char buf[16];
  std::int32_t a = seconds < 0 ? -seconds : seconds;
  // The sign is printed apart and the parts come from the absolute value, as division of a
  // negative number would give each part its own minus. For -12600, 12600 / 3600 is 3 and 1800 /
  // 60 is 30: "-03:30".
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", seconds < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
  return buf;
}

RunRecord current_run_record(Timestamp started) {
  RunRecord r;
  r.started = started;
  r.version = VORPANE_VERSION;
  DateTextForm form = date_text_form();
  r.date_time_format = std::move(form.date_time_format);
  r.date_format = std::move(form.date_format);
  r.am = std::move(form.am);
  r.pm = std::move(form.pm);
  r.locale = std::move(form.locale);
  r.time_zone = local_time_zone_name();
  // The offset is the one at the run's start, so a daylight saving change during the run does not
  // alter it.
  r.utc_offset = utc_offset_at(started);
  return r;
}

std::vector<RecordProperty> record_properties(const RunRecord& r) {
  std::vector<RecordProperty> p;
  auto text = [&](std::string_view name, std::string value) {
    p.push_back({std::string(name), std::move(value), false});
  };
  // Even the record's version goes out as text; only the totals below are marked as numbers.
  text(rp::kRecord, std::to_string(r.format));
  text(rp::kServer, r.server);
  text(rp::kProject, r.project);
  text(rp::kProjectId, r.project_id);
  text(rp::kUser, r.user);
  text(rp::kFilter, std::string(filter_name(r.filter.kind)));
  // The days are left out when unset, not written empty: the reader would refuse an empty text as
  // no date.
  if (r.filter.first) text(rp::kFirstDay, day_text(*r.filter.first));
  if (r.filter.last) text(rp::kLastDay, day_text(*r.filter.last));
  std::string kinds;
  for (std::size_t k = 0; k < kKindCount; ++k) {
    if (!r.kinds.test(k)) continue;
    if (!kinds.empty()) kinds += ',';
    kinds += kKinds[k].cli_name;
  }
  text(rp::kKinds, kinds);
  text(rp::kStarted, iso_utc_text(r.started));
  text(rp::kVersion, r.version);
  text(rp::kDateTimeFormat, r.date_time_format);
  text(rp::kDateFormat, r.date_format);
  text(rp::kAm, r.am);
  text(rp::kPm, r.pm);
  text(rp::kLocale, r.locale);
  text(rp::kTimeZone, r.time_zone);
  text(rp::kUtcOffset, utc_offset_text(r.utc_offset));
  // A listed kind with no objects still gets its total, 0. Kinds not listed get none, and the
  // reader refuses a total for them.
  for (std::size_t k = 0; k < kKindCount; ++k)
    if (r.kinds.test(k)) p.push_back({total_name(k), std::to_string(r.totals[k]), true});
  return p;
}

std::optional<RunRecord> record_from_properties(const std::vector<RecordProperty>& properties,
                                                std::string& problem) {
  problem.clear();
  // The map holds views into `properties`, so what the record keeps is copied into its strings
  // below.
  std::map<std::string_view, std::string_view> by_name;
  for (const RecordProperty& p : properties) {
    std::string_view name = p.name;
    // 8 is the length of "Vorpane ". Properties of other applications are skipped before any
    // check, so they cannot spoil the record.
    if (name.substr(0, 8) != "Vorpane ") continue;
    if (!by_name.emplace(name, p.value).second) {
      problem = "its property " + in_quotes(name) + " is there twice";
      return std::nullopt;
    }
  }
  auto record_it = by_name.find(rp::kRecord);
  // Without the version property this is no record rather than a damaged one, so `problem` stays
  // empty.
  if (record_it == by_name.end()) return std::nullopt;
  auto fail = [&](const std::string& why) {
    problem = why;
    return std::nullopt;
  };
  // Length and control characters are checked before a value is interpreted, since some messages
  // below quote the value.
  for (const auto& [name, value] : by_name) {
    if (value.size() > kValueMax)
      return fail("its property " + in_quotes(name) + " is longer than any this tool writes");
    if (has_control(value)) return fail("its property " + in_quotes(name) + " holds control characters");
  }
  auto get = [&](std::string_view name) -> std::optional<std::string_view> {
    auto it = by_name.find(name);
    if (it == by_name.end()) return std::nullopt;
    return it->second;
  };
  RunRecord r;
  auto format = whole_number(record_it->second);
  if (!format || *format < 1) return fail("its property \"Vorpane Record\" is no record version");
  r.format = static_cast<int>(*format);
  // The properties that say which inventory it is are required; the rest may be missing.
  for (std::string_view name : {rp::kServer, rp::kProject, rp::kFilter, rp::kKinds, rp::kStarted})
    if (!get(name)) return fail("its record lacks the property " + in_quotes(name));
  // Written before logins in addresses were refused, a login is never read back.
  r.server = server_without_login(*get(rp::kServer));
  // The required properties are dereferenced without a test from here on, relying on the loop
  // above. That loop asks only for presence; an empty value passes it.
  r.project = *get(rp::kProject);
  r.project_id = get(rp::kProjectId).value_or("");
  r.user = get(rp::kUser).value_or("");
  r.version = get(rp::kVersion).value_or("");

  std::string_view filter = *get(rp::kFilter);
  // The filter starts as full, so without this flag an unknown name would quietly read as every
  // object.
  bool known = false;
  for (const auto& [k, name] : kFilterNames)
    if (name == filter) r.filter.kind = k, known = true;
  if (!known) return fail("its property \"Vorpane Filter\" names no filter (" + in_quotes(filter) + ")");
  for (auto [name, day] : {std::pair{rp::kFirstDay, &r.filter.first}, std::pair{rp::kLastDay, &r.filter.last}}) {
    auto text = get(name);
    if (!text) continue;
    *day = parse_iso_day(*text);
    if (!*day) return fail("its property " + in_quotes(name) + " is no date (" + in_quotes(*text) + ")");
  }
  bool ranged = r.filter.kind != FilterKind::full && r.filter.kind != FilterKind::nothing;
  // The first comparison catches a range lacking a day, and a full or nothing filter with both
  // days. The second part is for full or nothing with just one day, where both sides of the
  // comparison are false.
  if (ranged != (r.filter.first && r.filter.last) || (!ranged && (r.filter.first || r.filter.last)))
    return fail("its filter and its first and last days do not agree");
  if (ranged && *r.filter.last < *r.filter.first) return fail("its filter's last day is before its first");
  // record_filter gives this kind only for a single date, so two different days contradict it.
  if (r.filter.kind == FilterKind::created_or_modified && r.filter.first != r.filter.last)
    return fail("its filter \"created or modified\" spans more than one day");

  std::string_view kinds = *get(rp::kKinds);
  // An empty list is valid and leaves no kind set. A comma at the end is tolerated, as "reports,"
  // leaves an empty rest that ends the loop; a repeated name sets the same bit again.
  while (!kinds.empty()) {
    auto comma = kinds.find(',');
    std::string_view name = kinds.substr(0, comma);
    auto k = kind_by_cli_name(name);
    if (!k) return fail("its property \"Vorpane Kinds\" names no kind " + in_quotes(name));
    r.kinds.set(*k);
    kinds = comma == std::string_view::npos ? std::string_view() : kinds.substr(comma + 1);
  }
  for (std::size_t k = 0; k < kKindCount; ++k) {
    auto total = get(total_name(k));
    // A missing total is no error: the count stays 0, the same as a written total of 0.
    if (!total) continue;
    auto v = total_number(*total);
    if (!r.kinds.test(k) || !v || *v < 0)
      return fail("its property " + in_quotes(total_name(k)) + " is no total of a listed kind");
    r.totals[k] = *v;
  }

  auto started = parse_utc_timestamp(*get(rp::kStarted));
  if (!started) return fail("its property \"Vorpane Run Start\" is no time");
  r.started = *started;
  r.date_time_format = get(rp::kDateTimeFormat).value_or("");
  r.date_format = get(rp::kDateFormat).value_or("");
  r.am = get(rp::kAm).value_or("");
  r.pm = get(rp::kPm).value_or("");
  r.locale = get(rp::kLocale).value_or("");
  r.time_zone = get(rp::kTimeZone).value_or("");
  // A missing offset leaves 0, while one that is there but malformed refuses the whole record.
  if (auto offset = get(rp::kUtcOffset)) {
    auto v = parse_offset(*offset);
    if (!v) return fail("its property \"Vorpane UTC Offset\" is no offset (" + in_quotes(*offset) + ")");
    r.utc_offset = *v;
  }
  return r;
}

// The object must stay on one line, because run_record_file reads only a file's first line.
std::string record_json(const RunRecord& r) {
  std::string out = "{";
  bool first = true;
  for (const RecordProperty& p : record_properties(r)) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, json_key(p.name));
    out += ':';
    if (p.number) out += p.value;
    else append_json_string(out, p.value);
  }
  out += '}';
  return out;
}

// run_record_file recognises an earlier companion by this succeeding, so a stricter rule here or
// in record_from_properties also changes which files a save may replace.
std::optional<RunRecord> record_from_json(std::string_view text, std::string& problem) {
  problem.clear();
  // With exceptions switched off, a syntax error comes back as a discarded value, tested next.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    problem = "it is no JSON object";
    return std::nullopt;
  }
  // This list must keep step with record_properties: a property written there but not named here
  // would be ignored on reading.
  std::vector<std::string> names;
  for (std::string_view v : {rp::kRecord, rp::kServer, rp::kProject, rp::kProjectId, rp::kUser, rp::kFilter,
                             rp::kFirstDay, rp::kLastDay, rp::kKinds, rp::kStarted, rp::kVersion,
                             rp::kDateTimeFormat, rp::kDateFormat, rp::kAm, rp::kPm, rp::kLocale, rp::kTimeZone,
                             rp::kUtcOffset})
    names.emplace_back(v);
  for (std::size_t k = 0; k < kKindCount; ++k) names.push_back(total_name(k));
  std::vector<RecordProperty> properties;
  for (const std::string& name : names) {
    auto it = j.find(json_key(name));
    if (it == j.end()) continue;
    if (it->is_string()) {
      properties.push_back({name, it->get<std::string>(), false});
    } else if (it->is_number_integer()) {
      // The number goes back to its decimal text so that it passes the same checks as a workbook's
      // value. A JSON number with a fraction or exponent, such as 1E+06, is refused below, though
      // the same total as a string is accepted.
      properties.push_back({name, it->dump(), true});
    } else {
      problem = "its " + in_quotes(json_key(name)) + " is neither text nor a whole number";
      return std::nullopt;
    }
  }
  return record_from_properties(properties, problem);
}

}  // namespace vorpane
