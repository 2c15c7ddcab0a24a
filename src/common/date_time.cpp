/*
 * Turns moments and calendar days into text in the style of the LC_TIME locale, and reads ISO 8601
 * text back. The formatter reads the locale once, when it is made, and cuts its formats into
 * pieces; each append then writes those pieces by hand and leaves to strftime whatever they cannot
 * express. Moments pass through to_local_tm for local fields, while iso_utc_text and the parsers
 * work in UTC by calendar arithmetic alone. Other functions describe the formats for a reader
 * elsewhere and find the time zone's name. The locale must therefore be set before a formatter is
 * built.
 */
#include "common/date_time.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

namespace vorpane {
namespace {

using namespace std::chrono;

// Under the C locales %x gives "12/21/26", which loses the century: write ISO 8601 instead.
bool c_time_locale() {
  // A null second argument only asks for the current locale and changes nothing.
  const char* name = std::setlocale(LC_TIME, nullptr);
  if (name == nullptr) return true;
  return std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
         std::strncmp(name, "C.", 2) == 0;
}

// The year with at least four digits: strftime's %Y writes the year 33 as "33".
std::string four_digit_year(int year) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, year < 0 ? "-%04d" : "%04d", year < 0 ? -year : year);
  return std::string(buf, static_cast<std::size_t>(n));
}

// `format` with each %Y replaced by the four-digit year (as literal text for strftime).
std::string with_four_digit_years(std::string_view format, int year) {
  // Conversions are copied as pairs, so in "%%Y" the pair "%%" is passed over whole and the Y
  // after it stays plain text. "%EY" is left alone for the same reason.
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 'Y') {
        out += four_digit_year(year);
      } else {
        out.append(format.substr(i, 2));
      }
      ++i;
      continue;
    }
    out += format[i];
  }
  return out;
}

// The year text of four_digit_year at p; returns its end.
char* put_year(char* p, int year) {
  // The wider type lets the smallest int be negated without overflow.
  long long v = year;
  if (v < 0) {
    *p++ = '-';
    v = -v;
  }
  char digits[24];
  int n = 0;
  // The digits come out last first and are copied back in reverse. Year 33 gives two digits, so
  // two zeros go before them: "0033". The do-while makes year 0 yield one digit, hence "0000".
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < 4; ++i) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

// Needs v from 0 to 99, which callers check with two_digits; any other value would give characters
// that are not digits.
char* put_two(char* p, int v) {
  *p++ = static_cast<char>('0' + v / 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

bool two_digits(int v) { return v >= 0 && v <= 99; }

// Seconds since the epoch are what time_t counts here, so the count passes straight through.
// localtime_r also fills tm_gmtoff, on which utc_offset_at relies.
std::tm to_local_tm(Timestamp t) {
  std::time_t tt = static_cast<std::time_t>(t.time_since_epoch().count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// Takes ASCII digits only, with no sign or blank, so a value read here is never negative. `out` is
// written only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// "YYYY-MM-DDThh:mm:ss" at the start of s; the rest is left to the caller.
std::optional<Timestamp> parse_base(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length test comes first because the fixed positions after it are read without further
  // checks.
  if (s.size() < 19 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses days the calendar lacks, such as 2023-02-29. A leap second written as 60 is
  // refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  return sys_days{ymd} + hours{h} + minutes{mi} + seconds{se};
}

}  // namespace

DateTimeFormatter::DateTimeFormatter() : iso_(c_time_locale()) {
  if (iso_) {
    date_format_ = "%Y-%m-%d";
    date_time_format_ = "%Y-%m-%d %H:%M:%S";
  } else {
    // The locale's own %x and %X, with the year written whole.
    date_format_ = nl_langinfo(D_FMT);
    date_time_format_ = date_format_ + " " + nl_langinfo(T_FMT);
  }
  // These three are set before any compile call, since compile expands %r through ampm_format_.
  am_ = nl_langinfo(AM_STR);
  pm_ = nl_langinfo(PM_STR);
  ampm_format_ = nl_langinfo(T_FMT_AMPM);
  if (ampm_format_.empty()) ampm_format_ = "%I:%M:%S %p";  // as strftime's %r falls back
  // Putting a year in changes the text only if it holds a real %Y. The date-and-time format
  // contains the date format, so one test covers both. Without %Y the two formats suit every year
  // and are compiled once.
  has_year_ = with_four_digit_years(date_time_format_, 0) != date_time_format_;
  if (!has_year_) {
    date_ = compile(date_format_);
    date_time_ = compile(date_time_format_);
  }
}

DateTimeFormatter::Format DateTimeFormatter::compile(std::string text) const {
  Format f;
  f.text = std::move(text);
  compile(f.text, f.pieces, 0);
  f.by_hand = std::none_of(f.pieces.begin(), f.pieces.end(),
                           [](const Piece& p) { return p.kind == Piece::other; });
  return f;
}

// Conversions are cut as strftime reads them: %, flags, width, an E or O modifier, the
// conversion character. Those that strftime writes alike in every locale (two-digit fields,
// its own sub-formats, %p from the locale's AM and PM texts) are written by hand.
void DateTimeFormatter::compile(std::string_view f, std::vector<Piece>& pieces, int depth) const {
  // Neighbouring literal text is joined into one piece: "%H:%M" becomes hour, ":" and minute.
  auto literal = [&](std::string_view t) {
    if (pieces.empty() || pieces.back().kind != Piece::literal) pieces.push_back({Piece::literal, {}});
    pieces.back().text += t;
  };
  for (std::size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      literal(f.substr(i, 1));
      ++i;
      continue;
    }
    // The NUL test in the flag loop is needed because strchr also finds the terminator of its own
    // string.
    std::size_t j = i + 1;
    while (j < f.size() && f[j] != '\0' && std::strchr("_-0^#", f[j]) != nullptr) ++j;
    while (j < f.size() && f[j] >= '0' && f[j] <= '9') ++j;
    if (j < f.size() && (f[j] == 'E' || f[j] == 'O')) ++j;
    if (j < f.size()) ++j;
    std::string_view spec = f.substr(i, j - i);
    i = j;
    Piece::Kind kind = Piece::other;
    // A flag, width or modifier makes the conversion longer than two characters, as in "%-d" or
    // "%Ey". It then stays `other`, as does a lone % at the end, and the whole format goes to
    // strftime.
    if (spec.size() == 2) {
      switch (spec[1]) {
        case 'd': kind = Piece::day; break;
        case 'e': kind = Piece::day_space; break;
        case 'm': kind = Piece::month; break;
        case 'y': kind = Piece::year2; break;
        case 'H': kind = Piece::hour; break;
        case 'I': kind = Piece::hour12; break;
        case 'M': kind = Piece::minute; break;
        case 'S': kind = Piece::second; break;
        case 'p': kind = Piece::ampm; break;
        case '%': literal("%"); continue;
        case 'n': literal("\n"); continue;
        case 't': literal("\t"); continue;
        // strftime's own sub-formats
        case 'T': compile("%H:%M:%S", pieces, depth); continue;
        case 'R': compile("%H:%M", pieces, depth); continue;
        case 'D': compile("%m/%d/%y", pieces, depth); continue;
        case 'r':
          // A locale's %r format could itself contain %r; the depth limit ends that recursion and
          // leaves the conversion to strftime.
          if (depth < 2) {
            compile(ampm_format_, pieces, depth + 1);
            continue;
          }
          break;
        default: break;
      }
    }
    pieces.push_back({kind, kind == Piece::other ? std::string(spec) : std::string()});
  }
}

// The cast keeps the index in range for negative years. Years 64 apart share a slot: 2026 and 2090
// both fall on 42, and the later one replaces the earlier. The returned reference therefore holds
// only until another year takes the slot, and a formatter must serve one thread at a time.
const DateTimeFormatter::Format& DateTimeFormatter::format(int year, bool with_time) {
  if (!has_year_) return with_time ? date_time_ : date_;
  Year& y = years_[static_cast<unsigned>(year) % std::size(years_)];
  if (!y.set || y.year != year) {
    y.set = true;
    y.year = year;
    y.date = compile(with_four_digit_years(date_format_, year));
    y.date_time = compile(with_four_digit_years(date_time_format_, year));
  }
  return with_time ? y.date_time : y.date;
}

// The format's text piece by piece into `buf`, as strftime would write it into 256 bytes;
// false when a piece cannot say for sure (a conversion not written by hand, a field out of its
// range, no room), and strftime is to write the whole.
bool DateTimeFormatter::written(const Format& f, const std::tm& tm, char (&buf)[256],
                                std::size_t& n) const {
  constexpr std::size_t kRoom = sizeof buf - 1;  // strftime keeps a byte for the NUL
  n = 0;
  auto text = [&](std::string_view t) {
    // n never exceeds kRoom, so the subtraction cannot wrap round.
    if (t.size() > kRoom - n) return false;
    std::memcpy(buf + n, t.data(), t.size());
    n += t.size();
    return true;
  };
  auto two = [&](int v) {
    if (!two_digits(v) || kRoom - n < 2) return false;
    put_two(buf + n, v);
    n += 2;
    return true;
  };
  if (!f.by_hand) return false;
  for (const Piece& p : f.pieces) {
    bool ok = false;
    switch (p.kind) {
      case Piece::literal: ok = text(p.text); break;
      case Piece::day: ok = two(tm.tm_mday); break;
      case Piece::day_space:
        // A day below ten gets a leading blank, as %e does: 7 picks the one character "7" out of
        // the digit string and gives " 7".
        ok = tm.tm_mday >= 0 && tm.tm_mday < 10 ? text({" ", 1}) && text({"0123456789" + tm.tm_mday, 1})
                                                : two(tm.tm_mday);
        break;
      case Piece::month: ok = two(tm.tm_mon + 1); break;
      case Piece::year2: ok = tm.tm_year + 1900 >= 0 && two((tm.tm_year + 1900) % 100); break;
      case Piece::hour: ok = two(tm.tm_hour); break;
      case Piece::hour12:
        // Hours 0 and 12 both give 12, and 13 gives 1. The range test comes first because 24 would
        // otherwise pass as 12.
        ok = tm.tm_hour >= 0 && tm.tm_hour <= 23 && two(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12);
        break;
      case Piece::minute: ok = two(tm.tm_min); break;
      case Piece::second: ok = two(tm.tm_sec); break;
      case Piece::ampm: ok = tm.tm_hour >= 0 && text(tm.tm_hour > 11 ? pm_ : am_); break;
      case Piece::other: break;
    }
    // What is already in `buf` does not matter, as the caller lets strftime start again from the
    // beginning.
    if (!ok) return false;
  }
  return true;
}

void DateTimeFormatter::append(std::string& out, const std::tm& tm, bool with_time) {
  const int year = tm.tm_year + 1900;
  if (iso_ && two_digits(tm.tm_mon + 1) && two_digits(tm.tm_mday) && two_digits(tm.tm_hour) &&
      two_digits(tm.tm_min) && two_digits(tm.tm_sec)) {
    // Room for the longest case: a sign, ten digits of year and the fifteen characters of "-MM-DD
    // hh:mm:ss".
    char buf[48];
    char* p = put_year(buf, year);
    *p++ = '-';
    p = put_two(p, tm.tm_mon + 1);
    *p++ = '-';
    p = put_two(p, tm.tm_mday);
    if (with_time) {
      *p++ = ' ';
      p = put_two(p, tm.tm_hour);
      *p++ = ':';
      p = put_two(p, tm.tm_min);
      *p++ = ':';
      p = put_two(p, tm.tm_sec);
    }
    out.append(buf, p);
    return;
  }
  const Format& f = format(year, with_time);
  char buf[256];
  std::size_t n = 0;
  // strftime returns 0 when the text does not fit, and then nothing is appended.
  if (!f.text.empty() && !written(f, tm, buf, n)) n = std::strftime(buf, sizeof buf, f.text.c_str(), &tm);
  out.append(buf, n);
}

void DateTimeFormatter::append(std::string& out, Timestamp t) {
  std::tm tm = to_local_tm(t);
  bool midnight = tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0;
  append(out, tm, !midnight);
}

void DateTimeFormatter::append(std::string& out, Day d) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(d.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(d.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(d.day()));
  // The weekday is worked out because a locale's short date may name it.
  tm.tm_wday = static_cast<int>(weekday{sys_days{d}}.c_encoding());
  append(out, tm, false);
}

std::string date_time_text(Timestamp t) {
  std::string out;
  // The formatter lives for this one text, so LC_TIME is read anew on each call; a loop does
  // better to keep its own.
  DateTimeFormatter().append(out, t);
  return out;
}

std::string date_text(Day d) {
  std::string out;
  DateTimeFormatter().append(out, d);
  return out;
}

namespace {

// strftime's own sub-formats spelt out, so that a reader elsewhere needs no locale to know them.
std::string spelt_out(std::string_view f, std::string_view ampm, int depth = 0) {
  // Characters after % are taken in pairs, so "%%T" keeps its plain T, and unknown pairs are
  // copied unchanged. %Y stays a conversion here, whereas the formatter writes the year in.
  std::string out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%' || i + 1 >= f.size()) {
      out += f[i];
      continue;
    }
    char c = f[++i];
    switch (c) {
      case 'T': out += "%H:%M:%S"; break;
      case 'R': out += "%H:%M"; break;
      case 'D': out += "%m/%d/%y"; break;
      case 'r':
        if (depth < 2) out += spelt_out(ampm, ampm, depth + 1);
        else out += "%r";
        break;
      default: out += '%'; out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<DateTextForm> date_text_form_of(const std::string& name, std::vector<std::string>* months,
                                              std::vector<std::string>* days) {
  // Loads only the time category into an object of its own, so the process's current locale is
  // untouched.
  locale_t loc = newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return std::nullopt;
  DateTextForm form;
  form.locale = name;
  form.am = nl_langinfo_l(AM_STR, loc);
  form.pm = nl_langinfo_l(PM_STR, loc);
  std::string_view n = name;
  if (n == "C" || n == "POSIX" || n.substr(0, 2) == "C.") {
    form.date_format = "%Y-%m-%d";
    form.date_time_format = "%Y-%m-%d %H:%M:%S";
  } else {
    std::string ampm = nl_langinfo_l(T_FMT_AMPM, loc);
    if (ampm.empty()) ampm = "%I:%M:%S %p";
    std::string date = nl_langinfo_l(D_FMT, loc), time = nl_langinfo_l(T_FMT, loc);
    form.date_format = spelt_out(date, ampm);
    form.date_time_format = spelt_out(date + " " + time, ampm);
  }
  if (months) {
    // Gives 24 entries: full names at 0 to 11, short ones at 12 to 23. An unknown locale returned
    // earlier, leaving the caller's lists as they were.
    months->clear();
    for (int i = 0; i < 12; ++i) months->push_back(nl_langinfo_l(static_cast<nl_item>(MON_1 + i), loc));
    for (int i = 0; i < 12; ++i) months->push_back(nl_langinfo_l(static_cast<nl_item>(ABMON_1 + i), loc));
  }
  if (days) {
    days->clear();
    // DAY_1 is Sunday, so index 0 is Sunday in full and index 7 its short form.
    for (int i = 0; i < 7; ++i) days->push_back(nl_langinfo_l(static_cast<nl_item>(DAY_1 + i), loc));
    for (int i = 0; i < 7; ++i) days->push_back(nl_langinfo_l(static_cast<nl_item>(ABDAY_1 + i), loc));
  }
  // The texts belong to `loc`, so it is freed only after all of them have been copied into
  // strings.
  freelocale(loc);
  return form;
}

DateTextForm date_text_form() {
  DateTextForm form;
  const char* name = std::setlocale(LC_TIME, nullptr);
  form.locale = name ? name : "C";
  form.am = nl_langinfo(AM_STR);
  form.pm = nl_langinfo(PM_STR);
  if (c_time_locale()) {
    form.date_format = "%Y-%m-%d";
    form.date_time_format = "%Y-%m-%d %H:%M:%S";
    return form;
  }
  std::string ampm = nl_langinfo(T_FMT_AMPM);
  if (ampm.empty()) ampm = "%I:%M:%S %p";
  // Each text is copied at once, since a later nl_langinfo call may overwrite it.
  std::string date = nl_langinfo(D_FMT), time = nl_langinfo(T_FMT);
  form.date_format = spelt_out(date, ampm);
  form.date_time_format = spelt_out(date + " " + time, ampm);
  return form;
}

std::string local_time_zone_name() {
  // A zone file's path names its zone by the part below zoneinfo/.
  constexpr std::string_view kZoneinfo = "zoneinfo/";
  auto below_zoneinfo = [&](const std::string& path) {
    // "/usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin"; a path without that folder gives
    // "".
    auto at = path.rfind(kZoneinfo);
    return at == std::string::npos ? std::string() : path.substr(at + kZoneinfo.size());
  };
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string name = tz[0] == ':' ? tz + 1 : tz;
    // Anything but an absolute path is returned as it stands, even a rule such as "CET-1CEST".
    if (!name.empty() && name[0] == '/') return below_zoneinfo(name);
    return name;
  }
  // With an error code, a missing or ordinary file is no exception but leads on to /etc/timezone.
  std::error_code ec;
  std::filesystem::path link = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) return below_zoneinfo(link.string());
  // /etc/localtime copied rather than linked: Debian names the zone in /etc/timezone.
  std::ifstream named("/etc/timezone");
  std::string name;
  // If the file cannot be read, `name` stays empty.
  std::getline(named, name);
  return name;
}

int utc_offset_at(Timestamp t) {
  std::tm tm = to_local_tm(t);
  return static_cast<int>(tm.tm_gmtoff);
}

std::string iso_utc_text(Timestamp t) {
  // floor rounds towards the past, so moments before 1970 keep their proper day: one second before
  // the epoch gives 1969-12-31T23:59:59Z.
  year_month_day ymd{floor<days>(t)};
  hh_mm_ss<seconds> time{t - floor<days>(t)};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%s-%02u-%02uT%02d:%02d:%02dZ",
                        four_digit_year(static_cast<int>(ymd.year())).c_str(),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                        static_cast<int>(time.seconds().count()));
  return std::string(buf, static_cast<std::size_t>(n));
}

bool spreadsheet_holds(Timestamp t) { return spreadsheet_holds(local_time(t)); }

// Both limits fall on whole years, so the year alone decides.
bool spreadsheet_holds(const LocalTime& t) { return t.year >= 1900 && t.year <= 9999; }

LocalTime local_time(Timestamp t) {
  std::tm tm = to_local_tm(t);
  // tm counts years from 1900 and months from 0.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

Day local_day(Timestamp t) {
  LocalTime lt = local_time(t);
  return year_month_day{year{lt.year}, month{static_cast<unsigned>(lt.month)},
                        day{static_cast<unsigned>(lt.day)}};
}

std::optional<Timestamp> parse_utc_timestamp(std::string_view text) {
  // parse_base ignores what follows the seconds, so the exact length is what refuses fractions and
  // offsets.
  if (text.size() != 20 || text[19] != 'Z') return std::nullopt;
  return parse_base(text);
}

std::optional<Timestamp> parse_offset_timestamp(std::string_view text) {
  auto base = parse_base(text);
  if (!base) return std::nullopt;
  std::size_t pos = 19;
  // A fraction needs at least one digit and is dropped, not rounded: "05.999" counts as 05.
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  // A time without a zone is refused rather than taken as local or UTC.
  if (pos == text.size()) return std::nullopt;
  if (text[pos] == 'Z') return pos + 1 == text.size() ? base : std::nullopt;
  if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
  int sign = text[pos] == '+' ? 1 : -1;
  int oh, om;
  std::string_view rest = text.substr(pos + 1);
  if (rest.size() == 4) {
    if (!digits(rest, 0, 2, oh) || !digits(rest, 2, 2, om)) return std::nullopt;
  } else if (rest.size() == 5 && rest[2] == ':') {
    if (!digits(rest, 0, 2, oh) || !digits(rest, 3, 2, om)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // With both in range, "14:30:05+05:30" becomes 09:00:05 UTC, and "14:30:05-08:00" becomes
  // 22:30:05, since the negative sign turns the subtraction into an addition.
  if (oh > 23 || om > 59) return std::nullopt;
  // Local time = UTC + offset, so UTC = local - offset.
  return *base - sign * (hours{oh} + minutes{om});
}

std::optional<Day> parse_iso_day(std::string_view text) {
  int y, m, d;
  if (text.size() != 10 || !digits(text, 0, 4, y) || text[4] != '-' || !digits(text, 5, 2, m) ||
      text[7] != '-' || !digits(text, 8, 2, d))
    return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // The shape alone is not enough: "2026-02-30" has ten well-placed characters but is no day.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// Rounding down means the result is never ahead of the system clock.
Timestamp Clock::now() const { return floor<seconds>(system_clock::now()); }

}  // namespace vorpane
