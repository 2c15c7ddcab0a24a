/*
 * Turns typed field values into CSV or JSON Lines text and writes it through an AtomicFile. Each
 * field passes next_field(), which adds the separator or key, and lands in pending_; at a line's
 * end a full pending_ goes through hand_off(), to the writer thread if there is one or straight to
 * the file. The mutex guards what the two threads share: the queue, the spare buffers, and the
 * writing, stopping and error marks. A write error is kept until finished(), which save() calls
 * first, throws it.
 */
#include "workbook/record_file.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/record_text.h"
#include "workbook/workbook.h"

namespace vorpane {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// A number's own text is a JSON number only when it is one.
bool json_number(std::string_view t) {
  if (t.empty()) return false;
  double v = 0;  // from_chars: strtod would stop at the '.' under a de_DE LC_NUMERIC
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return false;
  std::size_t i = t[0] == '-' ? 1 : 0;
  // from_chars also reads ".5" and "-.5", but JSON wants a digit before the point. The next check
  // refuses a zero in front of other digits: "007" fails, "0" and "-0.5" pass.
  if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
  if (t[i] == '0' && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') return false;
  for (char c : t)
    if (!(c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E' || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

namespace {

// Whole numbers and the fields of a date, written by hand: snprintf costs more than the rest
// of a record.
void append_digits(std::string& out, std::int64_t v, int width = 1) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  bool negative = v < 0;
  // Negated as unsigned, since the lowest 64-bit value has no positive counterpart in the signed
  // type. Its 20 characters fit the buffer.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  // As printf's %0*d: the sign counts in the width.
  while (end - p < width - (negative ? 1 : 0)) *--p = '0';
  if (negative) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}

void append_time(std::string& out, const LocalTime& t) {
  append_digits(out, t.year, 4);
  out += '-';
  append_digits(out, t.month, 2);
  out += '-';
  append_digits(out, t.day, 2);
  out += ' ';
  append_digits(out, t.hour, 2);
  out += ':';
  append_digits(out, t.minute, 2);
  out += ':';
  append_digits(out, t.second, 2);
}

// What a write hands the system at once: few calls, and little held.
constexpr std::size_t kWriteSize = 1u << 20;

}  // namespace

std::string record_time_text(const LocalTime& t) {
  std::string text;
  append_time(text, t);
  return text;
}

RecordFile::RecordFile(const std::filesystem::path& folder, RecordFormat format, std::vector<std::string> keys,
                       int threads)
    : format_(format), keys_(std::move(keys)), folder_(folder) {
  try {
    file_.emplace(folder);
  } catch (const AtomicFileError& e) {
    throw WorkbookError(e.what());
  }
  if (threads > 1) {
    try {
      writer_ = std::thread([this] { writer_loop(); });
    } catch (const std::system_error&) {
      // No thread to spare: the caller writes, the file is the same.
    }
  }
  // The size is checked only at a line's end, so the buffer has 64 KiB to spare for the record
  // that crosses 1 MiB.
  pending_.reserve(kWriteSize + (1u << 16));
  if (format_ == RecordFormat::csv) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (i) pending_ += ',';
      append_csv_field(pending_, keys_[i]);
    }
    end_line();
  } else {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      std::string k = i ? "," : "{";
      append_json_string(k, keys_[i]);
      key_texts_.push_back(k + ":");
    }
  }
}

RecordFile::~RecordFile() { stop_writer(); }

// Buffers still queued are dropped, so whoever needs them written waits first, as finished() does.
// A second call returns at once.
void RecordFile::stop_writer() noexcept {
  if (!writer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

// Call it without holding mutex_, which stop_writer() takes. The writer has to be gone before
// file_ is reset, since it writes through that file's descriptor.
void RecordFile::fail(int err) {
  stop_writer();
  file_.reset();
  if (failure_.empty()) failure_ = "cannot write a file in " + folder_.string() + ": " + errno_text(err);
}

// A file closed by a failed write passes, so records go on being accepted and dropped until
// finished() throws the kept reason. Refused is a file that is gone without such a failure, as
// after save().
void RecordFile::check_open() const {
  if (!file_ && failure_.empty()) throw WorkbookError("the record file is closed");
}

void RecordFile::end_line() {
  // RFC 4180 ends records with CR LF; JSON Lines with LF.
  pending_ += format_ == RecordFormat::csv ? "\r\n" : "\n";
  if (pending_.size() >= kWriteSize) hand_off();
}

void RecordFile::write_out(const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(file_->fd(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it is reported as a full disk; a short write just moves
    // `done` on.
    if (n <= 0) throw std::system_error(n < 0 ? errno : ENOSPC, std::generic_category());
    done += static_cast<std::size_t>(n);
  }
}

// Two buffers queued keep the writer busy while the next is filled; memory stays a few MB.
constexpr std::size_t kQueued = 2;

void RecordFile::hand_off() {
  if (!file_) {
    pending_.clear();  // failed: the save tells why
    return;
  }
  if (!writer_.joinable()) {
    try {
      write_out(pending_);
    } catch (const std::system_error& e) {
      fail(e.code().value());
    }
    pending_.clear();
    return;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return write_error_ != 0 || queue_.size() < kQueued; });
  if (write_error_ != 0) {
    int err = write_error_;
    // fail() joins the writer, which needs this mutex to leave its loop: with the lock held, both
    // would wait forever.
    lock.unlock();
    fail(err);
    pending_.clear();
    return;
  }
  queue_.push_back(std::move(pending_));
  pending_.clear();
  if (!spare_.empty()) {
    pending_ = std::move(spare_.back());
    spare_.pop_back();
  } else {
    pending_.reserve(kWriteSize + (1u << 16));
  }
  changed_.notify_all();
}

void RecordFile::writer_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::string data = std::move(queue_.front());
    queue_.pop_front();
    // The buffer has left the queue but is not yet written: without this mark finished() would see
    // an empty queue and take the file for complete.
    writing_ = true;
    lock.unlock();
    int err = 0;
    try {
      write_out(data);
    } catch (const std::system_error& e) {
      err = e.code().value();
    }
    data.clear();
    lock.lock();
    writing_ = false;
    if (err != 0) {
      write_error_ = err;
      // Buffers written after a failed one would leave a gap, so they are dropped; the next
      // hand_off() or finished() picks up the error.
      queue_.clear();
    }
    spare_.push_back(std::move(data));
    changed_.notify_all();
  }
}

void RecordFile::next_field() {
  check_open();
  if (field_ >= keys_.size()) throw WorkbookError("a record has more fields than the file has keys");
  if (format_ == RecordFormat::csv) {
    if (field_) pending_ += ',';
  } else {
    pending_ += key_texts_[field_];
  }
  ++field_;
}

void RecordFile::text(std::string_view value) {
  next_field();
  if (format_ == RecordFormat::csv) append_csv_field(pending_, value);
  else append_json_string(pending_, value);
}

void RecordFile::number(std::int64_t value) {
  next_field();
  append_digits(pending_, value);
}

void RecordFile::time(const LocalTime& value) {
  next_field();
  if (format_ == RecordFormat::csv) {
    append_time(pending_, value);
  } else {
    pending_ += '"';
    append_time(pending_, value);
    pending_ += '"';
  }
}

void RecordFile::boolean(bool value) {
  next_field();
  if (format_ == RecordFormat::csv) pending_ += value ? "True" : "False";
  else pending_ += value ? "true" : "false";
}

void RecordFile::text_list(const std::vector<std::string>& items) {
  next_field();
  if (format_ == RecordFormat::csv) {
    std::string joined;
    for (const std::string& item : items) joined.append(joined.empty() ? "" : " ").append(item);
    append_csv_field(pending_, joined);
    return;
  }
  pending_ += '[';
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k) pending_ += ',';
    append_json_string(pending_, items[k]);
  }
  pending_ += ']';
}

void RecordFile::field(const FieldValue& v) {
  switch (v.type) {
    case FieldValue::Type::empty:
      next_field();
      if (format_ == RecordFormat::json_lines) pending_ += "\"\"";
      break;
    case FieldValue::Type::text: text(v.text); break;
    case FieldValue::Type::number:
      next_field();
      if (format_ == RecordFormat::csv) append_csv_field(pending_, v.text);
      else if (json_number(v.text)) pending_ += v.text;
      else append_json_string(pending_, v.text);
      break;
    case FieldValue::Type::date_time: time(v.when); break;
    case FieldValue::Type::boolean: boolean(v.flag); break;
    case FieldValue::Type::text_list: text_list(v.items); break;
  }
}

// Fields not given are filled in: with three keys and one text() call, two empty ones follow, each
// moving field_ on through next_field() until the loop ends.
void RecordFile::end_record() {
  check_open();
  static const FieldValue kEmpty;
  while (field_ < keys_.size()) field(kEmpty);
  if (format_ == RecordFormat::json_lines) pending_ += '}';
  field_ = 0;
  end_line();
}

// Values beyond the keys are ignored here, whereas a field method called once too often throws.
void RecordFile::add(const std::vector<FieldValue>& values) {
  check_open();
  for (std::size_t i = 0; i < keys_.size() && i < values.size(); ++i) field(values[i]);
  end_record();
}

// Hands over the last, partly filled buffer, waits until the writer has nothing queued or under
// way, and only then stops it. A failure met in hand_off() or by the writer ends up in failure_
// and is thrown at the end. A second call finds nothing pending and gives the same file.
AtomicFile& RecordFile::finished() {
  check_open();
  hand_off();
  if (writer_.joinable()) {
    int err = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return write_error_ != 0 || (queue_.empty() && !writing_); });
      err = write_error_;
    }
    if (err != 0) fail(err);
    stop_writer();
  }
  if (!failure_.empty()) throw WorkbookError(failure_);
  return *file_;
}

// The file is let go whether the commit succeeds or throws AtomicFileError, so another save() is
// refused by check_open().
std::filesystem::path RecordFile::save(const std::filesystem::path& file,
                                       const MayReplace& may_replace,
                                       const std::vector<Companion>& companions) {
  finished();
  std::filesystem::path saved;
  try {
    saved = file_->commit(file, may_replace, companions);
  } catch (const AtomicFileError& e) {
    file_.reset();
    throw WorkbookError(e.what());
  }
  file_.reset();
  return saved;
}

}  // namespace vorpane
