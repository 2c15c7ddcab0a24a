#include "workbook/spill.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "workbook/workbook.h"

namespace vorpane {
namespace {

constexpr std::size_t kBuffer = 1u << 20;

}  // namespace

Spill::Spill(const std::filesystem::path& folder) : file_(folder), folder_(folder) {}


void Spill::put(std::int64_t number) {
  auto v = static_cast<std::uint64_t>(number);
  do {
    unsigned char byte = v & 0x7F;
    v >>= 7;
    buffer_ += static_cast<char>(byte | (v ? 0x80 : 0));
  } while (v);
}

void Spill::put(std::string_view text) {
  put(static_cast<std::int64_t>(text.size()));
  buffer_.append(text);
  if (buffer_.size() >= kBuffer) write_out();
}

void Spill::write_out() {
  std::size_t done = 0;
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
  buffer_.erase(0, at_);
  at_ = 0;
  while (buffer_.size() < need && read_ < size_) {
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

}  // namespace vorpane
