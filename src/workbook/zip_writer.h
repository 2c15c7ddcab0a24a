// workbook/zip_writer.h: the zip container through minizip, entries handed over compressed.
//
// Every entry is a raw deflated entry with ZIP64 extra fields (an entry or the file may pass
// 4 GiB), dated 1980-01-01 as libxlsxwriter dates its entries. Writes go to an open file
// descriptor through a buffer of our own, so that the offset of every byte is known and an
// entry's early bytes can be rewritten once the entry is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorpane {

//! The container could not be written; what() gives the system's reason.
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ZipFile;

class ZipWriter {
 public:
  //! Writes from the start of `fd` (not closed by the writer).
  explicit ZipWriter(int fd);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  void begin_entry(const std::string& name);
  //! Deflated data of the open entry.
  void write(const char* data, std::size_t size);
  //! The file offset the next written byte goes to.
  std::uint64_t position() const;
  //! Ends the open entry; `size` and `crc` are those of its uncompressed data.
  void end_entry(std::uint64_t size, std::uint32_t crc);
  //! Rewrites bytes written earlier, at `offset` of the file (no entry open).
  void patch(std::uint64_t offset, std::string_view bytes);
  //! Writes the central directory and flushes; the writer is done.
  void finish();

  //! An entry compressed at once by zlib (level 6): the small parts of a package.
  void add_entry(const std::string& name, std::string_view data);

 private:
  [[noreturn]] void fail(const char* what, int minizip_error);

  std::unique_ptr<ZipFile> file_;
  void* zip_ = nullptr;
};

}  // namespace vorpane
