/*
 * Holds a sequence of texts and numbers in one compact byte form and gives them back in the order
 * they were put, through a file or from one thread to another. Spill uses one buffer for both
 * directions, so all writing comes first, then one rewind(), then the gets. RecordPipe fills a
 * block on the writing side and passes it through a mutex-guarded queue to the reader. No types
 * are stored, so the gets must mirror the puts.
 */
#include "workbook/spill.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "workbook/workbook.h"

namespace vorpane {
namespace {

constexpr std::size_t kBuffer = 1u << 20;
constexpr std::size_t kBlock = 1u << 17;  // a pipe's block
constexpr std::size_t kBlocksAhead = 4;

// Numbers as 7 bits a byte, the last byte's top bit clear; texts as their length, then bytes.
void append_number(std::string& out, std::int64_t number) {
  // Going through unsigned lets the shift end at zero for negative numbers too: 300 becomes the
  // bytes AC 02, and -1 takes ten bytes.
  auto v = static_cast<std::uint64_t>(number);
  do {
    unsigned char byte = v & 0x7F;
    v >>= 7;
    out += static_cast<char>(byte | (v ? 0x80 : 0));
  } while (v);
}

void append_text(std::string& out, std::string_view text) {
  append_number(out, static_cast<std::int64_t>(text.size()));
  out.append(text);
}

}  // namespace

Spill::Spill(const std::filesystem::path& folder) : file_(folder), folder_(folder) {}


void Spill::put(std::int64_t number) { append_number(buffer_, number); }

void Spill::put(std::string_view text) {
  append_text(buffer_, text);
  if (buffer_.size() >= kBuffer) write_out();
}

void Spill::write_out() {
  std::size_t done = 0;
  // pwrite may take only part of the buffer, so the loop goes on at size_ + done; size_ itself
  // moves once all of it is in the file.
  while (done < buffer_.size()) {
    ssize_t n = ::pwrite(file_.fd(), buffer_.data() + done, buffer_.size() - done,
                         static_cast<off_t>(size_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw WorkbookError("cannot write a file in " + folder_.string() + ": " +
                          std::strerror(n < 0 ? errno : ENOSPC));
    done += static_cast<std::size_t>(n);
  }
  size_ += buffer_.size();
  buffer_.clear();
}

void Spill::rewind() {
  write_out();
  read_ = 0;
  at_ = 0;
}

bool Spill::at_end() const { return at_ >= buffer_.size() && read_ >= size_; }

// Makes `need` bytes readable at at_, as far as the file holds them.
void Spill::fill(std::size_t need) {
  if (buffer_.size() - at_ >= need) return;
  // Dropping the bytes already read moves the rest to the front, which ends any view get_text()
  // gave out before.
  buffer_.erase(0, at_);
  at_ = 0;
  while (buffer_.size() < need && read_ < size_) {
    // Reads kBuffer or more ahead where the file has it: with 10 bytes left and 100 needed, it
    // asks for 1 MiB, not 90.
    std::size_t want = std::max(need - buffer_.size(), kBuffer);
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, size_ - read_));
    std::size_t old = buffer_.size();
    buffer_.resize(old + want);
    ssize_t n = ::pread(file_.fd(), buffer_.data() + old, want, static_cast<off_t>(read_));
    if (n < 0 && errno == EINTR) {
      buffer_.resize(old);
      continue;
    }
    if (n <= 0) throw WorkbookError("cannot read back a file in " + folder_.string());
    buffer_.resize(old + static_cast<std::size_t>(n));
    read_ += static_cast<std::uint64_t>(n);
  }
  if (buffer_.size() < need) throw WorkbookError("a file in " + folder_.string() + " ends early");
}

std::int64_t Spill::get_number() {
  std::uint64_t v = 0;
  // Ten bytes at most, the last at shift 63; a tenth byte with its top bit still set is an error.
  for (int shift = 0; shift < 64; shift += 7) {
    fill(1);
    auto byte = static_cast<unsigned char>(buffer_[at_++]);
    v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return static_cast<std::int64_t>(v);
  }
  throw WorkbookError("a file in " + folder_.string() + " is damaged");
}

std::string_view Spill::get_text() {
  auto n = static_cast<std::size_t>(get_number());
  fill(n);
  std::string_view t(buffer_.data() + at_, n);
  at_ += n;
  return t;
}

void RecordPipe::put(std::string_view text) { append_text(out_, text); }

void RecordPipe::put(std::int64_t number) { append_number(out_, number); }

// Blocks are cut only where a record ends, so a record never spans two, and a block may grow past
// kBlock by the rest of its last record.
void RecordPipe::end_record() {
  if (out_.size() >= kBlock) hand_on();
}

void RecordPipe::hand_on() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopped_ || full_.size() < kBlocksAhead; });
  if (stopped_) {
    out_.clear();
    return;
  }
  full_.push_back(std::move(out_));
  out_.clear();
  if (!spare_.empty()) {
    out_.swap(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
}

void RecordPipe::close() {
  if (!out_.empty()) hand_on();
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

// Call it before each record: it alone fetches blocks, and the gets never wait. A closed pipe
// still gives out the blocks in its queue before it reports the end.
bool RecordPipe::at_end() {
  if (at_ < in_.size()) return false;
  std::unique_lock lock(mutex_);
  in_.clear();
  if (spare_.size() < 2) spare_.push_back(std::move(in_));
  in_.clear();
  at_ = 0;
  changed_.wait(lock, [&] { return closed_ || !full_.empty(); });
  if (full_.empty()) return true;
  in_ = std::move(full_.front());
  full_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return in_.empty();
}

std::int64_t RecordPipe::get_number() {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64 && at_ < in_.size(); shift += 7) {
    auto byte = static_cast<unsigned char>(in_[at_++]);
    v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return static_cast<std::int64_t>(v);
  }
  throw WorkbookError("a record handed between threads is damaged");
}

std::string_view RecordPipe::get_text() {
  auto n = static_cast<std::uint64_t>(get_number());
  if (n > in_.size() - at_) throw WorkbookError("a record handed between threads is damaged");
  std::string_view t(in_.data() + at_, static_cast<std::size_t>(n));
  at_ += static_cast<std::size_t>(n);
  return t;
}

// Emptying the queue and waking the writer frees one that waits in hand_on(), which then drops its
// block.
void RecordPipe::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    full_.clear();
  }
  changed_.notify_all();
}

}  // namespace vorpane
