// workbook/run_record.h: what an inventory records of the run that made it, and its forms:
// the workbook's custom document properties (docProps/custom.xml) and one JSON object.
//
// The record says which server, project and filter an inventory is of, so that two of them
// can be checked before they are compared, and how its cells were written (the date texts'
// format, the time zone of its wall-clock times), so that they can be read back alike.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/date_filter.h"
#include "common/date_time.h"
#include "common/kinds.h"

namespace vorpane {

//! Which objects a run listed.
enum class FilterKind {
  full,                 //!< every object
  created,              //!< created from `first` to `last`
  modified,             //!< modified from `first` to `last`
  created_or_modified,  //!< created or modified on one day (the window's two boxes with one date)
  nothing,              //!< a choice that lets no object pass (the window allows it)
};

struct RecordFilter {
  FilterKind kind = FilterKind::full;
  std::optional<Day> first, last;  //!< set but for full and nothing; first == last for one day
  bool operator==(const RecordFilter&) const = default;
};

//! The filter a run's DateFilter amounts to (a one-date filter is a range of one day).
RecordFilter record_filter(const DateFilter& filter);

//! For messages: "every object", "only the objects modified from 2024-01-01 to 2024-03-31",
//! "only the objects created on 2024-01-01".
std::string filter_description(const RecordFilter& filter);

//! The run an inventory comes from.
struct RunRecord {
  int format = 1;          //!< the record's own version ("Vorpane Record")
  std::string server;      //!< the server name as given at login (as "General" shows it)
  std::string project;     //!< the project's name
  std::string project_id;  //!< the project's ID; "" when the backend has none
  std::string user;        //!< the login
  RecordFilter filter;
  std::bitset<kKindCount> kinds;               //!< the kinds listed
  std::array<std::int64_t, kKindCount> totals{};  //!< objects listed per kind (listed kinds)
  Timestamp started{};                         //!< the run's start, UTC
  std::string version;                         //!< the tool's version
  //! How the walk sheets' date texts were written: strftime formats with the locale's %x and
  //! %X spelt out (empty: ISO 8601, "%Y-%m-%d %H:%M:%S"), the locale's AM and PM texts, and
  //! the LC_TIME locale's name.
  std::string date_time_format, date_format, am, pm, locale;
  //! The wall-clock time of every date cell: the zone (an IANA name, "" when unknown) and
  //! its offset from UTC at the run's start, in seconds east.
  std::string time_zone;
  std::int32_t utc_offset = 0;
};

//! The record of a run that starts now (time zone, offset and date formats from the process's
//! TZ and LC_TIME; version this tool's); the caller fills in the rest.
RunRecord current_run_record(Timestamp started);

//! Property names in docProps/custom.xml (and, snake-cased, keys of the JSON form).
namespace record_property {
inline constexpr std::string_view kRecord = "Vorpane Record";  // the record's version: "1"
inline constexpr std::string_view kServer = "Vorpane Server";
inline constexpr std::string_view kProject = "Vorpane Project";
inline constexpr std::string_view kProjectId = "Vorpane Project ID";
inline constexpr std::string_view kUser = "Vorpane User";
inline constexpr std::string_view kFilter = "Vorpane Filter";  // full, created, modified,
                                                               // created or modified, nothing
inline constexpr std::string_view kFirstDay = "Vorpane First Day";  // YYYY-MM-DD
inline constexpr std::string_view kLastDay = "Vorpane Last Day";    // YYYY-MM-DD
inline constexpr std::string_view kKinds = "Vorpane Kinds";  // cli names, comma-separated
inline constexpr std::string_view kStarted = "Vorpane Run Start";  // YYYY-MM-DDThh:mm:ssZ
inline constexpr std::string_view kVersion = "Vorpane Version";
inline constexpr std::string_view kDateTimeFormat = "Vorpane Date Time Format";
inline constexpr std::string_view kDateFormat = "Vorpane Date Format";
inline constexpr std::string_view kAm = "Vorpane AM";
inline constexpr std::string_view kPm = "Vorpane PM";
inline constexpr std::string_view kLocale = "Vorpane Date Locale";
inline constexpr std::string_view kTimeZone = "Vorpane Time Zone";
inline constexpr std::string_view kUtcOffset = "Vorpane UTC Offset";  // "+09:00"
//! "Vorpane Total " + the kind's cli name ("Vorpane Total reports"): a whole number.
inline constexpr std::string_view kTotalPrefix = "Vorpane Total ";
}  // namespace record_property

//! One custom document property: its name, and its value as text (whole numbers are written
//! as vt:i4, everything else as vt:lpwstr).
struct RecordProperty {
  std::string name;
  std::string value;
  bool number = false;
};

//! The record as custom document properties, in a fixed order.
std::vector<RecordProperty> record_properties(const RunRecord& record);

//! Reads a record from the custom properties of a package (name → value text, whatever their
//! vt: type). No "Vorpane Record" property: nothing, and `problem` stays empty. Properties that
//! are damaged, contradictory or hostile (too long, control characters, a filter that names no
//! filter, a date that is no date): nothing, and `problem` says what, for a warning.
std::optional<RunRecord> record_from_properties(const std::vector<RecordProperty>& properties,
                                                std::string& problem);

//! The record as one JSON object (the keys: the property names without "Vorpane ", lower case,
//! blanks as '_': "server", "project_id", "total_reports" …), for record files and scripts.
std::string record_json(const RunRecord& record);

//! The JSON form read back: the keys of record_json (other keys are left alone), the values
//! text or whole numbers; then as record_from_properties.
std::optional<RunRecord> record_from_json(std::string_view text, std::string& problem);

//! "+09:00", "-03:30", "+00:00".
std::string utc_offset_text(std::int32_t seconds);

}  // namespace vorpane
