// common/cell_text.h: makes any text safe to write into a workbook cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorpane {

//! Rows a sheet holds (1-based, heading row included): what any one kind can list.
inline constexpr std::int64_t kSheetRows = 1048576;

//! Most characters a cell holds (the format counts UTF-16 code units).
inline constexpr std::size_t kCellTextMax = 32767;

//! Writes into `out` the form of `in` that a cell can hold and that readers show as `in`:
//! bytes that are not valid UTF-8 (and the non-characters U+FFFE/U+FFFF, which XML forbids)
//! become U+FFFD; text that looks like the format's own escape (`_x0041_`) is escaped so that
//! it reads back literally; a text longer than a cell holds is cut to fit and ends in "…".
void prepare_cell_text(std::string_view in, std::string& out);

//! True when the format's own escape, "_xHHHH_", starts at byte `i` of `s`.
bool cell_escape_at(std::string_view s, std::size_t i);

//! The characters of a UTF-8 text as the format counts them (UTF-16 code units).
std::size_t utf16_units(std::string_view s);

//! Convenience form of prepare_cell_text.
std::string cell_text(std::string_view in);

}  // namespace vorpane
