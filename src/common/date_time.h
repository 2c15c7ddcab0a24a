// common/date_time.h: the tool's one date-to-text conversion, local calendar days, the clock.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorpane {

//! A moment in UTC, to the second.
using Timestamp = std::chrono::sys_seconds;
using Day = std::chrono::year_month_day;

//! Date and time as text in the local time zone, by the C library's LC_TIME: the short date
//! (`%x`), then a blank and the time (`%X`) unless the time is exactly midnight. Under the C,
//! POSIX and C.UTF-8 locales it writes ISO 8601 ("2026-12-21 14:30:05", or "2026-12-21").
std::string date_time_text(Timestamp t);

//! A calendar day as short-date text, by the same rules (no time part).
std::string date_text(Day d);

//! The texts of date_time_text and date_text for many moments, appended to the caller's buffer:
//! the locale's format is worked out when the formatter is made (LC_TIME as it is then), the
//! year written into it once per year, and the C locales' ISO 8601 written by hand.
class DateTimeFormatter {
 public:
  DateTimeFormatter();
  //! Appends date_time_text(t).
  void append(std::string& out, Timestamp t);
  //! Appends date_text(d).
  void append(std::string& out, Day d);

 private:
  // A format cut into its conversions, to be written by hand when strftime would write every
  // one of them alike in any locale (numbers, the locale's AM/PM texts).
  struct Piece {
    enum Kind : unsigned char { literal, day, day_space, month, year2, hour, hour12, minute, second, ampm, other };
    Kind kind;
    std::string text;  // the literal text, or the conversion
  };
  struct Format {
    std::string text;  // as strftime takes it whole
    std::vector<Piece> pieces;
    bool by_hand = false;  // no piece is Piece::other
  };
  void append(std::string& out, const std::tm& tm, bool with_time);
  const Format& format(int year, bool with_time);
  Format compile(std::string text) const;
  void compile(std::string_view text, std::vector<Piece>& pieces, int depth) const;
  bool written(const Format& f, const std::tm& tm, char (&buf)[256], std::size_t& n) const;

  bool iso_;                                    // a C locale
  std::string date_format_, date_time_format_;  // %x and "%x %X" as the locale spells them
  std::string am_, pm_, ampm_format_;           // %p's texts and the format of %r
  bool has_year_;                               // the formats hold %Y
  Format date_, date_time_;                     // without %Y
  struct Year {
    bool set = false;
    int year = 0;
    Format date, date_time;  // the formats with this year written in
  };
  Year years_[64];  // by year modulo 64
};

//! How date_time_text and date_text write under the current LC_TIME: the strftime formats with
//! time and without (%x, %X, %T, %R, %D and %r spelt out), the locale's AM and PM texts and
//! the LC_TIME locale's name.
struct DateTextForm {
  std::string date_time_format, date_format, am, pm, locale;
};
DateTextForm date_text_form();
//! The same for the locale `name` ("de_DE.UTF-8") as the system has it; nothing when it has not.
//! `months` and `days` get its full then short month and day names.
std::optional<DateTextForm> date_text_form_of(const std::string& name, std::vector<std::string>* months = nullptr,
                                              std::vector<std::string>* days = nullptr);

//! The local time zone's name: TZ where set (without a leading ':'; a zone file's path by its
//! part below zoneinfo/), else the zone that /etc/localtime links to ("Europe/Berlin"), else
//! /etc/timezone's; "" when none says.
std::string local_time_zone_name();

//! The local time zone's offset from UTC at `t`, in seconds east.
int utc_offset_at(Timestamp t);

//! `t` as ISO 8601 in UTC, "YYYY-MM-DDThh:mm:ssZ" (the repository's form).
std::string iso_utc_text(Timestamp t);

//! True when `t` in local time lies within 1900-01-01 00:00:00 and 9999-12-31 23:59:59: the
//! moments a spreadsheet's date cell holds.
bool spreadsheet_holds(Timestamp t);

//! The calendar day of `t` in the local time zone (TZ where set).
Day local_day(Timestamp t);

//! Local wall-clock fields of `t`.
struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime local_time(Timestamp t);
//! The same check on a time already in local time.
bool spreadsheet_holds(const LocalTime& t);

//! Reads "YYYY-MM-DDThh:mm:ssZ" (the repository's form); nothing on any other text.
std::optional<Timestamp> parse_utc_timestamp(std::string_view text);

//! Reads "YYYY-MM-DDThh:mm:ss[.f…](Z|±hhmm|±hh:mm)" and converts to UTC; nothing otherwise.
std::optional<Timestamp> parse_offset_timestamp(std::string_view text);

//! Reads a valid calendar day written "YYYY-MM-DD".
std::optional<Day> parse_iso_day(std::string_view text);

//! Where "now" comes from; tests pin it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Timestamp now() const;
};

}  // namespace vorpane
