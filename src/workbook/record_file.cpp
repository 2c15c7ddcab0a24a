#include "workbook/record_file.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/record_text.h"
#include "workbook/workbook.h"

namespace vorpane {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// A number's own text is a JSON number only when it is one.
bool json_number(std::string_view t) {
  if (t.empty()) return false;
  char* end = nullptr;
  std::string s(t);
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  std::size_t i = t[0] == '-' ? 1 : 0;
  if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
  if (t[i] == '0' && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') return false;
  for (char c : t)
    if (!(c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E' || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

std::string record_time_text(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

RecordFile::RecordFile(const std::filesystem::path& folder, RecordFormat format, std::vector<std::string> keys)
    : format_(format), keys_(std::move(keys)), folder_(folder) {
  try {
    file_.emplace(folder);
  } catch (const AtomicFileError& e) {
    throw WorkbookError(e.what());
  }
  if (format_ == RecordFormat::csv) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (i) pending_ += ',';
      append_csv_field(pending_, keys_[i]);
    }
    end_line();
  }
}

RecordFile::~RecordFile() = default;

void RecordFile::end_line() {
  // RFC 4180 ends records with CR LF; JSON Lines with LF.
  pending_ += format_ == RecordFormat::csv ? "\r\n" : "\n";
  if (pending_.size() >= (1u << 16)) write_out();
}

void RecordFile::write_out() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    ssize_t n = ::write(file_->fd(), pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      file_.reset();
      throw WorkbookError("cannot write a file in " + folder_.string() + ": " + errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
}

void RecordFile::add(const std::vector<FieldValue>& values) {
  if (!file_) throw WorkbookError("the record file is closed");
  static const FieldValue kEmpty;
  if (format_ == RecordFormat::json_lines) pending_ += '{';
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const FieldValue& v = i < values.size() ? values[i] : kEmpty;
    if (format_ == RecordFormat::csv) {
      if (i) pending_ += ',';
      switch (v.type) {
        case FieldValue::Type::empty: break;
        case FieldValue::Type::text:
        case FieldValue::Type::number: append_csv_field(pending_, v.text); break;
        case FieldValue::Type::date_time: pending_ += record_time_text(v.when); break;
        case FieldValue::Type::boolean: pending_ += v.flag ? "True" : "False"; break;
        case FieldValue::Type::text_list: {
          std::string joined;
          for (const std::string& item : v.items) joined.append(joined.empty() ? "" : " ").append(item);
          append_csv_field(pending_, joined);
          break;
        }
      }
      continue;
    }
    if (i) pending_ += ',';
    append_json_string(pending_, keys_[i]);
    pending_ += ':';
    switch (v.type) {
      case FieldValue::Type::empty: pending_ += "\"\""; break;
      case FieldValue::Type::text: append_json_string(pending_, v.text); break;
      case FieldValue::Type::number:
        if (json_number(v.text)) pending_ += v.text;
        else append_json_string(pending_, v.text);
        break;
      case FieldValue::Type::date_time: append_json_string(pending_, record_time_text(v.when)); break;
      case FieldValue::Type::boolean: pending_ += v.flag ? "true" : "false"; break;
      case FieldValue::Type::text_list:
        pending_ += '[';
        for (std::size_t k = 0; k < v.items.size(); ++k) {
          if (k) pending_ += ',';
          append_json_string(pending_, v.items[k]);
        }
        pending_ += ']';
        break;
    }
  }
  if (format_ == RecordFormat::json_lines) pending_ += '}';
  end_line();
}

void RecordFile::save(const std::filesystem::path& file) {
  if (!file_) throw WorkbookError("the record file is closed");
  write_out();
  try {
    file_->commit(file);
  } catch (const AtomicFileError& e) {
    file_.reset();
    throw WorkbookError(e.what());
  }
  file_.reset();
}

}  // namespace vorpane
