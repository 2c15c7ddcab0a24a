// workbook/workbook.h: a workbook of named sheets, written forward as Office Open XML.
//
// Cells stream to libxlsxwriter's constant-memory mode: within a sheet rows must be written in
// increasing order, and memory does not grow with the rows. The file is written as an
// AtomicFile in the target folder and put into place by save(): a failure never leaves a
// partial file under the final name, and an existing file is replaced whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/cell_text.h"
#include "common/date_time.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace vorpane {

//! A failing workbook call; what() describes it.
class WorkbookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Workbook;

//! A chart of some columns of a sheet against one column of categories (its x axis), drawn
//! over the sheet's cells. Rows and columns are 1-based.
struct ChartSpec {
  enum class Type { line, column };
  Type type = Type::line;
  std::string title;  //!< the library would read a text that starts with "=" as a reference
  std::string x_title, y_title;
  std::int64_t first_row = 1, last_row = 1;  //!< the rows of the categories and the values
  int categories_col = 1;
  struct Series {
    std::string name;  //!< shown in the legend; like the titles, never starting with "="
    int col = 1;
  };
  std::vector<Series> series;
  std::string categories_format;  //!< the x axis's number format ("yyyy-mm-dd"); empty: the cells'
  std::int64_t at_row = 1;        //!< the cell of the chart's top left corner
  int at_col = 1;
  double width_scale = 1, height_scale = 1;  //!< of the default size, 480 × 288 pixels
};

//! One sheet; rows and columns are 1-based.
class Sheet {
 public:
  const std::string& name() const { return name_; }
  //! Any text, repaired to what a cell holds; it is never read as a formula, number or date.
  void text(std::int64_t row, int col, std::string_view value, bool bold = false);
  void number(std::int64_t row, int col, double value);
  //! A date-time value in local time, shown as a date.
  void date_time(std::int64_t row, int col, Timestamp value);
  void boolean(std::int64_t row, int col, bool value);
  //! A date-time value given as local wall-clock time, shown as a date.
  void local_date_time(std::int64_t row, int col, const LocalTime& value);
  //! A filter on rows first..last, columns first..last (a list a person filters).
  void autofilter(std::int64_t first_row, int first_col, std::int64_t last_row, int last_col);
  //! Keeps row 1 in view while the rest scrolls.
  void freeze_first_row();
  //! Printed across the page (landscape), as many pages down as it needs.
  void print_to_page_width();
  //! Width of columns first..last in characters; call before the sheet's first row.
  void column_width(int first, int last, double width);
  //! A chart of this sheet's cells; it may be added at any time before the save.
  void chart(const ChartSpec& spec);

 private:
  friend class Workbook;
  Sheet(Workbook& book, lxw_worksheet* ws, std::string name)
      : book_(book), ws_(ws), name_(std::move(name)) {}
  void check(int error, std::int64_t row, int col);

  Workbook& book_;
  lxw_worksheet* ws_;
  std::string name_;
};

class Workbook {
 public:
  //! A new, empty workbook whose file will go into `folder`; its temporary data goes there
  //! too while the folder exists (else to the system's temporary folder).
  explicit Workbook(const std::filesystem::path& folder);
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  //! Appends a sheet at the end.
  Sheet& add_sheet(const std::string& name);
  //! The sheet of that name, or nullptr.
  Sheet* sheet(std::string_view name);

  //! A custom document property of text (docProps/custom.xml).
  void custom_property(const std::string& name, const std::string& value);

  //! Writes the file and renames it to `file` (in the folder given at construction), replacing
  //! any file of that name, or, given `may_replace`, under the name AtomicFile::commit chooses
  //! with it. The workbook is closed afterwards, saved or not. The name it took.
  std::filesystem::path save(const std::filesystem::path& file, const MayReplace& may_replace = {});
  //! Drops the unsaved workbook and its temporary data.
  void discard();

 private:
  friend class Sheet;
  std::filesystem::path folder_;
  std::optional<AtomicFile> file_;
  std::string file_error_;  // why there is no file_
  std::string tmpdir_;
  lxw_workbook* wb_ = nullptr;
  lxw_format* bold_ = nullptr;
  lxw_format* date_ = nullptr;
  std::vector<std::unique_ptr<Sheet>> sheets_;
  std::string scratch_;
};

}  // namespace vorpane
