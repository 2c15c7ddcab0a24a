#include "workbook/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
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

mode_t current_umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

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
    : format_(format), keys_(std::move(keys)) {
  std::string pattern = (folder / ".vorpane-records.XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw WorkbookError("cannot create a file in " + folder.string() + ": " + errno_text(errno));
  ::fchmod(fd, 0666 & ~current_umask());  // mkstemp makes it private; the records are not
  temp_ = pattern;
  out_ = ::fdopen(fd, "wb");
  if (!out_) {
    int err = errno;
    ::close(fd);
    drop();
    throw WorkbookError("cannot write " + temp_.string() + ": " + errno_text(err));
  }
  if (format_ == RecordFormat::csv) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (i) line_ += ',';
      append_csv_field(line_, keys_[i]);
    }
    flush_line();
  }
}

RecordFile::~RecordFile() { drop(); }

void RecordFile::drop() {
  if (out_) std::fclose(out_);
  out_ = nullptr;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

void RecordFile::flush_line() {
  // RFC 4180 ends records with CR LF; JSON Lines with LF.
  line_ += format_ == RecordFormat::csv ? "\r\n" : "\n";
  if (std::fwrite(line_.data(), 1, line_.size(), out_) != line_.size()) {
    int err = errno;
    std::string message = "cannot write " + temp_.string() + ": " + errno_text(err);
    drop();
    throw WorkbookError(message);
  }
  line_.clear();
}

void RecordFile::add(const std::vector<FieldValue>& values) {
  if (!out_) throw WorkbookError("the record file is closed");
  static const FieldValue kEmpty;
  if (format_ == RecordFormat::json_lines) line_ += '{';
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const FieldValue& v = i < values.size() ? values[i] : kEmpty;
    if (format_ == RecordFormat::csv) {
      if (i) line_ += ',';
      switch (v.type) {
        case FieldValue::Type::empty: break;
        case FieldValue::Type::text:
        case FieldValue::Type::number: append_csv_field(line_, v.text); break;
        case FieldValue::Type::date_time: line_ += record_time_text(v.when); break;
        case FieldValue::Type::boolean: line_ += v.flag ? "True" : "False"; break;
      }
      continue;
    }
    if (i) line_ += ',';
    append_json_string(line_, keys_[i]);
    line_ += ':';
    switch (v.type) {
      case FieldValue::Type::empty: line_ += "\"\""; break;
      case FieldValue::Type::text: append_json_string(line_, v.text); break;
      case FieldValue::Type::number:
        if (json_number(v.text)) line_ += v.text;
        else append_json_string(line_, v.text);
        break;
      case FieldValue::Type::date_time: append_json_string(line_, record_time_text(v.when)); break;
      case FieldValue::Type::boolean: line_ += v.flag ? "true" : "false"; break;
    }
  }
  if (format_ == RecordFormat::json_lines) line_ += '}';
  flush_line();
}

void RecordFile::save(const std::filesystem::path& file) {
  if (!out_) throw WorkbookError("the record file is closed");
  std::FILE* f = out_;
  out_ = nullptr;
  bool ok = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  int err = errno;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    std::string message = "cannot write " + file.string() + ": " + errno_text(err);
    drop();
    throw WorkbookError(message);
  }
  if (::rename(temp_.c_str(), file.c_str()) != 0) {
    std::string message = "cannot save " + file.string() + ": " + errno_text(errno);
    drop();
    throw WorkbookError(message);
  }
  temp_.clear();
  std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace vorpane
