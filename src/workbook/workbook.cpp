#include "workbook/workbook.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/cell_text.h"

namespace vorpane {
namespace {

// Built-in number format 22: the reader's own short date and time.
constexpr int kDateTimeFormat = 22;

std::string lxw_text(lxw_error e) { return lxw_strerror(e); }

std::string errno_text(int err) { return std::strerror(err); }

// libxlsxwriter 1.1.4 (checked against that version) does not check its writes of the row data
// into each sheet's temporary file, and offers no call that tells. This reads the sheet's
// private `optimize_tmpfile` (constant-memory mode): the one place that knows the library's
// structs. Should the field go or change meaning, this stops compiling or misses a failed write
// of the row data; the zip step still fails on a short temporary file.
bool row_data_written(lxw_worksheet* ws) {
  FILE* tmp = ws->optimize_tmpfile;
  return !tmp || (std::fflush(tmp) == 0 && !std::ferror(tmp));
}

}  // namespace

void Sheet::check(int error, std::int64_t row, int col) {
  if (error == LXW_NO_ERROR) return;
  throw WorkbookError("cannot write cell (" + std::to_string(row) + ", " + std::to_string(col) +
                      ") of sheet \"" + name_ + "\": " + lxw_text(static_cast<lxw_error>(error)));
}

void Sheet::text(std::int64_t row, int col, std::string_view value, bool bold) {
  if (row < 1 || row > kSheetRows) check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE, row, col);
  prepare_cell_text(value, book_.scratch_);
  // libxlsxwriter writes no cell for an empty text (a blank one when it has a format).
  check(worksheet_write_string(ws_, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(col - 1),
                               book_.scratch_.c_str(), bold ? book_.bold_ : nullptr),
        row, col);
}

void Sheet::number(std::int64_t row, int col, double value) {
  if (row < 1 || row > kSheetRows) check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE, row, col);
  check(worksheet_write_number(ws_, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(col - 1),
                               value, nullptr),
        row, col);
}

void Sheet::date_time(std::int64_t row, int col, Timestamp value) {
  local_date_time(row, col, local_time(value));
}

void Sheet::local_date_time(std::int64_t row, int col, const LocalTime& lt) {
  if (row < 1 || row > kSheetRows) check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE, row, col);
  lxw_datetime dt{lt.year, lt.month, lt.day, lt.hour, lt.minute, static_cast<double>(lt.second)};
  check(worksheet_write_datetime(ws_, static_cast<lxw_row_t>(row - 1),
                                 static_cast<lxw_col_t>(col - 1), &dt, book_.date_),
        row, col);
}

void Sheet::boolean(std::int64_t row, int col, bool value) {
  if (row < 1 || row > kSheetRows) check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE, row, col);
  check(worksheet_write_boolean(ws_, static_cast<lxw_row_t>(row - 1),
                                static_cast<lxw_col_t>(col - 1), value ? 1 : 0, nullptr),
        row, col);
}

void Sheet::autofilter(std::int64_t first_row, int first_col, std::int64_t last_row, int last_col) {
  check(worksheet_autofilter(ws_, static_cast<lxw_row_t>(first_row - 1), static_cast<lxw_col_t>(first_col - 1),
                             static_cast<lxw_row_t>(last_row - 1), static_cast<lxw_col_t>(last_col - 1)),
        first_row, first_col);
}

void Sheet::freeze_first_row() { worksheet_freeze_panes(ws_, 1, 0); }

void Sheet::print_to_page_width() {
  worksheet_set_landscape(ws_);
  worksheet_fit_to_pages(ws_, 1, 0);
}

void Sheet::column_width(int first, int last, double width) {
  check(worksheet_set_column(ws_, static_cast<lxw_col_t>(first - 1), static_cast<lxw_col_t>(last - 1),
                             width, nullptr),
        1, first);
}

void Sheet::chart(const ChartSpec& spec) {
  // The library reads a text that starts with "=" as a cell reference.
  auto plain = [](const std::string& t) { return t.empty() || t[0] != '='; };
  bool texts_plain = plain(spec.title) && plain(spec.x_title) && plain(spec.y_title);
  for (const ChartSpec::Series& s : spec.series) texts_plain = texts_plain && plain(s.name);
  if (!texts_plain) throw std::logic_error("a chart's text starts with \"=\"");
  lxw_chart* chart = workbook_add_chart(book_.wb_, spec.type == ChartSpec::Type::line ? LXW_CHART_LINE
                                                                                     : LXW_CHART_COLUMN);
  if (!chart) throw WorkbookError("cannot add a chart to sheet \"" + name_ + "\" (out of memory)");
  if (!spec.title.empty()) chart_title_set_name(chart, spec.title.c_str());
  if (!spec.x_title.empty()) chart_axis_set_name(chart->x_axis, spec.x_title.c_str());
  if (!spec.y_title.empty()) chart_axis_set_name(chart->y_axis, spec.y_title.c_str());
  if (!spec.categories_format.empty()) chart_axis_set_num_format(chart->x_axis, spec.categories_format.c_str());
  chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
  auto row = [](std::int64_t r) { return static_cast<lxw_row_t>(r - 1); };
  auto col = [](int c) { return static_cast<lxw_col_t>(c - 1); };
  // The sheet's name always in quotes: the library leaves one like "." or ".hidden" bare,
  // which spreadsheet applications do not take for a sheet, and the chart is drawn empty.
  std::string quoted = "='";
  for (char c : name_) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  quoted += "'!";
  auto range = [&](int c) {
    char cells[64];
    lxw_rowcol_to_range_abs(cells, row(spec.first_row), col(c), row(spec.last_row), col(c));
    return quoted + cells;
  };
  for (const ChartSpec::Series& s : spec.series) {
    lxw_chart_series* series =
        chart_add_series(chart, range(spec.categories_col).c_str(), range(s.col).c_str());
    if (!series) throw WorkbookError("cannot add a chart's series to sheet \"" + name_ + "\" (out of memory)");
    chart_series_set_name(series, s.name.c_str());
    if (spec.type == ChartSpec::Type::line) chart_series_set_marker_type(series, LXW_CHART_MARKER_AUTOMATIC);
  }
  lxw_chart_options options{};
  options.x_scale = spec.width_scale;
  options.y_scale = spec.height_scale;
  check(worksheet_insert_chart_opt(ws_, row(spec.at_row), col(spec.at_col), chart, &options), spec.at_row,
        spec.at_col);
}

Workbook::Workbook(const std::filesystem::path& folder) : folder_(folder) {
  // The file exists, without a name, from the start: libxlsxwriter writes it through its
  // /proc/self/fd name at close. A folder that cannot take it fails the save, not the set-up.
  try {
    file_.emplace(folder);
  } catch (const AtomicFileError& e) {
    file_error_ = e.what();
  }
  std::error_code ec;
  // The temporary data of a large workbook is about as big as the file: keep it where the
  // file is going, so that both need room on the same disk.
  tmpdir_ = std::filesystem::is_directory(folder, ec) ? folder.string()
                                                      : std::filesystem::temp_directory_path(ec).string();
  if (tmpdir_.empty()) tmpdir_ = "/tmp";
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = tmpdir_.data();
  options.use_zip64 = LXW_TRUE;
  // Without a file the library's name is never opened: save() fails before the library closes.
  wb_ = workbook_new_opt(file_ ? file_->path().c_str() : "/dev/null", &options);
  if (!wb_) throw WorkbookError("cannot create a workbook (out of memory)");
  bold_ = workbook_add_format(wb_);
  date_ = workbook_add_format(wb_);
  if (!bold_ || !date_) {
    discard();
    throw WorkbookError("cannot create the workbook's cell formats");
  }
  format_set_bold(bold_);
  format_set_num_format_index(date_, kDateTimeFormat);
}

Workbook::~Workbook() { discard(); }

void Workbook::discard() {
  if (wb_) lxw_workbook_free(wb_);
  wb_ = nullptr;
  sheets_.clear();
  if (file_) file_->discard();
}

Sheet& Workbook::add_sheet(const std::string& name) {
  if (!wb_) throw WorkbookError("the workbook is closed");
  lxw_error err = workbook_validate_sheet_name(wb_, name.c_str());
  if (err != LXW_NO_ERROR)
    throw WorkbookError("cannot add sheet \"" + name + "\": " + lxw_text(err));
  lxw_worksheet* ws = workbook_add_worksheet(wb_, name.c_str());
  if (!ws)
    throw WorkbookError("cannot add sheet \"" + name + "\": no room for its temporary data in " +
                        tmpdir_);
  sheets_.push_back(std::unique_ptr<Sheet>(new Sheet(*this, ws, name)));
  return *sheets_.back();
}

Sheet* Workbook::sheet(std::string_view name) {
  for (auto& s : sheets_)
    if (s->name() == name) return s.get();
  return nullptr;
}

void Workbook::custom_property(const std::string& name, const std::string& value) {
  if (workbook_set_custom_property_string(wb_, name.c_str(), value.c_str()) != LXW_NO_ERROR)
    throw WorkbookError("cannot set the workbook's property " + name);
}

std::filesystem::path Workbook::save(const std::filesystem::path& file, const MayReplace& may_replace) {
  if (!wb_) throw WorkbookError("the workbook is closed");
  // The writer library does not check its writes of the row data: look for a failed one
  // before the file is assembled from it.
  for (auto& s : sheets_) {
    if (!row_data_written(s->ws_)) {
      int err = errno;
      std::string message = "cannot write the temporary data of sheet \"" + s->name() + "\" in " +
                            tmpdir_ + ": " + errno_text(err);
      discard();
      throw WorkbookError(message);
    }
  }
  if (!file_) {
    std::string message = file_error_;
    discard();
    throw WorkbookError(message);
  }
  lxw_error err = workbook_close(wb_);  // frees the workbook on success and failure alike
  wb_ = nullptr;
  sheets_.clear();
  if (err != LXW_NO_ERROR) {
    file_->discard();
    throw WorkbookError("cannot write " + file.string() + ": " + lxw_text(err));
  }
  try {
    return file_->commit(file, may_replace);
  } catch (const AtomicFileError& e) {
    throw WorkbookError(e.what());
  }
}

}  // namespace vorpane
