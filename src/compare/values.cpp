#include "compare/values.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/cell_text.h"

namespace vorpane {
namespace {

using namespace std::chrono;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::optional<std::int64_t> wall_seconds(int y, int mo, int d, int h, int mi, int s) {
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) return std::nullopt;
  return static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86400 + h * 3600 +
         mi * 60 + s;
}

// Reads 1 to `max` digits at `i`.
bool number_at(std::string_view s, std::size_t& i, int min_digits, int max_digits, int& out) {
  int v = 0, n = 0;
  while (i < s.size() && n < max_digits && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i] - '0');
    ++i, ++n;
  }
  out = v;
  return n >= min_digits;
}

bool expect(std::string_view s, std::size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

// "hh:mm[:ss[.fff]]" at i; the seconds' fraction is dropped.
bool time_at(std::string_view s, std::size_t& i, int& h, int& mi, int& se) {
  se = 0;
  if (!number_at(s, i, 1, 2, h) || !expect(s, i, ':') || !number_at(s, i, 2, 2, mi)) return false;
  if (expect(s, i, ':')) {
    if (!number_at(s, i, 2, 2, se)) return false;
    if (expect(s, i, '.')) {
      int frac;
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
      std::string_view mark = s.substr(i);
      bool pm = mark == "PM" || mark == "pm";
      if (!pm && mark != "AM" && mark != "am") return std::nullopt;
      if (h < 1 || h > 12) return std::nullopt;
      h = h % 12 + (pm ? 12 : 0);
      i = s.size();
    }
  }
  return wall_seconds(y, mo, d, h, mi, se);
}

bool c_time_locale() {
  const char* name = std::setlocale(LC_TIME, nullptr);
  return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
         std::strncmp(name, "C.", 2) == 0;
}

// The reader's own locale's short date and time, as this tool writes them there.
std::optional<std::int64_t> locale_time(std::string_view s) {
  if (c_time_locale()) return std::nullopt;
  std::string text(s);
  for (const char* format : {"%x %X", "%x"}) {
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), format, &tm);
    if (end && *end == '\0')
      return wall_seconds(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec);
  }
  return std::nullopt;
}

std::optional<bool> boolean_of(CellView c) {
  std::string_view t = trim(c.text);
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
  if (utf16_units(s) + 1 < kCellTextMax) return std::nullopt;
  return s.substr(0, s.size() - kEllipsis.size());
}

bool same_text(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto ka = kept_text(a), kb = kept_text(b);
  if (!ka && !kb) return false;
  std::string_view x = ka ? *ka : a, y = kb ? *kb : b;
  std::size_t n = std::min(x.size(), y.size());
  // A cut text is the start of the whole one.
  if (ka && !kb && x.size() > y.size()) return false;
  if (kb && !ka && y.size() > x.size()) return false;
  return x.substr(0, n) == y.substr(0, n);
}

}  // namespace

std::optional<std::int64_t> cell_time(CellView cell, bool date1904) {
  if (cell.type == CellType::number) {
    char* end = nullptr;
    std::string t(cell.text);
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return std::nullopt;
    auto lt = serial_time(v, date1904);
    if (!lt) return std::nullopt;
    return wall_seconds(lt->year, lt->month, lt->day, lt->hour, lt->minute, lt->second);
  }
  if (cell.type != CellType::text) return std::nullopt;
  std::string_view s = trim(cell.text);
  if (auto t = iso_time(s)) return t;
  if (auto t = locale_time(s)) return t;
  return month_first_time(s);
}

bool same_value(int field, CellView a, bool a1904, CellView b, bool b1904) {
  if (a.type == b.type && a.text == b.text && (a.type != CellType::number || a1904 == b1904))
    return true;
  if (field == kCreated || field == kModified) {
    auto ta = cell_time(a, a1904), tb = cell_time(b, b1904);
    if (ta && tb) return *ta == *tb;
  } else if (field == kHidden) {
    auto ba = boolean_of(a), bb = boolean_of(b);
    if (ba && bb) return *ba == *bb;
  }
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
      if (field == kCreated || field == kModified) {
        char* end = nullptr;
        std::string t(cell.text);
        double v = std::strtod(t.c_str(), &end);
        if (end == t.c_str() + t.size())
          if (auto lt = serial_time(v, date1904)) return FieldValue::of_time(*lt);
      }
      return FieldValue::of_number(cell.text);
  }
  return {};
}

}  // namespace vorpane
