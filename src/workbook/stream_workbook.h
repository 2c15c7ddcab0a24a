// workbook/stream_workbook.h: the inventory's workbook, written as the rows arrive.
//
// The sheet XML is ours (the cells as libxlsxwriter writes them), deflated in chunks on worker
// threads while the run goes on, and streamed into the zip container in an unnamed file in the
// output folder. A sheet made apart streams into an unnamed file of its own instead, so that
// another thread can fill it while the run's sheets stream; its data joins the container at
// the save. A sheet is held in memory until it passes one chunk; it then streams, and
// the sheet streaming before it is finished (the run fills its sheets one after another; a
// finished sheet takes no more cells). The sheet's dimension goes in a stored block at the
// front of its data, rewritten when the sheet ends. Memory stays bounded by the chunks in
// flight. A failure to write (full disk, file-size limit, a worker's fault) is kept and
// reported by save(); cells after it are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/date_time.h"
#include "workbook/deflate_pipeline.h"
#include "workbook/workbook.h"
#include "workbook/xlsx_parts.h"

namespace vorpane {

class ZipWriter;
class StreamWorkbook;

//! Worker threads for a run's compression: the available cores, at most 8.
int default_threads();

//! How a sheet streams: in its turn (the sheet streaming before it is finished when it begins),
//! or apart, into a file of its own, while others stream; one thread at a time fills an apart
//! sheet, which may be another than the thread that fills the others.
enum class SheetWriting { in_turn, apart };

//! One sheet; rows and columns are 1-based, rows forward only, columns rising within a row.
class StreamSheet {
 public:
  const std::string& name() const { return name_; }
  //! Any text, repaired to what a cell holds; it is never read as a formula, number or date.
  //! An empty text writes no cell (a blank cell when bold).
  void text(std::int64_t row, int col, std::string_view value, bool bold = false);
  void number(std::int64_t row, int col, double value);
  //! A date-time value in local time, shown as a date.
  void date_time(std::int64_t row, int col, Timestamp value);
  void date_time(std::int64_t row, int col, const LocalTime& value);
  void boolean(std::int64_t row, int col, bool value);
  //! Width of columns first..last in characters; call before the sheet's first row.
  void column_width(int first, int last, double width);

 private:
  friend class StreamWorkbook;
  enum class State { held, streaming, finished };
  struct Apart;
  StreamSheet(StreamWorkbook& book, std::size_t index, std::string name, SheetWriting stream);
  // Opens cell (row, col) in the XML; false when the cell is to be dropped after a failure.
  bool cell(std::int64_t row, int col, std::string_view type, int style);
  void after_cell();

  StreamWorkbook& book_;
  std::size_t index_;
  std::string name_;
  State state_ = State::held;
  std::map<int, std::string> cols_;  // `<col>` elements by first column, as the file orders them
  std::string cols() const;
  std::string xml_;  // rows not yet handed to the compressor
  std::int64_t row_ = 0;
  char row_text_[24] = {};  // row_ in digits
  std::size_t row_text_size_ = 0;
  int col_ = 0;
  std::int64_t row_min_ = 0, row_max_ = 0;
  int col_min_ = 0, col_max_ = 0;
  std::uint64_t head_offset_ = 0;  // file offset of the stored block's data (streaming)
  std::size_t head_size_ = 0;
  std::string scratch_;
  std::unique_ptr<Apart> apart_;  // an apart sheet's file and compressor
 public:
  ~StreamSheet();
};

class StreamWorkbook {
 public:
  struct Options {
    int threads = default_threads();      //!< 1: everything on the caller's thread
    std::size_t chunk_size = 1u << 19;    //!< sheet XML per compressed chunk
    ChunkHook before_chunk = {};          //!< for tests: a chunk that fails, a slow worker
    bool custom_properties = false;       //!< the package gets docProps/custom.xml
    int apart_level = 6;                  //!< zlib's level for the sheets made apart
    std::size_t apart_chunk_size = 1u << 18;  //!< their XML per chunk; they share the workers
  };

  //! A new workbook whose file will go into `folder`. A folder that cannot take the file fails
  //! the save, not the set-up.
  explicit StreamWorkbook(const std::filesystem::path& folder);
  StreamWorkbook(const std::filesystem::path& folder, Options options);
  ~StreamWorkbook();
  StreamWorkbook(const StreamWorkbook&) = delete;
  StreamWorkbook& operator=(const StreamWorkbook&) = delete;

  //! Appends a sheet at the end; not after the first sheet has begun streaming.
  StreamSheet& add_sheet(const std::string& name, SheetWriting stream = SheetWriting::in_turn);
  StreamSheet* sheet(std::string_view name);

  //! The custom document properties written at the save (Options::custom_properties).
  void set_custom_properties(std::vector<RecordProperty> properties) {
    custom_ = std::move(properties);
  }

  //! Writes the rest of the file and puts it in place as `file` (in the folder), replacing any
  //! file of that name, or, given `may_replace`, under the name AtomicFile::commit chooses with
  //! it. No thread may be filling an apart sheet. The workbook is closed afterwards, saved or
  //! not. The name it took.
  std::filesystem::path save(const std::filesystem::path& file, const MayReplace& may_replace = {});
  //! Drops the unsaved workbook; nothing is left. No thread may be filling an apart sheet.
  void discard();

 private:
  friend class StreamSheet;
  int style(xlsx::Format f);
  void fail(const std::string& reason);
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  void begin_package();
  void start_streaming(StreamSheet& s);
  void finish_sheet(StreamSheet& s);
  void write_held_sheet(StreamSheet& s);
  void start_apart(StreamSheet& s);
  void finish_apart(StreamSheet& s);
  void check_open() const;

  std::filesystem::path folder_;
  Options options_;
  std::optional<AtomicFile> file_;
  std::unique_ptr<ZipWriter> zip_;
  std::shared_ptr<DeflatePipeline::Pool> pool_;  // the sheets' compressors share its workers
  std::unique_ptr<DeflatePipeline> deflate_;
  std::vector<std::unique_ptr<StreamSheet>> sheets_;
  std::mutex used_mutex_;            // apart sheets take formats from their own threads
  std::vector<xlsx::Format> used_;   // formats in order of first use
  StreamSheet* streaming_ = nullptr;
  bool package_begun_ = false;
  bool closed_ = false;
  std::string failure_;              // the run's thread's own
  std::atomic<bool> failed_{false};  // read by the apart sheets' threads too
  std::vector<RecordProperty> custom_;
};

}  // namespace vorpane
