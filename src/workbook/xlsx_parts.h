// workbook/xlsx_parts.h: the package's fixed parts and the cell texts of the sheet XML, as
// libxlsxwriter writes them for the same workbook (so that both writers give the same cells).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "workbook/run_record.h"

namespace vorpane::xlsx {

//! Cell formats beyond the default, in the order the workbook first used them.
enum class Format { bold, date_time };

//! `custom`: the package has docProps/custom.xml (the run's record).
std::string content_types(std::size_t sheets, bool custom = false);
std::string root_relationships(bool custom = false);
//! docProps/custom.xml: each property as text (vt:lpwstr) or a whole number (vt:i4, as
//! text past its range).
std::string custom_properties(const std::vector<RecordProperty>& properties);
std::string workbook_relationships(std::size_t sheets);
std::string workbook(const std::vector<std::string>& sheet_names);
std::string app_properties(const std::vector<std::string>& sheet_names);
std::string core_properties(std::time_t created);
std::string styles(const std::vector<Format>& used);

//! The start of a sheet up to `<sheetData>` (or `<sheetData/>` when `empty`). `dimension` is
//! the ref text, followed by `pad` spaces inside its tag (room kept for a longer ref).
std::string sheet_head(bool selected, std::string_view dimension, std::size_t pad,
                       std::string_view cols, bool empty);
//! The end of a sheet after its rows.
std::string_view sheet_tail(bool empty);
//! `<col …/>` for columns first..last at `width` characters.
void append_col(std::string& out, int first, int last, double width);

//! "A", "B" … "XFD" for columns 1, 2 … 16384.
void append_column_name(std::string& out, int col);
//! "A1" or "A1:J150"; "A1" when the sheet has no cells.
std::string dimension(std::int64_t row_min, int col_min, std::int64_t row_max, int col_max);
//! A number as printf's "%.16G" writes it, whatever the locale.
void append_number(std::string& out, double value);
//! Cell text with &, < and > escaped and control characters as "_xHHHH_" (but tab and line feed).
void append_cell_text(std::string& out, std::string_view text);
//! The common text in one pass: when prepare_cell_text keeps `text` as it is (valid UTF-8
//! without U+FFFE, U+FFFF, NUL or an escape look-alike, within kCellTextMax bytes) and it holds
//! no control character but tab and line feed, appends what append_cell_text would append and
//! returns true; otherwise appends nothing and returns false.
bool append_plain_cell_text(std::string& out, std::string_view text);
//! True when a cell text needs xml:space="preserve" (it starts or ends with white space).
bool needs_preserve(std::string_view text);
//! The spreadsheet's date-time serial number (1900 date system) of a local time.
double serial(const LocalTime& t);

}  // namespace vorpane::xlsx
