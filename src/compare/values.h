// compare/values.h: when two cells of an inventory hold the same value.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time_zone.h"

#include "compare/inventory_reader.h"
#include "workbook/record_file.h"

namespace vorpane {

//! A cell's type and text, wherever it is kept.
struct CellView {
  CellType type = CellType::empty;
  std::string_view text;
};

//! A strftime format as a reader matches date texts against it: numbers, the locale's AM/PM
//! texts and month and day names, literal text.
class TextDateFormat {
 public:
  //! The format `with_time` (and `date_only`, for the times at midnight) as a locale wrote them,
  //! with its AM and PM texts; month and day names come from the locale `names` when the system
  //! has it. Nothing when a conversion cannot be read back (an era, alternative digits).
  static std::optional<TextDateFormat> make(std::string_view with_time, std::string_view date_only,
                                            std::string am, std::string pm, const std::string& names);
  //! Wall-clock seconds since 1970 of a text that is wholly in this format; nothing otherwise.
  std::optional<std::int64_t> read(std::string_view text) const;
  //! Which field comes first: 0 the day, 1 a four-digit year, 2 the month, 3 a two-digit year.
  int rank() const;

  struct Piece {
    enum Kind : unsigned char { literal, day, month, year, year2, hour, hour12, minute, second, ampm, month_name,
                                day_name, zone_name, zone_offset };
    Kind kind;
    std::string text;
  };

 private:
  std::optional<std::int64_t> read(std::string_view text, const std::vector<Piece>& pieces) const;
  std::vector<Piece> with_time_, date_only_;
  std::string am_, pm_;
  std::vector<std::string> months_;  // 12 full then 12 short names
  std::vector<std::string> days_;    // 7 full then 7 short names
};

//! The date-text forms of every locale the system has (C.UTF-8 and the .utf8 locales), each
//! once, the reader's own locale first: for inventories that do not say how they were written.
const std::vector<TextDateFormat>& system_date_formats();

//! How the dates of one inventory are read: its date system, the form of its text dates, and
//! the time zone its wall-clock times are in.
struct DateReading {
  bool date1904 = false;
  std::optional<TextDateFormat> format;  //!< as its run record says; else every locale's is tried
  std::optional<ZoneRules> zone;         //!< its wall-clock times' zone, when it records one
  bool to_utc = false;  //!< compared as instants: the other inventory is of another time zone
  mutable std::atomic<int> last_system_format{-1};  //!< the system format that read its last text
};

//! The readings of two inventories: each by its record (the date formats, the time zone);
//! wall-clock times turn into instants only when both record time zones and they differ. An
//! inventory without a record is taken to be in the other's time zone.
std::pair<std::unique_ptr<DateReading>, std::unique_ptr<DateReading>> date_readings(
    const std::optional<RunRecord>& old_record, bool old1904, const std::optional<RunRecord>& new_record,
    bool new1904);

//! A number cell's text as a number ("42761.70844907407", "4.2E4"), whatever the process's
//! LC_NUMERIC (strtod stops at the '.' under de_DE); nothing when it is none.
std::optional<double> number_text(std::string_view text);

//! Seconds since 1970 of the cell's date in `reading`: wall-clock time, or UTC when
//! reading.to_utc; read as cell_time below, the inventory's own format first.
std::optional<std::int64_t> cell_time(CellView cell, const DateReading& reading);

//! Seconds of local wall-clock time since 1970-01-01 00:00, when the cell reads as a date:
//! a date cell (a number in a date column), ISO 8601 text, the reader's own locale's date and
//! time (as this tool writes them), or month-first text as the Windows tool wrote it
//! ("12/20/2026 9:51:38 PM").
std::optional<std::int64_t> cell_time(CellView cell, bool date1904);

//! True when the two cells of column `field` hold the same value: dates as instants when
//! both read as dates, "True"/"False" and Boolean cells alike, a text cut at the cell limit
//! with "…" by its kept text, everything else as text.
bool same_value(int field, CellView a, bool a1904, CellView b, bool b1904);
//! The same with each inventory's date reading (its text forms, its time zone).
bool same_value(int field, CellView a, const DateReading& ra, CellView b, const DateReading& rb);

//! The cell as a record value, typed as its inventory has it (a number in a date column is
//! a date-time).
FieldValue field_value(int field, CellView cell, bool date1904);

}  // namespace vorpane
