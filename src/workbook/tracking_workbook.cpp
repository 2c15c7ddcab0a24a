#include "workbook/tracking_workbook.h"

namespace vorpane {
namespace {

void check_room(const StreamSheet& sheet, std::int64_t row) {
  if (row > kSheetRows)
    throw RowSinkError("more objects than sheet \"" + sheet.name() + "\" holds (" +
                        std::to_string(kSheetRows - 1) + " rows below the heading)");
}

// Columns 1 to 5, alike in every row: serial number, name, ID, version, path.
void write_identity(StreamSheet& sheet, std::int64_t r, const ObjectRow& row) {
  sheet.number(r, 1, static_cast<double>(row.serial));
  sheet.text(r, 2, row.object.name);
  sheet.text(r, 3, row.object.id);
  sheet.text(r, 4, row.object.version);
  sheet.text(r, 5, row.path);
}

// A date cell holds 1900 to 9999 in local time; any other date goes in as its ISO 8601 text,
// so that the cell neither loses it nor shows another date.
void write_date(StreamSheet& sheet, std::int64_t r, int col, Timestamp t) {
  LocalTime local = local_time(t);  // once: the check and the cell share it
  if (spreadsheet_holds(local)) {
    sheet.date_time(r, col, local);
  } else {
    sheet.text(r, col, iso_utc_text(t));
  }
}

}  // namespace

std::string workbook_file_name(const LocalTime& t, WorkbookExtension extension) {
  return "MSTR_VorpaneSheet_" + std::to_string(t.day) + "_" + std::to_string(t.month) + "_" +
         std::to_string(t.year) + "_" + std::to_string(t.hour) + "_" + std::to_string(t.minute) +
         (extension == WorkbookExtension::xlsx ? ".xlsx" : ".xls");
}

TrackingWorkbook::TrackingWorkbook(const std::filesystem::path& folder,
                                   std::string_view server_name, std::string_view project_name,
                                   int threads, ChunkHook before_chunk, WorkbookExtension extension)
    : folder_(folder),
      extension_(extension),
      book_(folder, StreamWorkbook::Options{.threads = threads > 0 ? threads : default_threads(),
                                            .before_chunk = std::move(before_chunk),
                                            .custom_properties = true}) {
  for (std::string_view name : kSheetNames) {
    StreamSheet& s = book_.add_sheet(std::string(name));
    // Date-time values wider than a default column show as "###"; a spreadsheet widens the
    // column itself when such a value is typed in.
    if (name == "Tables" || name == "Attributes" || name == "Facts") s.column_width(7, 8, 18);
  }
  StreamSheet& general = sheet("General");
  general.text(4, 4, "Server Name", true);
  general.text(4, 5, server_name);
  general.text(5, 4, "Project Name");
  general.text(5, 5, project_name, true);
}

StreamSheet& TrackingWorkbook::sheet(std::string_view name) {
  StreamSheet* s = book_.sheet(name);
  if (!s) throw WorkbookError("the workbook has no sheet \"" + std::string(name) + "\"");
  return *s;
}

void TrackingWorkbook::write_headings() {
  for (std::string_view name : kHeadedSheets) {
    StreamSheet& s = sheet(name);
    for (std::size_t col = 0; col < kHeadings.size(); ++col)
      s.text(1, static_cast<int>(col + 1), kHeadings[col]);
  }
}

void TrackingWorkbook::begin_summary() {
  StreamSheet& general = sheet("General");
  general.text(7, 4, "Objects Name", true);
  general.text(7, 5, "Total Objects", true);
  summary_row_ = 8;
}

void TrackingWorkbook::add_summary(std::string_view label, std::int64_t count) {
  StreamSheet& general = sheet("General");
  general.text(summary_row_, 4, label);
  general.number(summary_row_, 5, static_cast<double>(count));
  ++summary_row_;
}

std::filesystem::path TrackingWorkbook::save(const LocalTime& now, const MayReplace& may_replace) {
  return book_.save(folder_ / workbook_file_name(now, extension_), may_replace);
}

void WalkRowWriter::write(const ObjectRow& row) try {
  check_room(sheet_, row_);
  write_identity(sheet_, row_, row);
  const MetaObject& o = row.object;
  sheet_.text(row_, 6, row.owner);
  date_.clear();
  dates_.append(date_, o.created.get());
  sheet_.text(row_, 7, date_);
  date_.clear();
  dates_.append(date_, o.modified.get());
  sheet_.text(row_, 8, date_);
  sheet_.text(row_, 9, o.description);
  sheet_.text(row_, 10, o.hidden ? "True" : "False");
  ++row_;
} catch (const WorkbookError& e) {
  throw RowSinkError(e.what());
}

void SchemaRowWriter::write(const ObjectRow& row) try {
  check_room(sheet_, row_);
  write_identity(sheet_, row_, row);
  const MetaObject& o = row.object;
  sheet_.text(row_, 6, " ");
  write_date(sheet_, row_, 7, o.created.get());
  write_date(sheet_, row_, 8, o.modified.get());
  sheet_.text(row_, 9, o.description);
  sheet_.boolean(row_, 10, o.hidden);
  ++row_;
} catch (const WorkbookError& e) {
  throw RowSinkError(e.what());
}

}  // namespace vorpane
