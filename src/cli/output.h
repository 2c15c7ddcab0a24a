// cli/output.h: standard output as vorpane-cli writes it, with its write errors kept.
#pragma once

#include <streambuf>
#include <vector>

namespace vorpane::cli {

//! A buffered output stream over a file descriptor that keeps the first failed write's errno;
//! after a failure the rest is dropped (the stream's badbit tells the writers).
class DescriptorOutput final : public std::streambuf {
 public:
  explicit DescriptorOutput(int fd, std::size_t buffer_size = 1u << 16);
  ~DescriptorOutput() override;
  DescriptorOutput(const DescriptorOutput&) = delete;
  DescriptorOutput& operator=(const DescriptorOutput&) = delete;

  //! Writes out what is buffered and closes the descriptor: the errno of the first failed
  //! write or of the close, 0 when everything went out.
  int close();
  //! Takes the output as failed with `error` (a standard output that was closed at the start).
  void fail(int error);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool write_all(const char* p, std::size_t n);
  bool write_buffer();

  int fd_;
  int error_ = 0;
  bool closed_ = false;
  std::vector<char> buffer_;
};

}  // namespace vorpane::cli
