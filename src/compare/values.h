// compare/values.h: when two cells of an inventory hold the same value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "compare/inventory_reader.h"
#include "workbook/record_file.h"

namespace vorpane {

//! A cell's type and text, wherever it is kept.
struct CellView {
  CellType type = CellType::empty;
  std::string_view text;
};

//! Seconds of local wall-clock time since 1970-01-01 00:00, when the cell reads as a date:
//! a date cell (a number in a date column), ISO 8601 text, the reader's own locale's date and
//! time (as this tool writes them), or month-first text as the Windows tool wrote it
//! ("12/20/2026 9:51:38 PM").
std::optional<std::int64_t> cell_time(CellView cell, bool date1904);

//! True when the two cells of column `field` hold the same value: dates as instants when
//! both read as dates, "True"/"False" and Boolean cells alike, a text cut at the cell limit
//! with "…" by its kept text, everything else as text.
bool same_value(int field, CellView a, bool a1904, CellView b, bool b1904);

//! The cell as a record value, typed as its inventory has it (a number in a date column is
//! a date-time).
FieldValue field_value(int field, CellView cell, bool date1904);

}  // namespace vorpane
