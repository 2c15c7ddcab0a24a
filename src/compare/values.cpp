/*
 * Decides whether two cells, one from each of two inventories, hold the same value even when they
 * were written as different types, date formats or time zones. A DateReading for each side, built
 * by date_readings, says how its dates were written; cell_wall turns a serial number or a text
 * into wall-clock seconds, cell_time moves these to an instant where the zones differ, and
 * same_value compares the results. Times travel as seconds from 1970-01-01 in an optional, where
 * nullopt means "not readable this way", so one reader can be tried after another. What cannot be
 * read as a date or boolean is compared as text. The list of system formats is built at its first
 * use and then shared.
 */
#include "compare/values.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/cell_text.h"

namespace vorpane {
namespace {

using namespace std::chrono;

// The UTF-8 bytes of "…": three bytes, but a single UTF-16 unit, which matters where lengths are
// measured against the cell limit.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Strips blanks only, not tabs or line ends. The result points into the caller's text and lives no
// longer than it does.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// No zone is applied here: 1970-01-02 01:00:00 gives 86400 + 3600 = 90000.
std::optional<std::int64_t> wall_seconds(int y, int mo, int d, int h, int mi, int s) {
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ymd.ok() refuses days such as 30 February. Second 60 is let through for leap seconds and
  // counts as the first second of the next minute.
  if (!ymd.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) return std::nullopt;
  return static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86400 + h * 3600 +
         mi * 60 + s;
}

// Reads 1 to `max` digits at `i`.
bool number_at(std::string_view s, std::size_t& i, int min_digits, int max_digits, int& out) {
  // At most 9 digits are asked for by the callers, which an int holds. Both `i` and `out` are
  // changed even when too few digits make the result false, so a caller must give up or restart
  // from its own index.
  int v = 0, n = 0;
  while (i < s.size() && n < max_digits && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i] - '0');
    ++i, ++n;
  }
  out = v;
  return n >= min_digits;
}

// Moves `i` only on a match, so it also serves to test for optional characters.
bool expect(std::string_view s, std::size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

// "hh:mm[:ss[.fff]]" at i; the seconds' fraction is dropped.
bool time_at(std::string_view s, std::size_t& i, int& h, int& mi, int& se) {
  // Cleared first because a text without seconds never sets it.
  se = 0;
  // Only the count of digits is checked here; a time such as 25:70 passes and is refused later by
  // wall_seconds.
  if (!number_at(s, i, 1, 2, h) || !expect(s, i, ':') || !number_at(s, i, 2, 2, mi)) return false;
  if (expect(s, i, ':')) {
    if (!number_at(s, i, 2, 2, se)) return false;
    if (expect(s, i, '.')) {
      int frac;
      // A tenth digit of the fraction would stay unread, and the callers then refuse the text
      // because something is left over.
      if (!number_at(s, i, 1, 9, frac)) return false;
    }
  }
  return true;
}

// 2026-12-21, 2026-12-21 14:30:05, 2026-12-21T14:30:05[.f][Z]
std::optional<std::int64_t> iso_time(std::string_view s) {
  std::size_t i = 0;
  int y, mo, d, h = 0, mi = 0, se = 0;
  if (!number_at(s, i, 4, 4, y) || !expect(s, i, '-') || !number_at(s, i, 2, 2, mo) ||
      !expect(s, i, '-') || !number_at(s, i, 2, 2, d))
    return std::nullopt;
  if (i < s.size()) {
    if (s[i] != ' ' && s[i] != 'T') return std::nullopt;
    ++i;
    if (!time_at(s, i, h, mi, se)) return std::nullopt;
    // The result is ignored on purpose: the mark is optional, and the check below refuses anything
    // after it.
    expect(s, i, 'Z');
  }
  if (i != s.size()) return std::nullopt;
  return wall_seconds(y, mo, d, h, mi, se);
}

// Month first, as the Windows tool wrote under a US locale: 12/20/2026 9:51:38 PM.
std::optional<std::int64_t> month_first_time(std::string_view s) {
  std::size_t i = 0;
  int mo, d, y, h = 0, mi = 0, se = 0;
  if (!number_at(s, i, 1, 2, mo) || !expect(s, i, '/') || !number_at(s, i, 1, 2, d) ||
      !expect(s, i, '/') || !number_at(s, i, 4, 4, y))
    return std::nullopt;
  if (i < s.size()) {
    if (!expect(s, i, ' ')) return std::nullopt;
    if (!time_at(s, i, h, mi, se)) return std::nullopt;
    if (i < s.size()) {
      if (!expect(s, i, ' ')) return std::nullopt;
      // The mark is the whole rest of the text, so "PM" followed by anything else is refused.
      // Without a mark the hour is taken as a 24-hour one.
      std::string_view mark = s.substr(i);
      bool pm = mark == "PM" || mark == "pm";
      if (!pm && mark != "AM" && mark != "am") return std::nullopt;
      if (h < 1 || h > 12) return std::nullopt;
      // The remainder turns 12 into 0 before the half day is added: 12 AM is 0, 12 PM is 12 and 9
      // PM is 21.
      h = h % 12 + (pm ? 12 : 0);
      i = s.size();
    }
  }
  return wall_seconds(y, mo, d, h, mi, se);
}

bool c_time_locale() {
  // A null second argument only asks for the current locale and does not change it.
  const char* name = std::setlocale(LC_TIME, nullptr);
  return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
         std::strncmp(name, "C.", 2) == 0;
}

// The reader's own locale's short date and time, as this tool writes them there.
std::optional<std::int64_t> locale_time(std::string_view s) {
  if (c_time_locale()) return std::nullopt;
  // strptime needs a terminated string, which a view does not promise.
  std::string text(s);
  for (const char* format : {"%x %X", "%x"}) {
    // A new tm for each format, since a failed attempt may have filled some fields already.
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), format, &tm);
    // The whole text must be used up, so "%x" cannot take a date followed by an unread time. A tm
    // counts years from 1900 and months from 0, hence the additions.
    if (end && *end == '\0')
      return wall_seconds(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec);
  }
  return std::nullopt;
}

std::optional<bool> boolean_of(CellView c) {
  std::string_view t = trim(c.text);
  // A boolean cell always gets an answer: whatever is not one of the three true forms is false.
  // For other types "1" is not a boolean, and only the words true and false count.
  if (c.type == CellType::boolean) return t == "1" || t == "true" || t == "TRUE";
  if (t.size() == 4 && (t[0] == 'T' || t[0] == 't') &&
      (t.substr(1) == "rue" || t.substr(1) == "RUE"))
    return true;
  if (t.size() == 5 && (t[0] == 'F' || t[0] == 'f') &&
      (t.substr(1) == "alse" || t.substr(1) == "ALSE"))
    return false;
  return std::nullopt;
}

// A text that the cell limit cut: its kept part (without "…").
std::optional<std::string_view> kept_text(std::string_view s) {
  if (s.size() < kEllipsis.size() || s.substr(s.size() - kEllipsis.size()) != kEllipsis)
    return std::nullopt;
  // A text well below the limit that ends in "…" simply ends that way and was not cut. One unit
  // short of the limit still counts as cut.
  if (utf16_units(s) + 1 < kCellTextMax) return std::nullopt;
  return s.substr(0, s.size() - kEllipsis.size());
}

bool same_text(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto ka = kept_text(a), kb = kept_text(b);
  // With neither text cut, the inequality found above is final.
  if (!ka && !kb) return false;
  std::string_view x = ka ? *ka : a, y = kb ? *kb : b;
  // When both were cut, their kept parts may differ in length and only the common start can be
  // compared.
  std::size_t n = std::min(x.size(), y.size());
  // A cut text is the start of the whole one.
  if (ka && !kb && x.size() > y.size()) return false;
  // A kept part longer than the whole text cannot be its beginning. After these two tests `n` is
  // the length of the kept part when just one text was cut.
  if (kb && !ka && y.size() > x.size()) return false;
  return x.substr(0, n) == y.substr(0, n);
}

// A format's conversions as the pieces a reader matches; false for one it cannot read back.
bool pieces_of(std::string_view f, std::vector<TextDateFormat::Piece>& out) {
  using P = TextDateFormat::Piece;
  // Adjoining literal characters are gathered into one piece, so "%H:%M" becomes hour, ":" and
  // minute, and a longer separator is matched in one go.
  auto literal = [&](std::string_view t) {
    if (out.empty() || out.back().kind != P::literal) out.push_back({P::literal, {}});
    out.back().text += t;
  };
  for (std::size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      literal(f.substr(i++, 1));
      continue;
    }
    // Flags and widths are skipped, as they change only the padding or case: "%-d" and "%02d" both
    // read as a day.
    std::size_t j = i + 1;
    while (j < f.size() && std::strchr("_-0^#", f[j]) != nullptr) ++j;
    while (j < f.size() && f[j] >= '0' && f[j] <= '9') ++j;
    if (j >= f.size() || f[j] == 'E' || f[j] == 'O') return false;  // eras, other digits
    char c = f[j];
    i = j + 1;
    switch (c) {
      case 'd': case 'e': out.push_back({P::day, {}}); break;
      case 'm': out.push_back({P::month, {}}); break;
      case 'Y': out.push_back({P::year, {}}); break;
      case 'y': out.push_back({P::year2, {}}); break;
      case 'H': case 'k': out.push_back({P::hour, {}}); break;
      case 'I': case 'l': out.push_back({P::hour12, {}}); break;
      case 'M': out.push_back({P::minute, {}}); break;
      case 'S': out.push_back({P::second, {}}); break;
      case 'p': case 'P': out.push_back({P::ampm, {}}); break;
      case 'b': case 'h': case 'B': out.push_back({P::month_name, {}}); break;
      case 'a': case 'A': out.push_back({P::day_name, {}}); break;
      case 'Z': out.push_back({P::zone_name, {}}); break;
      case 'z': out.push_back({P::zone_offset, {}}); break;
      case 'n': literal("\n"); break;
      case 't': literal("\t"); break;
      case '%': literal("%"); break;
      // The combined conversions are expanded by a recursive call that appends to the same list.
      case 'T': if (!pieces_of("%H:%M:%S", out)) return false; break;
      case 'R': if (!pieces_of("%H:%M", out)) return false; break;
      case 'D': if (!pieces_of("%m/%d/%y", out)) return false; break;
      // One unknown conversion makes the whole format unusable. `out` then holds a partial list,
      // which the caller has to drop.
      default: return false;
    }
  }
  return true;
}

// Folds ASCII letters only; the bytes of accented letters must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The longest of `names` at i (case aside); its index, or -1.
int name_at(std::string_view s, std::size_t& i, const std::vector<std::string>& names) {
  int best = -1;
  std::size_t best_size = 0;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& n = names[k];
    // Only a strictly longer name replaces the best so far, so "March" wins over "Mar" whatever
    // their order, and of two equally long matches the lower index stays.
    if (n.empty() || n.size() <= best_size || i + n.size() > s.size()) continue;
    if (equal_ignoring_case(s.substr(i, n.size()), n)) best = static_cast<int>(k), best_size = n.size();
  }
  // Without a match best_size is 0 and `i` stays where it was.
  i += best_size;
  return best;
}

}  // namespace

std::optional<TextDateFormat> TextDateFormat::make(std::string_view with_time, std::string_view date_only,
                                                   std::string am, std::string pm, const std::string& names) {
  TextDateFormat f;
  // The format with a time is required, while an empty date-only format just means that read() has
  // no second form to try. One that is given but unreadable still refuses the whole.
  if (with_time.empty() || !pieces_of(with_time, f.with_time_)) return std::nullopt;
  if (!date_only.empty() && !pieces_of(date_only, f.date_only_)) return std::nullopt;
  f.am_ = std::move(am);
  f.pm_ = std::move(pm);
  // Looks through both lists, since a name in either one needs the locale's tables.
  auto uses = [&](Piece::Kind k) {
    for (const auto* list : {&f.with_time_, &f.date_only_})
      for (const Piece& p : *list)
        if (p.kind == k) return true;
    return false;
  };
  if (uses(Piece::month_name) || uses(Piece::day_name)) {
    // Names are the writer's locale's: without that locale here, the texts cannot be read.
    if (names.empty() || !date_text_form_of(names, &f.months_, &f.days_)) return std::nullopt;
  }
  return f;
}

// Ranks by the first date piece, passing over day names and times: "%d/%m/%Y" is 0, "%Y-%m-%d" 1,
// "%m/%d/%Y" 2 and "%y-%m-%d" 3. A lower rank is tried earlier by system_date_formats.
int TextDateFormat::rank() const {
  for (const Piece& p : with_time_) {
    switch (p.kind) {
      case Piece::day: return 0;
      case Piece::year: return 1;
      case Piece::month: case Piece::month_name: return 2;
      case Piece::year2: return 3;
      default: break;
    }
  }
  return 4;
}

std::optional<std::int64_t> TextDateFormat::read(std::string_view text) const {
  // Each form must match the text to its end, so a text without a time fails here and goes on to
  // the date-only form.
  if (auto t = read(text, with_time_)) return t;
  if (!date_only_.empty()) return read(text, date_only_);
  return std::nullopt;
}

std::optional<std::int64_t> TextDateFormat::read(std::string_view s, const std::vector<Piece>& pieces) const {
  // -1 marks a date part not read yet, and the check at the end demands all three. Time parts
  // start at 0, so a date alone means midnight.
  int y = -1, mo = -1, d = -1, h = 0, mi = 0, se = 0;
  int pm = -1;  // -1: no AM/PM text; 0 AM; 1 PM
  bool twelve = false;
  std::size_t i = 0;
  auto number = [&](int max_digits, int& out, int min_digits = 1) {
    while (i < s.size() && s[i] == ' ') ++i;  // %e, %k, %l and the '_' flag pad with blanks
    return number_at(s, i, min_digits, max_digits, out);
  };
  for (const Piece& p : pieces) {
    switch (p.kind) {
      case Piece::literal:
        // `i` never passes the end of the text, so substr cannot throw; too short a rest just
        // fails to match.
        if (s.substr(i, p.text.size()) != p.text) return std::nullopt;
        i += p.text.size();
        break;
      case Piece::day: if (!number(2, d)) return std::nullopt; break;
      case Piece::month: if (!number(2, mo)) return std::nullopt; break;
      case Piece::year:  // this tool writes every year with four digits
        if (!number(4, y, 4)) return std::nullopt;
        break;
      case Piece::year2:
        if (!number(2, y)) return std::nullopt;
        // 68 becomes 2068 and 69 becomes 1969.
        y += y < 69 ? 2000 : 1900;  // as strptime's %y
        break;
      case Piece::hour: if (!number(2, h)) return std::nullopt; break;
      case Piece::hour12:
        if (!number(2, h)) return std::nullopt;
        twelve = true;
        break;
      case Piece::minute: if (!number(2, mi)) return std::nullopt; break;
      case Piece::second: if (!number(2, se)) return std::nullopt; break;
      case Piece::ampm: {
        // The longer text first, so that one that starts the other is not taken for it.
        const std::string* first = am_.size() >= pm_.size() ? &am_ : &pm_;
        const std::string* second = first == &am_ ? &pm_ : &am_;
        bool matched = false;
        for (const std::string* t : {first, second}) {
          if (t->empty() || !equal_ignoring_case(s.substr(i, t->size()), *t)) continue;
          pm = t == &pm_ ? 1 : 0;
          i += t->size();
          matched = true;
          break;
        }
        // Where the writer had no AM and PM texts at all, nothing is there to match and the hour
        // stays as written. If either text exists, one of them must be found.
        if (!matched && !(am_.empty() && pm_.empty())) return std::nullopt;
        break;
      }
      case Piece::month_name: {
        int k = name_at(s, i, months_);
        if (k < 0) return std::nullopt;
        // The list may repeat the twelve months in other forms, January first each time: index 14
        // gives 14 % 12 + 1 = 3, March.
        mo = k % 12 + 1;
        break;
      }
      case Piece::day_name:
        // The name is only passed over; it is not checked against the date.
        if (name_at(s, i, days_) < 0) return std::nullopt;
        break;
      // Passes over everything up to the next blank. The zone used for conversion is the one in
      // the DateReading, not this text.
      case Piece::zone_name: {
        std::size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        if (i == start) return std::nullopt;
        break;
      }
      // A sign and exactly four digits, as in +0200, are required but not applied to the time.
      case Piece::zone_offset: {
        int v;
        if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return std::nullopt;
        ++i;
        if (!number_at(s, i, 4, 4, v)) return std::nullopt;
        break;
      }
    }
  }
  // Text left over is a failure too, so a format never accepts just the beginning of a longer
  // text.
  if (i != s.size() || y < 0 || mo < 0 || d < 0) return std::nullopt;
  // The half day is applied only now because the AM/PM text may stand before the hour. Without
  // such a text the hour is kept as read.
  if (twelve && pm >= 0) {
    if (h < 1 || h > 12) return std::nullopt;
    h = h % 12 + (pm ? 12 : 0);
  }
  return wall_seconds(y, mo, d, h, mi, se);
}

const std::vector<TextDateFormat>& system_date_formats() {
  // Initialised once, even when several threads call at the same time, and not changed afterwards,
  // so the returned reference can be shared.
  static const std::vector<TextDateFormat> formats = [] {
    std::vector<std::string> names;
    const char* own = std::setlocale(LC_TIME, nullptr);
    if (own) names.emplace_back(own);
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code a missing folder gives an empty loop instead of an exception.
    for (auto it = std::filesystem::directory_iterator("/usr/lib/locale", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::string n = it->path().filename().string();
      if (n.find(".utf8") != std::string::npos) found.push_back(n);
    }
    // Locales kept in the locale archive are named by the list of supported ones.
    std::ifstream supported("/usr/share/i18n/SUPPORTED");
    for (std::string line; std::getline(supported, line);) {
      auto blank = line.find(' ');
      if (blank != std::string::npos && line.compare(blank + 1, std::string::npos, "UTF-8") == 0)
        found.push_back(line.substr(0, blank));
    }
    // Folder order is unspecified; sorting makes the order of trial the same on each run. The
    // reader's own locale was added before and is not sorted in.
    std::sort(found.begin(), found.end());
    names.insert(names.end(), found.begin(), found.end());
    std::vector<TextDateFormat> out;
    std::set<std::string> seen;
    for (const std::string& name : names) {
      std::vector<std::string> months, days;
      auto form = date_text_form_of(name, &months, &days);
      if (!form) continue;
      // Many locales write dates alike. The key joins all that affects reading, so each distinct
      // form is tried once instead of once per locale.
      std::string key = form->date_time_format + '\n' + form->date_format + '\n' + form->am + '\n' + form->pm;
      for (const auto& m : months) key += '\n' + m;
      for (const auto& d : days) key += '\n' + d;
      if (!seen.insert(key).second) continue;
      if (auto f = TextDateFormat::make(form->date_time_format, form->date_format, form->am, form->pm, name))
        out.push_back(std::move(*f));
    }
    // A text that reads more than one way (10/01/24) is taken day-first, as most locales write
    // it, then month-first; two-digit years first last. The reader's own locale stays first.
    if (!out.empty())
      std::stable_sort(out.begin() + 1, out.end(),
                       [](const TextDateFormat& a, const TextDateFormat& b) { return a.rank() < b.rank(); });
    return out;
  }();
  return formats;
}

std::pair<std::unique_ptr<DateReading>, std::unique_ptr<DateReading>> date_readings(
    const std::optional<RunRecord>& old_record, bool old1904, const std::optional<RunRecord>& new_record,
    bool new1904) {
  auto reading = [](const std::optional<RunRecord>& r, bool date1904) {
    auto out = std::make_unique<DateReading>();
    out->date1904 = date1904;
    // Without a record there is no format or zone to set, and only the date system is known.
    if (!r) return out;
    out->format = TextDateFormat::make(r->date_time_format, r->date_format, r->am, r->pm, r->locale);
    if (!r->time_zone.empty()) out->zone = ZoneRules::load(r->time_zone);
    // The recorded offset stands in when no zone was named or its rules could not be loaded.
    if (!out->zone) out->zone = ZoneRules::fixed(r->utc_offset);
    return out;
  };
  auto a = reading(old_record, old1904), b = reading(new_record, new1904);
  if (old_record && new_record) {
    // One zone by name (or, without names, by offset) needs no conversion: wall-clock times
    // of one zone compare as they are, whatever the offset at each run's start.
    bool same = !old_record->time_zone.empty() || !new_record->time_zone.empty()
                    ? old_record->time_zone == new_record->time_zone
                    : old_record->utc_offset == new_record->utc_offset;
    // Set alike on both sides, as a wall time on one side cannot be compared with an instant on
    // the other. A name on one side only counts as a different zone.
    a->to_utc = b->to_utc = !same;
  }
  return {std::move(a), std::move(b)};
}

std::optional<double> number_text(std::string_view text) {
  double v = 0;
  // from_chars ignores the locale, so the decimal mark is always a point. It must reach the end of
  // the text: "1,5" and "12 " are not numbers.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

namespace {

// The cell's date as wall-clock time of its inventory's zone.
std::optional<std::int64_t> cell_wall(CellView cell, const DateReading& reading) {
  std::optional<std::int64_t> wall;
  if (cell.type == CellType::number) {
    auto v = number_text(cell.text);
    if (!v) return std::nullopt;
    auto lt = serial_time(*v, reading.date1904);
    if (!lt) return std::nullopt;
    wall = wall_seconds(lt->year, lt->month, lt->day, lt->hour, lt->minute, lt->second);
  } else if (cell.type == CellType::text) {
    std::string_view s = trim(cell.text);
    // The order settles texts that read more than one way: the format recorded by the writer comes
    // first, and the general guesses follow only when it fails.
    if (reading.format) wall = reading.format->read(s);
    if (!wall) wall = iso_time(s);
    if (!wall) wall = locale_time(s);
    if (!wall) wall = month_first_time(s);
    if (!wall && !reading.format) {
      // Written under a locale it does not name: the one that read its last text first.
      const std::vector<TextDateFormat>& all = system_date_formats();
      // Starting with the last success keeps one column of ambiguous dates on one reading and
      // saves trying every format. Relaxed order is enough, since the index guards no other data
      // and is range checked before use.
      int last = reading.last_system_format.load(std::memory_order_relaxed);
      if (last >= 0 && static_cast<std::size_t>(last) < all.size()) wall = all[static_cast<std::size_t>(last)].read(s);
      for (std::size_t k = 0; !wall && k < all.size(); ++k) {
        wall = all[k].read(s);
        if (wall) reading.last_system_format.store(static_cast<int>(k), std::memory_order_relaxed);
      }
    }
  }
  return wall;
}

}  // namespace

std::optional<std::int64_t> cell_time(CellView cell, const DateReading& reading) {
  auto wall = cell_wall(cell, reading);
  if (!wall) return std::nullopt;
  // Without a conversion the wall time itself is the result, comparable only with a time from the
  // same zone.
  if (reading.to_utc && reading.zone) return reading.zone->instant_of(*wall);
  return wall;
}

std::optional<std::int64_t> cell_time(CellView cell, bool date1904) {
  DateReading reading;
  reading.date1904 = date1904;
  return cell_time(cell, reading);
}

bool same_value(int field, CellView a, bool a1904, CellView b, bool b1904) {
  DateReading ra, rb;
  ra.date1904 = a1904;
  rb.date1904 = b1904;
  return same_value(field, a, ra, b, rb);
}

bool same_value(int field, CellView a, const DateReading& ra, CellView b, const DateReading& rb) {
  // Equal number texts do not settle it when the date systems differ, since one serial number is
  // then two dates 1462 days apart. Other fields with such numbers fall through to the text
  // comparison below and still come out equal.
  const bool date = field == kCreated || field == kModified;
  // One wall-clock text in two time zones is two instants.
  if (a.type == b.type && a.text == b.text && (a.type != CellType::number || ra.date1904 == rb.date1904) &&
      !(date && ra.to_utc))
    return true;
  if (date) {
    auto ta = cell_time(a, ra), tb = cell_time(b, rb);
    if (ta && tb && *ta != *tb && ra.to_utc && ra.zone && rb.zone) {
      // A wall time of the hour a change back from summer time repeats is either of two
      // instants: the same as the other's if one of them is.
      auto wa = cell_wall(a, ra), wb = cell_wall(b, rb);
      // Both walls are set here, because cell_time succeeded for the same cells. In Berlin, 02:30
      // in the repeated hour is either 00:30 or 01:30 UTC; the first pairing is already known to
      // differ, so the three others are tried.
      std::int64_t la = ra.zone->later_instant_of(*wa), lb = rb.zone->later_instant_of(*wb);
      return la == *tb || *ta == lb || la == lb;
    }
    // When only one side reads as a date, the cells are compared further down like other values.
    if (ta && tb) return *ta == *tb;
  } else if (field == kHidden) {
    auto ba = boolean_of(a), bb = boolean_of(b);
    if (ba && bb) return *ba == *bb;
  }
  // Applies to every field: a boolean cell holding 1 equals a text cell holding "True", though
  // their texts differ.
  if (a.type == CellType::boolean || b.type == CellType::boolean) {
    auto ba = boolean_of(a), bb = boolean_of(b);
    if (ba && bb) return *ba == *bb;
  }
  return same_text(a.text, b.text);
}

FieldValue field_value(int field, CellView cell, bool date1904) {
  switch (cell.type) {
    case CellType::empty:
      return {};
    case CellType::text:
      return FieldValue::of_text(cell.text);
    case CellType::boolean:
      return FieldValue::of_boolean(boolean_of(cell).value_or(false));
    case CellType::number:
      // A number that is no valid serial date is kept as a plain number instead of being lost.
      if (field == kCreated || field == kModified)
        if (auto v = number_text(cell.text))
          if (auto lt = serial_time(*v, date1904)) return FieldValue::of_time(*lt);
      return FieldValue::of_number(cell.text);
  }
  // Reached only if the type is none of the values listed above.
  return {};
}

}  // namespace vorpane
