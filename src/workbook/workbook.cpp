#include "workbook/workbook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "common/cell_text.h"

namespace vorpane {
namespace {

// Built-in number format 22: the reader's own short date and time.
constexpr int kDateTimeFormat = 22;

std::string lxw_text(lxw_error e) { return lxw_strerror(e); }

std::string errno_text(int err) { return std::strerror(err); }

// Flushes a file to disk; false with errno set on failure.
bool sync_path(const std::filesystem::path& p, bool directory) {
  int fd = ::open(p.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  errno = err;
  return rc == 0 || directory;  // some file systems refuse fsync on a directory
}

// While the file is written under its temporary name, an interrupt or a hang-up removes that
// file before the process ends: nothing of an unfinished save is left behind.
char g_unsaved_file[4096];

extern "C" void drop_unsaved_file(int sig) {
  if (g_unsaved_file[0] != '\0') ::unlink(g_unsaved_file);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

class UnsavedFileGuard {
 public:
  explicit UnsavedFileGuard(const std::filesystem::path& file) {
    std::string s = file.string();
    if (s.size() >= sizeof g_unsaved_file) return;
    std::memcpy(g_unsaved_file, s.c_str(), s.size() + 1);
    struct sigaction sa {};
    sa.sa_handler = drop_unsaved_file;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &sa, &old_[i]);
    armed_ = true;
  }
  ~UnsavedFileGuard() {
    if (!armed_) return;
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    g_unsaved_file[0] = '\0';
  }

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> old_{};
  bool armed_ = false;
};

mode_t current_umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace

void Sheet::check(int error, std::int64_t row, int col) {
  if (error == LXW_NO_ERROR) return;
  throw WorkbookError("cannot write cell (" + std::to_string(row) + ", " + std::to_string(col) +
                      ") of sheet \"" + name_ + "\": " + lxw_text(static_cast<lxw_error>(error)));
}

void Sheet::text(std::int64_t row, int col, std::string_view value, bool bold) {
  if (row < 1 || row > kSheetRows) check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE, row, col);
  prepare_cell_text(value, book_.scratch_);
  // An empty text is still a text cell: the row writes every column.
  check(worksheet_write_string(ws_, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(col - 1),
                               book_.scratch_.c_str(), bold ? book_.bold_ : nullptr),
        row, col);
}

void Sheet::number(std::int64_t row, int col, double value) {
  if (row < 1 || row > kSheetRows) check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE, row, col);
  check(worksheet_write_number(ws_, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(col - 1),
                               value, nullptr),
        row, col);
}

void Sheet::date_time(std::int64_t row, int col, Timestamp value) {
  if (row < 1 || row > kSheetRows) check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE, row, col);
  LocalTime lt = local_time(value);
  lxw_datetime dt{lt.year, lt.month, lt.day, lt.hour, lt.minute, static_cast<double>(lt.second)};
  check(worksheet_write_datetime(ws_, static_cast<lxw_row_t>(row - 1),
                                 static_cast<lxw_col_t>(col - 1), &dt, book_.date_),
        row, col);
}

void Sheet::boolean(std::int64_t row, int col, bool value) {
  if (row < 1 || row > kSheetRows) check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE, row, col);
  check(worksheet_write_boolean(ws_, static_cast<lxw_row_t>(row - 1),
                                static_cast<lxw_col_t>(col - 1), value ? 1 : 0, nullptr),
        row, col);
}

void Sheet::column_width(int first, int last, double width) {
  check(worksheet_set_column(ws_, static_cast<lxw_col_t>(first - 1), static_cast<lxw_col_t>(last - 1),
                             width, nullptr),
        1, first);
}

Workbook::Workbook(const std::filesystem::path& folder) : folder_(folder) {
  std::error_code ec;
  // The temporary data of a large workbook is about as big as the file: keep it where the
  // file is going, so that both need room on the same disk.
  tmpdir_ = std::filesystem::is_directory(folder, ec) ? folder.string()
                                                      : std::filesystem::temp_directory_path(ec).string();
  if (tmpdir_.empty()) tmpdir_ = "/tmp";
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = tmpdir_.data();
  options.use_zip64 = LXW_TRUE;
  // The real file name is only opened by save(); this one is a placeholder.
  wb_ = workbook_new_opt((folder / ".vorpane-unsaved").c_str(), &options);
  if (!wb_) throw WorkbookError("cannot create a workbook (out of memory)");
  bold_ = workbook_add_format(wb_);
  date_ = workbook_add_format(wb_);
  if (!bold_ || !date_) {
    discard();
    throw WorkbookError("cannot create the workbook's cell formats");
  }
  format_set_bold(bold_);
  format_set_num_format_index(date_, kDateTimeFormat);
}

Workbook::~Workbook() { discard(); }

void Workbook::discard() {
  if (wb_) lxw_workbook_free(wb_);
  wb_ = nullptr;
  sheets_.clear();
}

Sheet& Workbook::add_sheet(const std::string& name) {
  if (!wb_) throw WorkbookError("the workbook is closed");
  lxw_error err = workbook_validate_sheet_name(wb_, name.c_str());
  if (err != LXW_NO_ERROR)
    throw WorkbookError("cannot add sheet \"" + name + "\": " + lxw_text(err));
  lxw_worksheet* ws = workbook_add_worksheet(wb_, name.c_str());
  if (!ws)
    throw WorkbookError("cannot add sheet \"" + name + "\": no room for its temporary data in " +
                        tmpdir_);
  sheets_.push_back(std::unique_ptr<Sheet>(new Sheet(*this, ws, name)));
  return *sheets_.back();
}

Sheet* Workbook::sheet(std::string_view name) {
  for (auto& s : sheets_)
    if (s->name() == name) return s.get();
  return nullptr;
}

void Workbook::save(const std::filesystem::path& file) {
  if (!wb_) throw WorkbookError("the workbook is closed");
  // The writer library does not check its writes of the row data: look for a failed one
  // before the file is assembled from it.
  for (auto& s : sheets_) {
    FILE* tmp = s->ws_->optimize_tmpfile;
    if (tmp && (std::fflush(tmp) != 0 || std::ferror(tmp))) {
      int err = errno;
      std::string message = "cannot write the temporary data of sheet \"" + s->name() + "\" in " +
                            tmpdir_ + ": " + errno_text(err);
      discard();
      throw WorkbookError(message);
    }
  }
  // Reserve a fresh temporary name beside the final file.
  std::string hidden_name = ".";
  hidden_name += file.filename().string();
  hidden_name += ".XXXXXX";
  std::string pattern = (file.parent_path() / hidden_name).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    int err = errno;
    discard();
    throw WorkbookError("cannot create a file in " + file.parent_path().string() + ": " +
                        errno_text(err));
  }
  ::fchmod(fd, 0666 & ~current_umask());  // mkstemp makes it private; a workbook is not
  ::close(fd);
  std::filesystem::path temp = pattern;
  UnsavedFileGuard guard(temp);
  // The library opens its file name only when it closes: point it at the reserved name.
  std::free(wb_->filename);
  wb_->filename = strdup(temp.c_str());
  lxw_error err = workbook_close(wb_);  // frees the workbook on success and failure alike
  wb_ = nullptr;
  sheets_.clear();
  std::error_code ec;
  if (err != LXW_NO_ERROR) {
    std::filesystem::remove(temp, ec);
    throw WorkbookError("cannot write " + file.string() + ": " + lxw_text(err));
  }
  if (!sync_path(temp, false)) {
    int e = errno;
    std::filesystem::remove(temp, ec);
    throw WorkbookError("cannot write " + file.string() + ": " + errno_text(e));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int e = errno;
    std::filesystem::remove(temp, ec);
    throw WorkbookError("cannot save " + file.string() + ": " + errno_text(e));
  }
  sync_path(file.parent_path().empty() ? "." : file.parent_path(), true);
}

}  // namespace vorpane
