/*
 * Reads a tracking workbook, an Office Open XML package, in two stages. read_inventory follows the
 * package's relationships to the workbook part, loads the shared texts and the sheet "General",
 * and checks that the kinds listed there have their sheets. SheetStream then reads one kind's
 * sheet piece by piece, with the part names, shared texts, package directory and limits kept in
 * that Inventory. CellParser turns sheet XML into cells and leaves to its subclasses what to keep
 * of them. The functions for the run record and the custom properties stop at the document
 * properties and do not touch the sheets.
 */
#include "compare/inventory_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <tuple>

#include "common/address_login.h"
#include "common/cell_text.h"
#include "common/visible_text.h"

namespace vorpane {
namespace {

// Size of the buffer a sheet part is read through, so a sheet is not held in memory whole.
constexpr std::size_t kPiece = 256 * 1024;

// Columns a row holds (A to XFD).
constexpr int kSheetColumns = 16384;
// The longest raw text of a cell that can still hold at most kCellTextMax characters: each
// UTF-16 unit written as the format's escape "_xHHHH_".
constexpr std::size_t kCellRawMax = kCellTextMax * 7;
// The shared-string table holds at most this many bytes of text.
constexpr std::size_t kMaxSharedBytes = std::size_t{512} << 20;
// "General" keeps this much of its first rows for its labels and list of kinds.
constexpr std::int64_t kGeneralRows = 1000;
// Together with the row limit these bound what GeneralHandler collects. Once one of the three is
// reached, further cells are still parsed but their text is dropped.
constexpr std::size_t kGeneralCells = 20000;
constexpr std::size_t kGeneralBytes = std::size_t{16} << 20;

// The headings of the ten columns (the inventory's row 1).
constexpr std::array<std::string_view, kFieldCount> kFieldHeadings = {
    "S.No.", "Object Name",   "Object ID",     "Object VersionID", "Object Path",
    "Owner", "Creation Date", "Modified Date", "Description",      "Hidden"};

std::string shown(const std::filesystem::path& f) {
  return visible_text(f.filename().string(), 300);
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Takes both letter cases; -1 tells escaped_unit that the text is no escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Expects a code point that is no surrogate and is at most 0x10FFFF; unescape_in_place sees to
// both. For example 0x20AC takes the three-byte form and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// "_xHHHH_" at i (the format's escape of one UTF-16 unit); its unit, or -1.
int escaped_unit(std::string_view s, std::size_t i) {
  // An escape is exactly seven characters long. The length is tested first so that the fixed
  // offsets stay inside the text. "_x000D_" gives 13.
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int h = hex_value(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Undoes the format's "_xHHHH_" escapes in a cell's text, as spreadsheet applications do.
void unescape_in_place(std::string& s) {
  if (s.find("_x") == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    int unit = escaped_unit(s, i);
    if (unit < 0) {
      out += s[i++];
      continue;
    }
    std::uint32_t cp = static_cast<std::uint32_t>(unit);
    i += 7;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      int low = escaped_unit(s, i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Two escapes in a row can hold the halves of one character: D83D and DE00 give 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
        i += 7;
      } else {
        // Half a pair has no UTF-8 form, so U+FFFD stands in for it. The escape or text after it
        // is not consumed and is read on its own.
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  s.swap(out);
}

// "B12" → column 2 (1-based); 0 when the reference holds no column, past the last column
// too (the cell then counts as the next one, and that one is checked).
int column_of(const char* ref) {
  // The letters are digits of base 26 with A as 1: "AB12" gives 1 * 26 + 2 = 28, and the scan
  // stops at the "1".
  int col = 0;
  for (const char* p = ref; *p; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + (c - 'A' + 1);
    // Tested inside the loop, so a long run of letters cannot overflow `col`.
    if (col > kSheetColumns) return 0;
  }
  return col;
}

// A cell's text once read whole: no longer than a cell holds. `where` says where, when asked.
template <class Where>
void check_cell_text(const std::string& text, const Where& where) {
  // UTF-8 never takes fewer bytes than UTF-16 takes units, so the cheap byte count settles most
  // texts and the units are counted only for long ones.
  if (text.size() > kCellTextMax && utf16_units(text) > kCellTextMax)
    throw WorkbookReadError(where() + " holds a text longer than a cell may hold (" +
                            std::to_string(kCellTextMax) + " characters): refused");
}

// The whole text must be an integer in range: "12a", "+12" and an empty text all give 0. A caller
// that must tell a real 0 from bad input has to look at the text itself.
std::int64_t number_of(const char* text) {
  std::int64_t v = 0;
  std::string_view s = text;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

// _rels/*.rels: Id → (Type, Target).
struct RelsHandler final : XmlHandler {
  struct Rel {
    std::string type, target;
  };
  std::map<std::string, Rel, std::less<>> rels;
  void start(std::string_view name, const char** a) override {
    if (name != "Relationship") return;
    const char* id = xml_attribute(a, "Id");
    const char* type = xml_attribute(a, "Type");
    const char* target = xml_attribute(a, "Target");
    // An entry that lacks one of the three is skipped; of two with the same Id the later one
    // stays.
    if (id && type && target) rels[id] = {type, target};
  }
  void end(std::string_view) override {}
  void text(const char*, int) override {}
  // Compares only the end of the type, so the address in front of it does not matter. When several
  // match, the one whose Id sorts first is returned.
  const Rel* of_type(std::string_view tail) const {
    for (const auto& [id, rel] : rels)
      if (ends_with(rel.type, tail)) return &rel;
    return nullptr;
  }
};

// Gathers the sheets in file order. A sheet gives only a relationship id here; read_inventory
// finds its part through the .rels file of the workbook part.
struct WorkbookHandler final : XmlHandler {
  std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
  bool date1904 = false;
  void start(std::string_view name, const char** a) override {
    if (name == "sheet") {
      const char* n = xml_attribute(a, "name");
      const char* id = xml_attribute(a, "id");
      if (n && id) sheets.emplace_back(n, id);
    } else if (name == "workbookPr") {
      const char* d = xml_attribute(a, "date1904");
      date1904 = d && (std::strcmp(d, "1") == 0 || std::strcmp(d, "true") == 0);
    }
  }
  void end(std::string_view) override {}
  void text(const char*, int) override {}
};

// Cells name shared texts by position, so each `si` element must add exactly one entry, an empty
// one included; leaving one out would shift the texts after it. Formatted text comes as several
// `t` elements, which are joined in `current` until the `si` ends.
struct SharedStringsHandler final : XmlHandler {
  SharedStrings& out;
  std::string where;
  std::size_t max_strings;
  std::string current;
  std::size_t bytes = 0;
  bool in_si = false, in_t = false;
  int phonetic = 0;
  SharedStringsHandler(SharedStrings& o, std::string w, std::size_t max)
      : out(o), where(std::move(w)), max_strings(max) {}
  bool owns_namespace(std::string_view uri) const override { return spreadsheetml_namespace(uri); }
  void start(std::string_view name, const char**) override {
    if (name == "si") {
      if (out.size() >= max_strings)
        throw WorkbookReadError(where + " holds more than " + std::to_string(max_strings) +
                                " shared texts, past the bound for a workbook: refused");
      in_si = true;
      current.clear();
    } else if (name == "rPh") {
      // Phonetic hints have `t` elements of their own. Counting the open `rPh` elements keeps them
      // out of the text.
      ++phonetic;
    } else if (name == "t" && in_si && phonetic == 0) {
      in_t = true;
    }
  }
  void end(std::string_view name) override {
    if (name == "t") {
      in_t = false;
    } else if (name == "rPh") {
      --phonetic;
    } else if (name == "si") {
      in_si = false;
      // Unescaping comes before the length check, because an escape takes seven bytes for a single
      // unit and a text that fits could look too long.
      unescape_in_place(current);
      check_cell_text(current, [&] { return where + " shared text " + std::to_string(out.size()); });
      bytes += current.size();
      if (bytes > kMaxSharedBytes)
        throw WorkbookReadError(where + " holds more than " +
                                std::to_string(kMaxSharedBytes >> 20) +
                                " MiB of shared texts, past the bound for a workbook: refused");
      out.add(current);
    }
  }
  void text(const char* d, int n) override {
    if (!in_t) return;
    // One text can arrive in many pieces. The limit is tested before each append, so an endless
    // text is refused without being gathered first.
    if (current.size() + static_cast<std::size_t>(n) > kCellRawMax)
      throw WorkbookReadError(where + " shared text " + std::to_string(out.size()) +
                              " holds a text longer than a cell may hold (" +
                              std::to_string(kCellTextMax) + " characters): refused");
    current.append(d, static_cast<std::size_t>(n));
  }
};

// docProps/custom.xml: each property's name and its value's text, whatever its vt: type. Values
// are kept only up to a little past what a record holds, so a huge one costs no memory.
struct CustomPropertiesHandler final : XmlHandler {
  static constexpr std::size_t kKept = 8192;
  static constexpr std::size_t kMaxProperties = 4096;
  std::vector<RecordProperty> properties;
  bool too_many = false;
  int depth = 0;  // inside a property: 1 on the property, 2 on its value
  void start(std::string_view name, const char** a) override {
    // Elements inside a property are counted whatever their name, so the value's type need not be
    // known here.
    if (depth > 0) {
      ++depth;
      return;
    }
    if (name != "property") return;
    depth = 1;
    if (properties.size() >= kMaxProperties) {
      // Only noted here; package_properties throws once the part is parsed. text() looks at the
      // flag as well, or the values of the surplus properties would be added to the last one kept.
      too_many = true;
      return;
    }
    const char* n = xml_attribute(a, "name");
    properties.push_back({n ? std::string(n).substr(0, kKept) : std::string(), {}, false});
  }
  void end(std::string_view) override {
    if (depth > 0) --depth;
  }
  void text(const char* d, int n) override {
    if (depth < 2 || too_many || properties.empty()) return;
    std::string& v = properties.back().value;
    if (v.size() < kKept) v.append(d, std::min(static_cast<std::size_t>(n), kKept - v.size()));
  }
};

// The custom properties of an opened package, from the part its root relationships name.
std::vector<RecordProperty> package_properties(Package& package, const RelsHandler& root) {
  const RelsHandler::Rel* rel = root.of_type("/custom-properties");
  // A package without this relationship, or without the part it names, simply has no custom
  // properties; that is no error.
  if (!rel) return {};
  std::string part = resolve_target("", rel->target);
  if (!package.has(part)) return {};
  CustomPropertiesHandler h;
  parse_part(package, part, h);
  if (h.too_many) throw WorkbookReadError("more custom properties than any record has");
  // Moved explicitly, because a member of a local object is otherwise copied on return.
  return std::move(h.properties);
}

// The run record of an opened package.
std::optional<RunRecord> package_record(Package& package, const RelsHandler& root, const std::string& name,
                                        std::string& problem) {
  problem.clear();
  std::vector<RecordProperty> properties;
  try {
    properties = package_properties(package, root);
  } catch (const PackageDamagedError&) {
    throw;  // the file is damaged, not only its record
  } catch (const WorkbookReadError& e) {
    // A bad properties part costs the record alone: the caller gets the message in `problem` and
    // can still use the rest of the workbook, as read_inventory does.
    problem = name + ": its run record is damaged (" + e.what() + ")";
    return std::nullopt;
  }
  std::string why;
  auto record = record_from_properties(properties, why);
  if (!why.empty()) problem = name + ": its run record is not taken: " + why;
  return record;
}

// The cells of a sheet, row by row; `wants`, `on_cell` and `on_row_end` decide what to keep.
struct CellParser : XmlHandler {
  const SharedStrings* strings = nullptr;
  std::string where;  // for messages
  std::int64_t row = 0;
  int col = 0;
  int cells_in_row = 0;
  CellType type = CellType::empty;
  std::string value;
  bool in_sheet_data = false, in_cell = false, in_v = false, in_t = false, shared = false;
  bool keep = false;  // the cell's text is wanted
  int phonetic = 0;

  //! Whether the text of a cell in `column` of the current row is wanted at all.
  virtual bool wants(int column) const = 0;
  // The text is lent from `value`, which is cleared at the next cell. An implementation may
  // therefore swap it out instead of copying it, as SheetStream::Handler does.
  virtual void on_cell(int column, CellType t, std::string& text) = 0;
  virtual void on_row_end() = 0;

  bool owns_namespace(std::string_view uri) const override { return spreadsheetml_namespace(uri); }

  std::string cell_where() const {
    return where + " cell " + std::to_string(col) + " of row " + std::to_string(row);
  }

  void start(std::string_view name, const char** a) override {
    // What stands before the rows, such as column widths, is passed over.
    if (!in_sheet_data) {
      if (name == "sheetData") in_sheet_data = true;
      return;
    }
    if (name == "c") {
      const char* r = xml_attribute(a, "r");
      int c = r ? column_of(r) : 0;
      // The reference is optional. A cell without a usable one is taken to follow the cell before
      // it, or to be column 1 at the start of a row.
      col = c > 0 ? c : col + 1;
      // References may repeat or run backwards, so the column alone does not bound a row; the
      // number of cells is limited too.
      if (col > kSheetColumns || ++cells_in_row > kSheetColumns)
        throw WorkbookReadError(where + " row " + std::to_string(row) +
                                " holds more cells than a row holds (" +
                                std::to_string(kSheetColumns) + "): refused");
      // Decided before the cell's text arrives, so the text of an unwanted cell is never stored.
      keep = wants(col);
      const char* t = xml_attribute(a, "t");
      shared = false;
      // The format's default when `t` is absent. A type not named below is treated as a number
      // too.
      type = CellType::number;
      if (t) {
        // Only "s" holds an index into the shared texts. Error codes and ISO dates are kept as the
        // text they are written in.
        std::string_view tv = t;
        if (tv == "s")
          shared = true, type = CellType::text;
        else if (tv == "inlineStr" || tv == "str" || tv == "e" || tv == "d")
          type = CellType::text;
        else if (tv == "b")
          type = CellType::boolean;
      }
      value.clear();
      in_cell = true;
    } else if (name == "v" && in_cell) {
      in_v = true;
    } else if (name == "rPh") {
      ++phonetic;
    } else if (name == "t" && in_cell && phonetic == 0) {
      in_t = true;
    } else if (name == "row") {
      const char* r = xml_attribute(a, "r");
      std::int64_t n = r ? number_of(r) : 0;
      // A row whose number is missing, unreadable or not positive is taken as the one after the
      // last, so that way of counting needs its own bound: after row kSheetRows there is no next
      // row.
      if (n > kSheetRows || (n <= 0 && row >= kSheetRows))
        throw WorkbookReadError(where + " has a row numbered past the last row a sheet holds (" +
                                std::to_string(kSheetRows) + "): refused");
      row = n > 0 ? n : row + 1;
      col = 0;
      cells_in_row = 0;
    }
  }

  void end(std::string_view name) override {
    if (!in_sheet_data) return;
    if (name == "v") {
      in_v = false;
    } else if (name == "t") {
      in_t = false;
    } else if (name == "rPh") {
      --phonetic;
    } else if (name == "c") {
      in_cell = false;
      if (!keep) return;
      if (shared) {
        // number_of gives 0 for bad text as well, so index 0 is accepted only when the value is
        // exactly "0". Without that test a value of "x" would silently show the first shared text.
        std::int64_t i = value.empty() ? -1 : number_of(value.c_str());
        if (!strings || i < 0 || static_cast<std::size_t>(i) >= strings->size() ||
            (i == 0 && value != "0"))
          throw WorkbookReadError(cell_where() + " names a shared text that the workbook lacks");
        // Shared texts were unescaped and measured when the table was filled. Unescaping them
        // again would change a text that really contains "_x0041_".
        value.assign(strings->at(static_cast<std::size_t>(i)));
      } else if (type == CellType::text) {
        unescape_in_place(value);
        check_cell_text(value, [&] { return cell_where(); });
      }
      // A cell that has formatting but no value arrives as a number without text and counts as
      // empty. An empty text cell remains a text.
      if (type == CellType::number && value.empty()) type = CellType::empty;
      on_cell(col, type, value);
    } else if (name == "row") {
      on_row_end();
    } else if (name == "sheetData") {
      in_sheet_data = false;
      // Lets SheetStream::pump stop feeding the parser, since nothing behind the rows is wanted.
      done = true;
    }
  }

  void text(const char* d, int n) override {
    // The value lies in `v` or `t`; other text inside a cell, such as its formula, is ignored.
    if (!(in_v || in_t) || !keep) return;
    if (value.size() + static_cast<std::size_t>(n) > kCellRawMax)
      throw WorkbookReadError(cell_where() + " holds a text longer than a cell may hold (" +
                              std::to_string(kCellTextMax) + " characters): refused");
    value.append(d, static_cast<std::size_t>(n));
  }
};

// "General": the server and project beside their labels, and the kinds below "Objects Name".
struct GeneralHandler final : CellParser {
  struct Found {
    std::int64_t row;
    int col;
    std::string text;
  };
  // In file order and searched from the front by at() and find(); the bounds in wants() also limit
  // the cost of those searches.
  std::vector<Found> cells;
  std::size_t bytes = 0;
  // The labels sit in the first few rows; a huge sheet is not kept.
  bool wants(int) const override {
    return row <= kGeneralRows && cells.size() < kGeneralCells && bytes < kGeneralBytes;
  }
  void on_cell(int column, CellType t, std::string& text) override {
    if (t == CellType::empty) return;
    bytes += text.size();
    cells.push_back({row, column, text});
  }
  void on_row_end() override {}
  const Found* at(std::int64_t r, int c) const {
    for (const Found& f : cells)
      if (f.row == r && f.col == c) return &f;
    return nullptr;
  }
  // The text must match exactly, and the first such cell in file order wins over a repeated label
  // further down.
  const Found* find(std::string_view text) const {
    for (const Found& f : cells)
      if (f.text == text) return &f;
    return nullptr;
  }
};

}  // namespace

// The texts lie end to end in one buffer and only their ends are noted: after "ab" and "c" the
// buffer is "abc" and the ends are 2 and 3. The ends are 32-bit, so the buffer must stay below 4
// GiB; the byte bound in SharedStringsHandler, tested before each add, ensures it.
void SharedStrings::add(std::string_view s) {
  arena_.append(s);
  ends_.push_back(static_cast<std::uint32_t>(arena_.size()));
}

// The order is day, month, year, hour, minute: "MSTR_VorpaneSheet_05_03_2024_14_07.xlsx" gives 5
// March 2024, 14:07:00. What follows the first dot is ignored, but anything extra before it, such
// as "_2", means that no time is returned.
std::optional<LocalTime> time_in_file_name(std::string_view name) {
  constexpr std::string_view kPrefix = "MSTR_VorpaneSheet_";
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  auto dot = name.find('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  std::array<int, 5> v{};
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), v[i]);
    if (ec != std::errc()) return std::nullopt;
    name.remove_prefix(static_cast<std::size_t>(p - name.data()));
    if (i + 1 < v.size()) {
      if (name.empty() || name.front() != '_') return std::nullopt;
      name.remove_prefix(1);
    }
  }
  if (!name.empty()) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year{v[2]}, month{static_cast<unsigned>(v[1])},
                     day{static_cast<unsigned>(v[0])}};
  // ok() refuses dates that do not exist, such as 31 February; hour and minute need their own
  // test.
  if (!ymd.ok() || v[3] < 0 || v[3] > 23 || v[4] < 0 || v[4] > 59) return std::nullopt;
  return LocalTime{v[2], v[1], v[0], v[3], v[4], 0};
}

std::optional<LocalTime> serial_time(double serial, bool date1904) {
  // Comes before the conversion, because NaN, infinity and huge values have no meaningful rounded
  // integer.
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466) return std::nullopt;
  using namespace std::chrono;
  // Day 0 of the 1900 system is 1899-12-30 (its day 60 is the non-existent 1900-02-29).
  sys_days epoch = date1904 ? sys_days{year{1904} / 1 / 1} : sys_days{year{1899} / 12 / 30};
  // Rounded to whole seconds, because most times of day are not exact as a fraction. In the 1900
  // system 45356.5 gives 3918801600 seconds after the epoch, which is 2024-03-05 12:00:00.
  auto total = static_cast<std::int64_t>(std::llround(serial * 86400.0));
  sys_seconds t = epoch + seconds{total};
  sys_days d = floor<days>(t);
  year_month_day ymd{d};
  hh_mm_ss hms{t - d};
  return LocalTime{static_cast<int>(ymd.year()),
                   static_cast<int>(static_cast<unsigned>(ymd.month())),
                   static_cast<int>(static_cast<unsigned>(ymd.day())),
                   static_cast<int>(hms.hours().count()),
                   static_cast<int>(hms.minutes().count()),
                   static_cast<int>(hms.seconds().count())};
}

Inventory read_inventory(const std::filesystem::path& file, ZipLimits limits) {
  Inventory inv;
  inv.file = file;
  inv.limits = limits;
  inv.saved_at = time_in_file_name(file.filename().string());
  Package package(file, limits);
  // Kept for SheetStream, which passes it to the Package it opens on the same file.
  inv.directory = package.directory();
  std::string name = shown(file);
  auto missing = [&](const std::string& what) {
    return WorkbookReadError(name + " is not a tracking workbook: " + what);
  };

  if (!package.has("_rels/.rels")) throw missing("it has no package relationships (_rels/.rels)");
  RelsHandler root;
  parse_part(package, "_rels/.rels", root);
  const RelsHandler::Rel* doc = root.of_type("/officeDocument");
  if (!doc) throw missing("it names no workbook part");
  // Provisional: the record is dropped again below when it disagrees with the sheet "General".
  inv.record = package_record(package, root, name, inv.record_problem);
  std::string workbook_part = resolve_target("", doc->target);
  if (!package.has(workbook_part))
    throw missing("its workbook part " + in_quotes(workbook_part) + " is missing");
  std::string folder = part_folder(workbook_part);
  // A part's relationships lie in a "_rels" folder beside it: "xl/workbook.xml" has
  // "xl/_rels/workbook.xml.rels".
  std::string rels_part = (folder.empty() ? "" : folder + "/") + "_rels/" +
                          workbook_part.substr(folder.empty() ? 0 : folder.size() + 1) + ".rels";
  RelsHandler rels;
  if (package.has(rels_part)) parse_part(package, rels_part, rels);
  WorkbookHandler wb;
  parse_part(package, workbook_part, wb);
  inv.date1904 = wb.date1904;
  for (const auto& [sheet, id] : wb.sheets) {
    auto it = rels.rels.find(id);
    // A sheet without a relationship is left out quietly. It becomes an error further down only if
    // it is "General" or belongs to a listed kind.
    if (it == rels.rels.end()) continue;
    inv.sheet_parts.emplace(sheet, resolve_target(folder, it->second.target));
  }
  // Must be filled before a sheet is parsed, since CellParser turns an index into its text at
  // once. A workbook without this part gets an empty table, which is enough when its cells hold
  // their texts themselves.
  auto strings = std::make_shared<SharedStrings>();
  if (const RelsHandler::Rel* sst = rels.of_type("/sharedStrings")) {
    std::string part = resolve_target(folder, sst->target);
    if (package.has(part)) {
      SharedStringsHandler h(*strings, name + " (" + visible_text(part, 200) + ")",
                             limits.max_shared_strings);
      parse_part(package, part, h);
    }
  }
  inv.strings = strings;

  // The presence of this sheet decides whether the kind sheets are read with the columns "Uses"
  // and "Used By".
  inv.dependencies = inv.sheet_parts.count("Dependencies") > 0;
  auto general_part = inv.sheet_parts.find("General");
  if (general_part == inv.sheet_parts.end()) throw missing("it has no sheet \"General\"");
  if (!package.has(general_part->second)) throw missing("its sheet \"General\" has no data");
  GeneralHandler general;
  general.strings = strings.get();
  general.where = name + ", sheet \"General\",";
  parse_part(package, general_part->second, general);
  // The value stands in the cell to the right of its label. A missing label or value is no error
  // and leaves the field unset.
  if (const auto* label = general.find("Server Name"))
    if (const auto* v = general.at(label->row, label->col + 1))
      inv.server = server_without_login(v->text);
  if (const auto* label = general.find("Project Name"))
    if (const auto* v = general.at(label->row, label->col + 1)) inv.project = v->text;
  const auto* heading = general.find("Objects Name");
  if (!heading) throw missing("its sheet \"General\" has no \"Objects Name\" heading");
  // Every kind listed below the heading, blank rows or other labels between them or not.
  for (const auto& label : general.cells) {
    if (label.col != heading->col || label.row <= heading->row) continue;
    std::optional<std::size_t> kind;
    for (std::size_t k = 0; k < kKinds.size(); ++k)
      if (kKinds[k].label == label.text) kind = k;
    if (!kind) continue;
    inv.listed.set(*kind);
    // A claim, used only to size tables: never more than a sheet holds.
    if (const auto* total = general.at(label.row, heading->col + 1))
      inv.general_totals[*kind] =
          std::clamp<std::int64_t>(number_of(total->text.c_str()), 0, kSheetRows - 1);
  }
  // The record must tell the same kinds and totals as the sheet. Otherwise, say after "General"
  // was edited, it would describe a run that the workbook no longer shows.
  if (inv.record && (inv.record->kinds != inv.listed || inv.record->totals != inv.general_totals)) {
    inv.record.reset();
    inv.record_problem = name + ": its run record is not taken: its kinds or totals are not those of "
                                "its sheet \"General\"";
  }
  // Checked for all listed kinds now, so a workbook that lacks a sheet is refused before a caller
  // has begun to take rows from another.
  for (std::size_t k = 0; k < kKinds.size(); ++k) {
    if (!inv.listed.test(k)) continue;
    auto part = inv.sheet_parts.find(kKinds[k].sheet);
    if (part == inv.sheet_parts.end())
      throw missing("\"General\" lists " + std::string(kKinds[k].label) +
                    " but there is no sheet \"" + std::string(kKinds[k].sheet) + "\"");
    if (!package.has(part->second))
      throw missing("its sheet \"" + std::string(kKinds[k].sheet) + "\" has no data");
    inv.sheet_bytes[k] = package.declared_size(part->second);
  }
  return inv;
}

// Parses just the root relationships and the properties part, and so does not compare the record
// with "General" as read_inventory does. A package without root relationships gives nothing and
// leaves `problem` empty; damage to the package itself is thrown.
std::optional<RunRecord> read_run_record(const std::filesystem::path& file, std::string& problem,
                                         ZipLimits limits) {
  problem.clear();
  Package package(file, limits);
  if (!package.has("_rels/.rels")) return std::nullopt;
  RelsHandler root;
  parse_part(package, "_rels/.rels", root);
  return package_record(package, root, shown(file), problem);
}

// Unlike read_run_record, this lets an error in the properties part reach the caller.
std::vector<RecordProperty> read_custom_properties(const std::filesystem::path& file, ZipLimits limits) {
  Package package(file, limits);
  if (!package.has("_rels/.rels")) return {};
  RelsHandler root;
  parse_part(package, "_rels/.rels", root);
  return package_properties(package, root);
}

// A kind sheet: headings first (but on "Hierarchies"), then one SheetRow per object row.
struct SheetStream::Handler final : CellParser {
  SheetStream::RowSink sink;
  std::string sheet;
  bool positional = false;    // Hierarchies without a heading row
  bool uses = false;          // the inventory has "Uses" and "Used By" after the ten columns
  bool headed = false;        // the column map is known
  // Columns count from 1, so entry 0 stays -1.
  std::vector<int> field_of;  // column (1-based) → field, or -1
  std::vector<std::tuple<int, CellType, std::string>> first_row;  // cells of row 1
  // One object serves all rows: on_row_end hands it to the sink and then clears it, so the sink
  // must take what it wants to keep during its call.
  SheetRow current;
  // Set when a mapped column holds a value. A row without one is skipped, while a row with one
  // must have an Object ID.
  bool any = false;
  std::int64_t emitted = 0;

  // Without headings, column n holds field n - 1. Setting `headed` ends the gathering of row 1.
  void set_positional() {
    const int cells = uses ? kRowCells : kFieldCount;
    field_of.assign(static_cast<std::size_t>(cells + 1), -1);
    for (int f = 0; f < cells; ++f) field_of[static_cast<std::size_t>(f + 1)] = f;
    headed = true;
  }

  // Row 1 read whole: the headings, or on "Hierarchies" maybe an object row.
  void take_first_row() {
    // Holds the column of each heading, 0 while it is not found; the first of two equal headings
    // counts.
    std::array<int, kRowCells> col{};
    for (const auto& [c, t, text] : first_row) {
      for (int f = 0; f < kFieldCount; ++f)
        if (col[static_cast<std::size_t>(f)] == 0 &&
            text == kFieldHeadings[static_cast<std::size_t>(f)])
          col[static_cast<std::size_t>(f)] = c;
      if (uses && text == "Uses" && col[kUsesCell] == 0) col[kUsesCell] = c;
      if (uses && text == "Used By" && col[kUsedByCell] == 0) col[kUsedByCell] = c;
    }
    // Without an ID heading, row 1 of "Hierarchies" is itself an object, so its stored cells are
    // replayed through on_cell. set_positional must run first: until `headed` is set, on_cell
    // would append to first_row while this loop walks it.
    if (positional && col[kId] == 0) {
      set_positional();
      for (auto& [c, t, text] : first_row) on_cell(c, t, text);
      return;
    }
    // Starts at kName, so "S.No." may be missing. The two dependency headings are not demanded
    // either.
    for (int f = kName; f < kFieldCount; ++f)
      if (col[static_cast<std::size_t>(f)] == 0)
        throw WorkbookReadError(where + " has no heading \"" +
                                std::string(kFieldHeadings[static_cast<std::size_t>(f)]) +
                                "\" in its first row: not the tracking layout");
    // Sized by the rightmost known heading. The columns may thus stand in any order, and foreign
    // ones between them stay at -1 and are skipped.
    int last = 0;
    for (int c : col) last = std::max(last, c);
    field_of.assign(static_cast<std::size_t>(last + 1), -1);
    for (int f = 0; f < kRowCells; ++f)
      if (col[static_cast<std::size_t>(f)])
        field_of[static_cast<std::size_t>(col[static_cast<std::size_t>(f)])] = f;
    headed = true;
  }

  bool wants(int column) const override {
    // Until the column map is known, a cell may be a heading, so its text has to be read.
    if (!headed) return true;
    return static_cast<std::size_t>(column) < field_of.size() &&
           field_of[static_cast<std::size_t>(column)] >= 0;
  }

  // Decides which cells of row 1 are stored. On "Hierarchies" a cell in one of the layout's
  // columns may belong to an object; elsewhere only the known headings matter.
  bool heading_or_object_cell(int column, const std::string& text) const {
    if (positional && column <= (uses ? kRowCells : kFieldCount)) return true;
    if (uses && (text == "Uses" || text == "Used By")) return true;
    return std::find(kFieldHeadings.begin(), kFieldHeadings.end(), text) != kFieldHeadings.end();
  }

  void on_cell(int column, CellType t, std::string& text) override {
    if (!headed) {
      if (row == 1) {
        if (t != CellType::empty && heading_or_object_cell(column, text))
          first_row.emplace_back(column, t, text);
        return;
      }
      // Nothing was gathered from row 1 in this case, so "Hierarchies" is mapped by position and
      // another sheet is refused for its missing headings.
      take_first_row();  // the first row seen is past row 1
    }
    if (column <= 0 || static_cast<std::size_t>(column) >= field_of.size()) return;
    int f = field_of[static_cast<std::size_t>(column)];
    if (f < 0 || t == CellType::empty) return;
    Cell& cell = current.cells[static_cast<std::size_t>(f)];
    cell.type = t;
    cell.text.swap(text);
    any = true;
  }

  void on_row_end() override {
    if (!headed && row == 1) take_first_row();
    if (any) {
      const Cell& id = current.cells[kId];
      if (id.type == CellType::empty || id.text.empty())
        throw WorkbookReadError(where + " row " + std::to_string(row) + " has no Object ID");
      current.row = row;
      sink(current);
      // Counted after the sink has returned, so a row whose sink threw is not included.
      ++emitted;
    }
    reset();
  }

  // Covers a sheet without rows, where the headings were never looked for: it is refused, except
  // on "Hierarchies", where it counts as a sheet without objects.
  void finish() {
    if (!headed) take_first_row();
  }

  void reset() {
    for (Cell& c : current.cells) {
      c.type = CellType::empty;
      c.text.clear();
    }
    any = false;
  }
};

// Throws when the inventory has no sheet for this kind. The handler gets a plain pointer to the
// inventory's shared texts, so that table must outlive the stream.
SheetStream::SheetStream(const Inventory& inventory, std::size_t kind, RowSink sink)
    : sheet_(kKinds[kind].sheet) {
  auto part = inventory.sheet_parts.find(sheet_);
  if (part == inventory.sheet_parts.end())
    throw WorkbookReadError(shown(inventory.file) + " has no sheet \"" + sheet_ + "\"");
  package_ = std::make_unique<Package>(inventory.file, inventory.directory, inventory.limits);
  handler_ = std::make_unique<Handler>();
  handler_->strings = inventory.strings.get();
  handler_->sink = std::move(sink);
  handler_->sheet = sheet_;
  handler_->where = shown(inventory.file) + ", sheet \"" + sheet_ + "\",";
  handler_->positional = sheet_ == "Hierarchies";
  handler_->uses = inventory.dependencies;
  xml_ =
      std::make_unique<XmlStream>(*handler_, shown(inventory.file) + " (sheet \"" + sheet_ + "\")");
  package_->open_part(part->second);
  buffer_.resize(kPiece);
}

// Defined here because Handler is complete only in this file, and the unique_ptr that holds it
// needs the full type to delete it.
SheetStream::~SheetStream() = default;

// Object rows handed to the sink so far; headings and blank rows are not among them.
std::int64_t SheetStream::rows() const { return handler_->emitted; }

// One call feeds at most one piece, which may bring the sink many rows or none. The caller repeats
// it until it returns false; only then has the whole sheet been checked.
bool SheetStream::pump() {
  if (finished_) return false;
  std::size_t n = package_->read_part(buffer_.data(), buffer_.size());
  // Past the end of the rows the rest is read only for its checksum.
  while (n != 0 && handler_->done) n = package_->read_part(buffer_.data(), buffer_.size());
  if (n == 0) {
    // The parser is told of the end before finish(), which must know whether a first row was
    // delivered.
    xml_->feed(nullptr, 0, true);
    handler_->finish();
    finished_ = true;
    return false;
  }
  xml_->feed(buffer_.data(), n, false);
  return true;
}

}  // namespace vorpane
