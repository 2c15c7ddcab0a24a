/*
 * Gathers stream output in a buffer and passes it to a file descriptor, remembering the first
 * error. A piece that does not fit first forces the buffered bytes out, which keeps the order.
 * Once an error is set nothing more is written, and close() returns it.
 */
#include "cli/output.h"

#include <unistd.h>

#include <cerrno>

namespace vorpane::cli {

DescriptorOutput::DescriptorOutput(int fd, std::size_t buffer_size) : fd_(fd), buffer_(buffer_size) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

void DescriptorOutput::fail(int error) {
  if (!error_) error_ = error;
}

DescriptorOutput::~DescriptorOutput() {
  if (!closed_) write_buffer();
}

bool DescriptorOutput::write_all(const char* p, std::size_t n) {
  if (error_) return false;
  while (n > 0) {
    ssize_t done = ::write(fd_, p, n);
    // A signal interrupted the call before any byte went out, so the same bytes are tried again.
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      error_ = done < 0 ? errno : EIO;
      return false;
    }
    // write may take only part of the bytes; the loop goes on with the rest.
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

bool DescriptorOutput::write_buffer() {
  bool ok = write_all(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  // Emptied after a failure too, which drops the bytes.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return ok;
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type c) {
  if (!write_buffer()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize DescriptorOutput::xsputn(const char* s, std::streamsize n) {
  if (error_) return 0;
  auto room = static_cast<std::streamsize>(epptr() - pptr());
  if (n <= room) {
    traits_type::copy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  if (!write_buffer()) return 0;
  if (static_cast<std::size_t>(n) <= buffer_.size()) {
    traits_type::copy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  // More than the buffer holds goes out at once.
  return write_all(s, static_cast<std::size_t>(n)) ? n : 0;
}

int DescriptorOutput::sync() { return write_buffer() ? 0 : -1; }

int DescriptorOutput::close() {
  // A second call must not close the descriptor number again, as it may belong to another file by
  // then.
  if (closed_) return error_;
  write_buffer();
  closed_ = true;
  // A close can report what the writes did not (a file system that writes back late).
  if (::close(fd_) != 0 && error_ == 0) error_ = errno;
  return error_;
}

}  // namespace vorpane::cli
