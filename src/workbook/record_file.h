// workbook/record_file.h: records written as one CSV file (RFC 4180) or as JSON Lines, for
// scripts; the same values a workbook row holds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/date_time.h"

namespace vorpane {

//! One value of a record, typed as a workbook cell is.
struct FieldValue {
  enum class Type { empty, text, number, date_time, boolean, text_list };
  Type type = Type::empty;
  std::string text;   //!< text; for a number, its own text ("12", "0.5")
  LocalTime when{};   //!< date_time: local wall-clock time
  bool flag = false;  //!< boolean
  std::vector<std::string> items{};  //!< text_list: a JSON array of texts; in CSV, joined by spaces

  static FieldValue of_text(std::string_view t) { return {Type::text, std::string(t), {}, false}; }
  static FieldValue of_number(std::string_view t) { return {Type::number, std::string(t), {}, false}; }
  static FieldValue of_time(const LocalTime& t) { return {Type::date_time, {}, t, false}; }
  static FieldValue of_boolean(bool b) { return {Type::boolean, {}, {}, b}; }
  static FieldValue of_text_list(std::vector<std::string> items) {
    return {Type::text_list, {}, {}, false, std::move(items)};
  }
};

//! "2026-12-21 14:30:05": the form records carry dates in, whatever the locale.
std::string record_time_text(const LocalTime& t);

enum class RecordFormat { csv, json_lines };

//! Writes records to a file in the target folder that save() puts into place whole (an
//! existing file of that name is replaced whole or not at all). Dropped unsaved, nothing is
//! left behind.
class RecordFile {
 public:
  //! `keys` name the fields: the CSV heading line, the JSON members, in this order.
  RecordFile(const std::filesystem::path& folder, RecordFormat format, std::vector<std::string> keys);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  //! One record; `values` holds one value per key (missing ones are empty).
  void add(const std::vector<FieldValue>& values);
  //! Renames the file to `file` (in the folder given at construction).
  void save(const std::filesystem::path& file);

 private:
  void end_line();
  void write_out();
  RecordFormat format_;
  std::vector<std::string> keys_;
  std::filesystem::path folder_;
  std::optional<AtomicFile> file_;
  std::string pending_;
};

}  // namespace vorpane
