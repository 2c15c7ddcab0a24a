// workbook/spill.h: records held on disk while a run goes on, read back once in their order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/atomic_file.h"

namespace vorpane {

//! An unnamed file in `folder` that is never put into place: written to the end, then read
//! from the start. Failures are WorkbookErrors.
class Spill {
 public:
  explicit Spill(const std::filesystem::path& folder);
  void put(std::string_view text);
  void put(std::int64_t number);
  //! Ends the writing; reading starts at the first record.
  void rewind();
  bool at_end() const;
  std::string_view get_text();  //!< valid until the next get
  std::int64_t get_number();

 private:
  void write_out();
  void fill(std::size_t need);
  AtomicFile file_;
  std::filesystem::path folder_;
  std::string buffer_;
  std::uint64_t size_ = 0;  // bytes in the file
  std::uint64_t read_ = 0;  // bytes of the file in the buffer or behind it
  std::size_t at_ = 0;      // the reading position in the buffer
  std::string text_;
};

}  // namespace vorpane
