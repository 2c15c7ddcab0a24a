// common/record_text.h: one field of a CSV record or a JSON Lines record.
#pragma once

#include <string>
#include <string_view>

namespace vorpane {

//! Appends `field` as one RFC 4180 field: quoted when it holds a comma, a quote, CR or LF (or
//! begins or ends with a space), quotes doubled. Text is written as it is, never read as a
//! formula: CSV carries data, not a spreadsheet. Bytes that are not UTF-8 become U+FFFD.
void append_csv_field(std::string& out, std::string_view field);

//! Appends `text` as a JSON string literal; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vorpane
