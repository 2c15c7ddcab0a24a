// workbook/spill.h: records held on disk while a run goes on, read back once in their order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

//! Records handed from one thread to another in blocks, in their order, as a Spill holds them.
//! Memory stays a few blocks: the writer waits while the reader is that far behind.
class RecordPipe {
 public:
  // The writing thread's.
  void put(std::string_view text);
  void put(std::int64_t number);
  //! A record ends here; a full block goes to the reader.
  void end_record();
  //! No more records: the reader's at_end() turns true behind the last.
  void close();

  // The reading thread's.
  //! Waits for the next record; true when there is none and the writer has closed.
  bool at_end();
  std::string_view get_text();  //!< valid until the next at_end()
  std::int64_t get_number();
  //! The reader gives up: what is written from now on is dropped, and the writer never waits.
  void stop();

 private:
  void hand_on();
  std::string out_;  // the writer's block
  std::string in_;   // the reader's block
  std::size_t at_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> full_;
  std::vector<std::string> spare_;
  bool closed_ = false, stopped_ = false;
};

}  // namespace vorpane
