/*
 * Turns cells into sheet XML and packs it, compressed chunk by chunk, into an xlsx container. A
 * cell method calls cell() for the checks and the opening tag, adds the value, then after_cell()
 * hands xml_ to a compressor once it is long enough. A sheet goes from held to streaming to
 * finished, or straight to finished if it stays short. One compressor and one container serve the
 * in-turn sheets, so these stream one at a time; apart sheets have their own file and compressor
 * and are copied in by save(). Write errors are kept and thrown there.
 */
#include "workbook/stream_workbook.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <thread>

#include "common/cell_text.h"
#include "common/cores.h"
#include "workbook/deflate_pipeline.h"
#include "workbook/xlsx_theme.h"
#include "workbook/zip_writer.h"

namespace vorpane {
namespace {

constexpr std::int64_t kMaxColumns = 16384;
// Room for the longest ref, "XFD1048576:XFD1048576", in a streaming sheet's dimension tag.
constexpr std::size_t kDimensionRoom = 21;

std::string sheet_part(std::size_t index) {
  return "xl/worksheets/sheet" + std::to_string(index + 1) + ".xml";
}

// A raw deflate stored block holding `data` (at most 65535 bytes), not the last block.
std::string stored_block(std::string_view data) {
  std::string b;
  auto n = static_cast<std::uint16_t>(data.size());
  // The zero byte is the block's header, padded to a full byte; then come the length and its
  // complement, low byte first. 300 bytes of data begin with 00 2C 01 D3 FE, five bytes that
  // start_streaming() must skip to find the head.
  b += '\0';
  b += static_cast<char>(n & 0xFF);
  b += static_cast<char>(n >> 8);
  b += static_cast<char>(~n & 0xFF);
  b += static_cast<char>((~n >> 8) & 0xFF);
  b += data;
  return b;
}

// Sheet names as the format takes them: 1 to 31 characters, none of []:*?/\, no apostrophe
// at either end, unique without regard to case.
std::string sheet_name_problem(const std::string& name,
                               const std::vector<std::unique_ptr<StreamSheet>>& sheets) {
  std::size_t chars = 0;
  // Counts UTF-8 characters by leaving out continuation bytes. An empty name returns on the next
  // line, before front() and back() are called on it.
  for (unsigned char c : name) chars += (c & 0xC0) != 0x80;
  if (chars == 0 || chars > 31) return "a sheet name has 1 to 31 characters";
  if (name.find_first_of("[]:*?/\\") != std::string::npos)
    return "a sheet name holds none of []:*?/\\";
  if (name.front() == '\'' || name.back() == '\'')
    return "a sheet name neither starts nor ends with an apostrophe";
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  for (const auto& s : sheets)
    if (lower(s->name()) == lower(name)) return "the workbook has a sheet of that name";
  return {};
}

}  // namespace

int default_threads() { return std::clamp(available_cores(), 1, 8); }

// An apart sheet's compressed data, in an unnamed file of the output folder until the save.
struct StreamSheet::Apart {
  std::optional<AtomicFile> file;
  std::unique_ptr<DeflatePipeline> deflate;
  std::uint64_t size = 0;  // bytes in the file
  std::string failure;     // the first, kept for the save
};

StreamSheet::StreamSheet(StreamWorkbook& book, std::size_t index, std::string name, SheetWriting stream)
    : book_(book), index_(index), name_(std::move(name)) {
  if (stream == SheetWriting::apart) apart_ = std::make_unique<Apart>();
}

StreamSheet::~StreamSheet() = default;

// ---- cells ---------------------------------------------------------------------------------

bool StreamSheet::cell(std::int64_t row, int col, std::string_view type, int style) {
  if (state_ == State::finished)
    throw WorkbookError("cannot write cell (" + std::to_string(row) + ", " + std::to_string(col) +
                        ") of sheet \"" + name_ + "\": the sheet was written out");
  if (row < 1 || row > kSheetRows || col < 1 || col > kMaxColumns || row < row_ ||
      (row == row_ && col <= col_))
    throw WorkbookError("cannot write cell (" + std::to_string(row) + ", " + std::to_string(col) +
                        ") of sheet \"" + name_ +
                        "\": outside the sheet, or behind a cell already written");
  // The cell is dropped without moving row_ and col_, and xml_ is emptied, so a failed run does
  // not go on gathering memory.
  if (book_.failed() || (apart_ && !apart_->failure.empty())) {
    xml_.clear();
    return false;
  }
  if (row != row_) {
    // A row stays open until the next one begins; the last is closed by whichever method finishes
    // the sheet.
    if (row_ != 0) xml_ += "</row>";
    row_text_size_ = static_cast<std::size_t>(
        std::to_chars(row_text_, row_text_ + sizeof row_text_, row).ptr - row_text_);
    xml_ += "<row r=\"";
    xml_.append(row_text_, row_text_size_);
    xml_ += "\">";
    row_ = row;
    if (row_min_ == 0) row_min_ = row;
    row_max_ = row;
  }
  col_ = col;
  if (col_min_ == 0 || col < col_min_) col_min_ = col;
  if (col > col_max_) col_max_ = col;
  // The cell's opening tag in one append: `<c r="B7" s="1" t="inlineStr"`.
  char buf[80];
  char* p = buf;
  auto put = [&p](std::string_view s) { p = std::copy(s.begin(), s.end(), p); };
  put("<c r=\"");
  char name[4];
  int letters = 0;
  // Letters come out last first, in a base 26 without a zero: 28 gives B, then (28 - 1) / 26 = 1
  // gives A, so AB.
  for (int c = col; c > 0; c = (c - 1) / 26) name[letters++] = static_cast<char>('A' + (c - 1) % 26);
  while (letters > 0) *p++ = name[--letters];
  put(std::string_view(row_text_, row_text_size_));
  *p++ = '"';
  if (style != 0) {
    put(" s=\"");
    p = std::to_chars(p, p + 11, style).ptr;
    *p++ = '"';
  }
  // The 5 covers the four characters before the type and its closing quote. A type too long for
  // buf is appended to xml_ further down.
  if (!type.empty() && type.size() <= static_cast<std::size_t>(buf + sizeof buf - p) - 5) {
    put(" t=\"");
    put(type);
    *p++ = '"';
    type = {};
  }
  xml_.append(buf, p);
  if (!type.empty()) {
    xml_ += " t=\"";
    xml_ += type;
    xml_ += '"';
  }
  return true;
}

// Called once the cell's element is closed, so a chunk ends between cells, never inside a tag. The
// first time xml_ reaches the chunk size, the sheet moves from held to streaming.
void StreamSheet::after_cell() {
  if (apart_) {
    if (xml_.size() < book_.options_.apart_chunk_size) return;
    try {
      if (state_ == State::held) book_.start_apart(*this);
      apart_->deflate->push(xml_);
    } catch (const std::exception& e) {
      // Kept on the sheet and not through fail(): failure_ belongs to the run's thread, and this
      // may be another one. cell() then drops this sheet's further cells, while the other sheets
      // go on until save() throws.
      if (apart_->failure.empty()) apart_->failure = *e.what() ? e.what() : "cannot write the workbook";
      xml_.clear();
    }
    return;
  }
  if (xml_.size() < book_.options_.chunk_size) return;
  try {
    if (state_ == State::held) book_.start_streaming(*this);
    book_.deflate_->push(xml_);
  } catch (const std::exception& e) {
    book_.fail(e.what());
    xml_.clear();
  }
}

void StreamSheet::text(std::int64_t row, int col, std::string_view value, bool bold) {
  // Only an empty text repairs to an empty one.
  if (value.empty()) {
    // As libxlsxwriter: an empty text is no cell, or a blank one with its format.
    if (bold && cell(row, col, {}, book_.style(xlsx::Format::bold))) {
      xml_ += "/>";
      after_cell();
    }
    return;
  }
  if (!cell(row, col, "inlineStr", bold ? book_.style(xlsx::Format::bold) : 0)) return;
  constexpr std::string_view kOpen = "><is><t>", kOpenPreserve = "><is><t xml:space=\"preserve\">";
  // Marks where the value's part begins, so that a text needing repair can cut back to here and
  // write its opening again; the repaired ends may call for the other form of the t tag.
  const std::size_t open = xml_.size();
  xml_ += xlsx::needs_preserve(value) ? kOpenPreserve : kOpen;
  if (!xlsx::append_plain_cell_text(xml_, value)) {
    // The rare text: repaired first, which may change its ends.
    xml_.resize(open);
    std::string& t = scratch_;
    prepare_cell_text(value, t);
    xml_ += xlsx::needs_preserve(t) ? kOpenPreserve : kOpen;
    xlsx::append_cell_text(xml_, t);
  }
  xml_ += "</t></is></c>";
  after_cell();
}

void StreamSheet::number(std::int64_t row, int col, double value) {
  if (!cell(row, col, {}, 0)) return;
  xml_ += "><v>";
  xlsx::append_number(xml_, value);
  xml_ += "</v></c>";
  after_cell();
}

void StreamSheet::date_time(std::int64_t row, int col, Timestamp value) {
  date_time(row, col, local_time(value));
}

void StreamSheet::date_time(std::int64_t row, int col, const LocalTime& value) {
  if (!cell(row, col, {}, book_.style(xlsx::Format::date_time))) return;
  xml_ += "><v>";
  xlsx::append_number(xml_, xlsx::serial(value));
  xml_ += "</v></c>";
  after_cell();
}

void StreamSheet::boolean(std::int64_t row, int col, bool value) {
  if (!cell(row, col, "b", 0)) return;
  xml_ += value ? "><v>1</v></c>" : "><v>0</v></c>";
  after_cell();
}

void StreamSheet::column_width(int first, int last, double width) {
  // The widths are in the head, which start_streaming() writes and finish_sheet() must rebuild to
  // the same size, so they are fixed before the first row.
  if (row_ != 0 || state_ != State::held || first < 1 || last < first || last > kMaxColumns)
    throw WorkbookError("cannot set the width of columns " + std::to_string(first) + " to " +
                        std::to_string(last) + " of sheet \"" + name_ + "\"");
  std::string col;
  xlsx::append_col(col, first, last, width);
  cols_[first] = col;
}

std::string StreamSheet::cols() const {
  std::string out;
  for (const auto& [first, col] : cols_) out += col;
  return out;
}

// ---- the workbook --------------------------------------------------------------------------

StreamWorkbook::StreamWorkbook(const std::filesystem::path& folder)
    : StreamWorkbook(folder, Options{}) {}

StreamWorkbook::StreamWorkbook(const std::filesystem::path& folder, Options options)
    : folder_(folder), options_(options) {
  options_.threads = std::clamp(options_.threads, 1, 64);
  options_.chunk_size = std::max<std::size_t>(options_.chunk_size, 64);
  options_.apart_chunk_size = std::max<std::size_t>(options_.apart_chunk_size, 64);
  // A failure here leaves zip_ null. Nothing writes through it then: cell() drops cells once
  // failed() holds, and save() skips the writing and throws the reason.
  try {
    file_.emplace(folder);
    zip_ = std::make_unique<ZipWriter>(file_->fd());
  } catch (const std::exception& e) {
    fail(e.what());
  }
  pool_ = DeflatePipeline::make_pool(options_.threads);
  deflate_ = std::make_unique<DeflatePipeline>(
      DeflatePipeline::Options{.before_chunk = options_.before_chunk, .pool = pool_});
}

StreamWorkbook::~StreamWorkbook() { discard(); }

void StreamWorkbook::check_open() const {
  if (closed_) throw WorkbookError("the workbook is closed");
}

void StreamWorkbook::fail(const std::string& reason) {
  // Only the first reason is kept. An empty one is replaced, since an empty failure_ means that
  // there is none yet.
  if (failure_.empty()) failure_ = reason.empty() ? "cannot write the workbook" : reason;
  failed_.store(true, std::memory_order_relaxed);
}

// Gives the format's place in used_, counted from 1, as 0 stands for a cell without one. used_
// only grows, so a number already written into XML stays right until save() writes the styles from
// the same list.
int StreamWorkbook::style(xlsx::Format f) {
  std::lock_guard lock(used_mutex_);
  auto it = std::find(used_.begin(), used_.end(), f);
  if (it == used_.end()) {
    used_.push_back(f);
    return static_cast<int>(used_.size());
  }
  return static_cast<int>(it - used_.begin()) + 1;
}

StreamSheet& StreamWorkbook::add_sheet(const std::string& name, SheetWriting stream) {
  check_open();
  // The package's first parts hold the number and names of the sheets, so the list is closed once
  // they are written. An apart sheet that starts streaming does not write them, and sheets can
  // still be added.
  if (package_begun_)
    throw WorkbookError("cannot add sheet \"" + name + "\": the workbook has begun streaming");
  std::string problem = sheet_name_problem(name, sheets_);
  if (!problem.empty()) throw WorkbookError("cannot add sheet \"" + name + "\": " + problem);
  // make_unique cannot reach the private constructor. The sheets live behind pointers, so the
  // reference returned here holds while more are added, until save() or discard() destroys them.
  sheets_.push_back(std::unique_ptr<StreamSheet>(new StreamSheet(*this, sheets_.size(), name, stream)));
  return *sheets_.back();
}

StreamSheet* StreamWorkbook::sheet(std::string_view name) {
  for (auto& s : sheets_)
    if (s->name() == name) return s.get();
  return nullptr;
}

// The parts that depend on the sheet list alone go first, [Content_Types].xml leading, as
// readers that sniff a file's type expect.
void StreamWorkbook::begin_package() {
  if (package_begun_) return;
  package_begun_ = true;
  std::vector<std::string> names;
  for (auto& s : sheets_) names.push_back(s->name());
  zip_->add_entry("[Content_Types].xml", xlsx::content_types(names.size(), options_.custom_properties));
  zip_->add_entry("_rels/.rels", xlsx::root_relationships(options_.custom_properties));
  zip_->add_entry("docProps/app.xml", xlsx::app_properties(names));
  zip_->add_entry("xl/_rels/workbook.xml.rels", xlsx::workbook_relationships(names.size()));
  zip_->add_entry("xl/workbook.xml", xlsx::workbook(names));
  zip_->add_entry("xl/theme/theme1.xml", kXlsxTheme);
}

void StreamWorkbook::start_streaming(StreamSheet& s) {
  // There is one deflate_ and one open zip entry for the in-turn sheets, so the sheet before must
  // end first.
  if (streaming_) finish_sheet(*streaming_);
  begin_package();
  zip_->begin_entry(sheet_part(s.index_));
  // The head, with room for the final dimension, goes in a stored block that the chunks do
  // not refer back to: it is rewritten in place when the sheet ends.
  std::string head = xlsx::sheet_head(s.index_ == 0, "A1", kDimensionRoom - 2, s.cols(), false);
  std::string block = stored_block(head);
  // Past the block's five header bytes, where patch() will write. A1 with 19 to spare fills the
  // same 21 characters as the final ref does: A1:C10 gets 15.
  s.head_offset_ = zip_->position() + (block.size() - head.size());
  s.head_size_ = head.size();
  zip_->write(block.data(), block.size());
  deflate_->begin([this](const char* d, std::size_t n) { zip_->write(d, n); });
  s.state_ = StreamSheet::State::streaming;
  streaming_ = &s;
}

void StreamWorkbook::finish_sheet(StreamSheet& s) {
  streaming_ = nullptr;
  s.state_ = StreamSheet::State::finished;
  if (s.row_ != 0) s.xml_ += "</row>";
  s.xml_ += xlsx::sheet_tail(false);
  DeflatePipeline::Totals rest = deflate_->finish(s.xml_);
  std::string ref = xlsx::dimension(s.row_min_, s.col_min_, s.row_max_, s.col_max_);
  std::string head = xlsx::sheet_head(s.index_ == 0, ref, kDimensionRoom - ref.size(), s.cols(), false);
  // The head is overwritten in place, with the sheet's data right behind it, so not one byte may
  // be gained or lost.
  if (head.size() != s.head_size_) throw WorkbookError("the sheet's dimension does not fit its room");
  // The head's checksum can be known only now, when its dimension is; crc32_combine() joins it to
  // that of the data behind, for which it needs that data's length but not its bytes.
  auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size())));
  crc = static_cast<std::uint32_t>(crc32_combine(crc, rest.crc, static_cast<z_off_t>(rest.size)));
  zip_->end_entry(head.size() + rest.size, crc);
  zip_->patch(s.head_offset_, head);
  s.xml_.clear();
  s.xml_.shrink_to_fit();
}

// A sheet that never passed one chunk: written whole, its dimension known.
void StreamWorkbook::write_held_sheet(StreamSheet& s) {
  // row_ is still 0 if no cell was written; then there is no row to close, and head and tail take
  // their form for an empty sheet.
  const bool empty = s.row_ == 0;
  std::string ref = xlsx::dimension(s.row_min_, s.col_min_, s.row_max_, s.col_max_);
  std::string data = xlsx::sheet_head(s.index_ == 0, ref, 0, s.cols(), empty);
  data += s.xml_;
  if (!empty) data += "</row>";
  data += xlsx::sheet_tail(empty);
  s.state_ = StreamSheet::State::finished;
  s.xml_.clear();
  zip_->begin_entry(sheet_part(s.index_));
  deflate_->begin([this](const char* d, std::size_t n) { zip_->write(d, n); });
  DeflatePipeline::Totals t = deflate_->finish(data);
  zip_->end_entry(t.size, t.crc);
}

// On the thread that fills the sheet.
void StreamWorkbook::start_apart(StreamSheet& s) {
  StreamSheet::Apart& a = *s.apart_;
  a.file.emplace(folder_);
  // The workers are shared with the other sheets, and in_flight grows slowly with the thread
  // count: 1 thread gives 2, 8 give 4.
  a.deflate = std::make_unique<DeflatePipeline>(DeflatePipeline::Options{
      .before_chunk = options_.before_chunk,
      .pool = pool_,
      .level = options_.apart_level,
      .in_flight = options_.threads / 4 + 2});
  // The lambda keeps a reference to the Apart, which stays put behind its unique_ptr; size is both
  // the next write's offset and the length finish_apart() copies.
  a.deflate->begin([&a, this](const char* d, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
      ssize_t w = ::pwrite(a.file->fd(), d + done, n - done, static_cast<off_t>(a.size));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0)
        throw WorkbookError("cannot write a file in " + folder_.string() + ": " +
                            std::strerror(w < 0 ? errno : ENOSPC));
      done += static_cast<std::size_t>(w);
      a.size += static_cast<std::uint64_t>(w);
    }
  });
  // Set last: if anything above throws, the sheet stays held with its failure noted, and save()
  // looks for such failures before it writes held sheets.
  s.state_ = StreamSheet::State::streaming;
}

// At the save: the sheet's own file copied into the container behind its head.
void StreamWorkbook::finish_apart(StreamSheet& s) {
  StreamSheet::Apart& a = *s.apart_;
  s.state_ = StreamSheet::State::finished;
  if (!a.failure.empty()) throw WorkbookError(a.failure);
  if (s.row_ != 0) s.xml_ += "</row>";
  s.xml_ += xlsx::sheet_tail(false);
  DeflatePipeline::Totals rest = a.deflate->finish(s.xml_);
  std::string ref = xlsx::dimension(s.row_min_, s.col_min_, s.row_max_, s.col_max_);
  std::string head = xlsx::sheet_head(s.index_ == 0, ref, 0, s.cols(), false);
  zip_->begin_entry(sheet_part(s.index_));
  std::string block = stored_block(head);
  zip_->write(block.data(), block.size());
  std::string buffer(std::size_t{1} << 20, '\0');
  // Copies the compressed bytes as they are, at most 1 MiB at a time; a.size is the bound, and a
  // read that gives nothing before it is an error.
  for (std::uint64_t at = 0; at < a.size;) {
    ssize_t n = ::pread(a.file->fd(), buffer.data(), std::min<std::uint64_t>(buffer.size(), a.size - at),
                        static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw WorkbookError("cannot read back a file in " + folder_.string());
    zip_->write(buffer.data(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size())));
  crc = static_cast<std::uint32_t>(crc32_combine(crc, rest.crc, static_cast<z_off_t>(rest.size)));
  zip_->end_entry(head.size() + rest.size, crc);
  a.deflate.reset();
  a.file->discard();
  s.xml_.clear();
  s.xml_.shrink_to_fit();
}

std::filesystem::path StreamWorkbook::save(const std::filesystem::path& file, const MayReplace& may_replace) {
  check_open();
  try {
    if (!failed()) {
      if (streaming_) finish_sheet(*streaming_);
      begin_package();
      // Checked before the loop below: an apart sheet that failed while starting is still held,
      // and would be written there without its lost rows.
      for (auto& s : sheets_)
        if (s->apart_ && !s->apart_->failure.empty()) throw WorkbookError(s->apart_->failure);
      for (auto& s : sheets_) {
        if (s->state_ == StreamSheet::State::held) {
          write_held_sheet(*s);
        } else if (s->apart_ && s->state_ == StreamSheet::State::streaming) {
          finish_apart(*s);
        }
      }
      zip_->add_entry("xl/styles.xml", xlsx::styles(used_));
      zip_->add_entry("docProps/core.xml", xlsx::core_properties(std::time(nullptr)));
      if (options_.custom_properties) zip_->add_entry("docProps/custom.xml", xlsx::custom_properties(custom_));
      zip_->finish();
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
  if (failed()) {
    std::string reason = failure_;
    discard();
    throw WorkbookError(reason);
  }
  std::filesystem::path saved;
  try {
    zip_.reset();
    saved = file_->commit(file, may_replace);
  } catch (const std::exception& e) {
    std::string reason = e.what();
    discard();
    throw WorkbookError(reason);
  }
  discard();
  return saved;
}

// The compressors let go before the files and the container they write to are dropped. A second
// call finds nothing more to drop, so the destructor can follow a save. References to the sheets
// are dead afterwards.
void StreamWorkbook::discard() {
  for (auto& s : sheets_)
    if (s->apart_) {
      s->apart_->deflate.reset();
      if (s->apart_->file) s->apart_->file->discard();
    }
  if (deflate_) deflate_->abandon();
  zip_.reset();
  if (file_) file_->discard();
  file_.reset();
  sheets_.clear();
  streaming_ = nullptr;
  closed_ = true;
}

}  // namespace vorpane
