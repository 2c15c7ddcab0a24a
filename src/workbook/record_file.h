// workbook/record_file.h: records written as one CSV file (RFC 4180) or as JSON Lines, for
// scripts; the same values a workbook row holds.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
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
//! left behind. A failure to write (a full disk) is kept and thrown by save(), as the
//! workbook's is; records after it are dropped.
class RecordFile {
 public:
  //! `keys` name the fields: the CSV heading line, the JSON members, in this order.
  //! `threads` above 1: the file is written on a thread of its own while the records are
  //! made; 1: on the caller's.
  RecordFile(const std::filesystem::path& folder, RecordFormat format, std::vector<std::string> keys,
             int threads = 1);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  //! One record; `values` holds one value per key (missing ones are empty).
  void add(const std::vector<FieldValue>& values);

  //! One record written field by field, as add() writes it but without building values: the
  //! fields in the keys' order, then end_record() (fields not given are empty).
  void text(std::string_view value);
  void number(std::int64_t value);
  void time(const LocalTime& value);
  void boolean(bool value);
  //! A list of texts: a JSON array; in CSV one field of the texts joined by spaces.
  void text_list(const std::vector<std::string>& items);
  void end_record();

  //! Renames the file to `file` (in the folder given at construction), or, given
  //! `may_replace`, to the name AtomicFile::commit chooses with it. The name it took.
  //! `companions` go into place with it (AtomicFile::commit's).
  std::filesystem::path save(const std::filesystem::path& file, const MayReplace& may_replace = {},
                             const std::vector<Companion>& companions = {});
  //! Writes out every record and gives the file, unsaved, to go into place as a companion of
  //! another file's save; a failure to write is thrown. Nothing can be added afterwards.
  AtomicFile& finished();

 private:
  void next_field();
  void field(const FieldValue& v);
  void end_line();
  void hand_off();
  void write_out(const std::string& data);
  void writer_loop();
  void stop_writer() noexcept;
  void fail(int err);
  void check_open() const;
  RecordFormat format_;
  std::vector<std::string> keys_;
  std::vector<std::string> key_texts_;  // JSON: each key as written before its value
  std::size_t field_ = 0;               // fields of the record begun
  std::filesystem::path folder_;
  std::optional<AtomicFile> file_;
  std::string pending_;
  std::string failure_;  // the first failed write: records after it are dropped, save() throws

  // The writer thread and the buffers handed to it, at most kQueued of them.
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  bool writing_ = false;
  bool stopping_ = false;
  int write_error_ = 0;
};

}  // namespace vorpane
