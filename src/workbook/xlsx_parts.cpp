/*
 * Builds the XML of a spreadsheet package as strings: the fixed parts, the head and tail around a
 * sheet's rows, and the column names, numbers and texts that go into cells. A function here either
 * returns a finished string or appends to the caller's, and they share only constants, so the
 * calls may come in any order. What binds them is agreement between the parts: the first sheet is
 * sheet1.xml, relationship rId1 and the first name, and so on. The sheet count, the sheet names
 * and the `custom` flag must therefore match across the calls made for one package.
 */
#include "workbook/xlsx_parts.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/cell_text.h"
#include "common/visible_text.h"
#include "common/utf8.h"

namespace vorpane::xlsx {
namespace {

constexpr std::string_view kDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kOfficeDoc =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Attribute values and element text in the fixed parts: &, <, > and ".
std::string escape_attribute(std::string_view s) {
  // Escapes in one pass over the input, so the ampersand of an entity it has just added is not
  // escaped again. The quote matters because results are placed between double quotes.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

void append_int(std::string& out, std::int64_t v) {
  // A 64-bit integer takes at most 20 characters with its sign, so to_chars cannot run out of room
  // and its error code is not looked at.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::string num(std::int64_t v) {
  std::string s;
  append_int(s, v);
  return s;
}

}  // namespace

std::string content_types(std::size_t sheets, bool custom) {
  std::string s(kDeclaration);
  s += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
       "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>";
  // Goes together with rId4 in root_relationships: pass the same flag to both, or the package
  // declares a part it does not link, or links one whose type it does not declare.
  if (custom)
    s += "<Override PartName=\"/docProps/custom.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.custom-properties+xml\"/>";
  s += 
       "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
       "<Override PartName=\"/xl/theme/theme1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  // Part names count from 1, matching the targets that workbook_relationships writes.
  for (std::size_t i = 1; i <= sheets; ++i)
    s += "<Override PartName=\"/xl/worksheets/sheet" + num(static_cast<std::int64_t>(i)) +
         ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  s += "</Types>";
  return s;
}

std::string root_relationships(bool custom) {
  std::string s(kDeclaration);
  s += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
       "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" Target=\"docProps/app.xml\"/>";
  if (custom)
    s += "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties\" Target=\"docProps/custom.xml\"/>";
  s += "</Relationships>";
  return s;
}

std::string custom_properties(const std::vector<RecordProperty>& properties) {
  std::string s(kDeclaration);
  s += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
       "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">";
  // Ids then rise by one for each property, so they stay unique and follow the order of the
  // vector.
  int pid = 2;  // the format's first free property id
  for (const RecordProperty& p : properties) {
    s += "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"" + num(pid++) + "\" name=\"" +
         escape_attribute(visible_text(p.name)) + "\">";
    // LibreOffice drops vt:i8 on a re-save; a number past vt:i4 goes as text.
    bool i4 = p.number && p.value.size() <= 9;
    // The cut is at nine characters: 999999999 is below vt:i4's limit of 2147483647, while ten
    // digits may pass it. So 1000000000 goes as text although it would fit, and a minus sign
    // counts as one of the nine. The same flag must pick the closing tag below.
    s += i4 ? "<vt:i4>" : "<vt:lpwstr>";
    // A value with a character XML cannot hold is written visibly: a reader then sees it whole.
    s += escape_attribute(visible_text(p.value));
    s += i4 ? "</vt:i4>" : "</vt:lpwstr>";
    s += "</property>";
  }
  s += "</Properties>";
  return s;
}

std::string workbook_relationships(std::size_t sheets) {
  std::string s(kDeclaration);
  s += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // Declared outside the loop because its final value, one past the last sheet, numbers the theme
  // and the styles.
  std::size_t id = 1;
  for (; id <= sheets; ++id)
    s += "<Relationship Id=\"rId" + num(static_cast<std::int64_t>(id)) + "\" Type=\"" +
         std::string(kOfficeDoc) + "worksheet\" Target=\"worksheets/sheet" +
         num(static_cast<std::int64_t>(id)) + ".xml\"/>";
  // With three sheets, these take rId1 to rId3, the theme rId4 and the styles rId5. Putting
  // another relationship before the sheets would shift the ids that workbook() refers to.
  s += "<Relationship Id=\"rId" + num(static_cast<std::int64_t>(id)) + "\" Type=\"" +
       std::string(kOfficeDoc) + "theme\" Target=\"theme/theme1.xml\"/>";
  s += "<Relationship Id=\"rId" + num(static_cast<std::int64_t>(id + 1)) + "\" Type=\"" +
       std::string(kOfficeDoc) + "styles\" Target=\"styles.xml\"/>";
  s += "</Relationships>";
  return s;
}

std::string workbook(const std::vector<std::string>& sheet_names) {
  std::string s(kDeclaration);
  s += "<workbook xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" + std::string(kRelNs) +
       "\"><fileVersion appName=\"xl\" lastEdited=\"4\" lowestEdited=\"4\" rupBuild=\"4505\"/>"
       "<workbookPr defaultThemeVersion=\"124226\"/><bookViews><workbookView xWindow=\"240\" "
       "yWindow=\"15\" windowWidth=\"16095\" windowHeight=\"9660\"/></bookViews><sheets>";
  for (std::size_t i = 0; i < sheet_names.size(); ++i) {
    // One number serves as both the sheet's own id and its relationship id, so the order of the
    // names must be the order in which the sheets' parts are numbered.
    std::string id = num(static_cast<std::int64_t>(i + 1));
    s += "<sheet name=\"" + escape_attribute(sheet_names[i]) + "\" sheetId=\"" + id +
         "\" r:id=\"rId" + id + "\"/>";
  }
  s += "</sheets><calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
  return s;
}

std::string app_properties(const std::vector<std::string>& sheet_names) {
  // The count is written twice, once as the number of worksheets and once as the size of the list
  // of titles; both must equal the number of names appended below.
  std::string n = num(static_cast<std::int64_t>(sheet_names.size()));
  std::string s(kDeclaration);
  s += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
       "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
       "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
       "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr>"
       "</vt:variant><vt:variant><vt:i4>" + n + "</vt:i4></vt:variant></vt:vector></HeadingPairs>"
       "<TitlesOfParts><vt:vector size=\"" + n + "\" baseType=\"lpstr\">";
  for (const auto& name : sheet_names) s += "<vt:lpstr>" + escape_attribute(name) + "</vt:lpstr>";
  s += "</vt:vector></TitlesOfParts><Company></Company><LinksUpToDate>false</LinksUpToDate>"
       "<SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged>"
       "<AppVersion>12.0000</AppVersion></Properties>";
  return s;
}

std::string core_properties(std::time_t created) {
  std::tm tm{};
  // The time is broken down in UTC because the format below ends in a literal Z. The same moment
  // is written as both created and modified.
  gmtime_r(&created, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string s(kDeclaration);
  s += "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
       "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
       "<dc:creator></dc:creator><cp:lastModifiedBy></cp:lastModifiedBy>"
       "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + std::string(when) +
       "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + std::string(when) +
       "</dcterms:modified></cp:coreProperties>";
  return s;
}

std::string styles(const std::vector<Format>& used) {
  constexpr std::string_view kFontRest =
      "<sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/>"
      "<scheme val=\"minor\"/></font>";
  bool bold = false;
  // The second font exists only if some format is bold. The bold cell format below refers to it as
  // font 1, so the two must be decided from the same list.
  for (Format f : used) bold = bold || f == Format::bold;
  std::string s(kDeclaration);
  s += "<styleSheet xmlns=\"" + std::string(kMainNs) + "\"><fonts count=\"" + (bold ? "2" : "1") +
       "\"><font>" + std::string(kFontRest);
  if (bold) s += "<font><b/>" + std::string(kFontRest);
  s += "</fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill>"
       "<patternFill patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border><left/>"
       "<right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count=\"1\"><xf "
       "numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs count=\"" +
       num(static_cast<std::int64_t>(used.size() + 1)) +
       "\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
  // Formats are numbered by position, and the default written above is 0, so used[0] becomes style
  // 1 and used[1] style 2. With {date_time, bold}, a bold cell must refer to style 2; reordering
  // the list would restyle cells already written.
  for (Format f : used)
    s += f == Format::bold
             ? "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
             : "<xf numFmtId=\"22\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
               "applyNumberFormat=\"1\"/>";
  s += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
       "</cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
       "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";
  return s;
}

std::string sheet_head(bool selected, std::string_view dimension, std::size_t pad,
                       std::string_view cols, bool empty) {
  std::string s(kDeclaration);
  s += "<worksheet xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" + std::string(kRelNs) +
       "\"><dimension ref=\"";
  s += dimension;
  s += '"';
  // The spaces come after the closing quote, where XML ignores them. A longer ref can then be
  // written over them without moving what follows: going from A1 to A1:J150 uses up five spaces,
  // and the quote moves along.
  s.append(pad, ' ');
  s += "/><sheetViews><sheetView ";
  if (selected) s += "tabSelected=\"1\" ";
  s += "workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
  if (!cols.empty()) {
    s += "<cols>";
    s += cols;
    s += "</cols>";
  }
  // sheet_tail must be given the same `empty`: a self-closed element needs no end tag, while an
  // opened one is closed there.
  s += empty ? "<sheetData/>" : "<sheetData>";
  return s;
}

std::string_view sheet_tail(bool empty) {
  constexpr std::string_view kMargins =
      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
      "footer=\"0.3\"/></worksheet>";
  constexpr std::string_view kClosed =
      "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
      "header=\"0.3\" footer=\"0.3\"/></worksheet>";
  return empty ? kMargins : kClosed;
}

void append_col(std::string& out, int first, int last, double width) {
  // Character widths become the file's widths as the reader computes them: 7-pixel digits
  // with 5 pixels of padding, in 1/256ths.
  constexpr double kDigit = 7, kPadding = 5, kDefault = 8.43;
  // A width of zero or less is stored as it is given.
  double stored = width;
  if (width > 0) {
    // Below one character the padding is scaled with the width; from one on it is added whole.
    // Width 10 gives 70 pixels, 75 with padding, then 75 / 7 * 256 cut to 2742, stored as
    // 10.7109375. Width 0.5 gives 6 pixels, then 219, stored as 0.85546875. The casts to 16 bits
    // do the cutting and bound the input: width 255 reaches 65462, and 256 would no longer fit.
    if (width < 1)
      stored = static_cast<std::uint16_t>(
                   static_cast<std::uint16_t>(width * (kDigit + kPadding) + 0.5) / kDigit * 256.0) /
               256.0;
    else
      stored = static_cast<std::uint16_t>(
                   (static_cast<std::uint16_t>(width * kDigit + 0.5) + kPadding) / kDigit * 256.0) /
               256.0;
  }
  out += "<col min=\"";
  append_int(out, first);
  out += "\" max=\"";
  append_int(out, last);
  out += "\" width=\"";
  append_number(out, stored);
  out += '"';
  // Compares the width as passed, not the stored one, so only the exact default of 8.43 goes
  // without the attribute.
  if (width != kDefault) out += " customWidth=\"1\"";
  out += "/>";
}

void append_column_name(std::string& out, int col) {
  char buf[4];
  int n = 0;
  // Letters come out last first. There is no zero digit, hence the col - 1: column 28 gives B and
  // leaves 1, which gives A, and reading the buffer backwards yields AB. A column of zero or less
  // appends nothing, and the bound on n protects the buffer; XFD needs only three letters.
  while (col > 0 && n < 4) {
    int d = (col - 1) % 26;
    buf[n++] = static_cast<char>('A' + d);
    col = (col - 1) / 26;
  }
  while (n > 0) out += buf[--n];
}

std::string dimension(std::int64_t row_min, int col_min, std::int64_t row_max, int col_max) {
  std::string s;
  // Rows count from 1, so a last row of 0 can only mean that no cell was written; the other
  // arguments are then ignored.
  if (row_max == 0) return "A1";
  append_column_name(s, col_min);
  append_int(s, row_min);
  // A single cell is written without a range, as B2 and not B2:B2.
  if (row_min == row_max && col_min == col_max) return s;
  s += ':';
  append_column_name(s, col_max);
  append_int(s, row_max);
  return s;
}

void append_number(std::string& out, double value) {
  // Whole numbers well inside 16 significant digits: "%.16G" writes their digits alone.
  if (value == std::trunc(value) && std::fabs(value) < 1e15 && !(value == 0 && std::signbit(value))) {
    // The bound of 1e15 in the test also keeps this cast within range. Negative zero is held back
    // from it because an integer would lose the sign; infinities and NaN fail the test too.
    append_int(out, static_cast<std::int64_t>(value));
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 16);
  // to_chars writes the exponent in lower case, so 1e+20 becomes 1E+20 here, as %G has it.
  for (char* p = buf; p != r.ptr; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  out.append(buf, r.ptr);
}

void append_cell_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Start of the run not yet copied. Ordinary bytes only extend the run; it is copied in one piece
  // when a byte needs replacing, and once more at the end.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '&' && c != '<' && c != '>') continue;
    // Tab and line feed stay in the run as they are. Bytes from 0x80 on passed the test above, so
    // UTF-8 sequences are copied unchanged and unchecked.
    if (c == '\t' || c == '\n') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        // Only bytes below 0x20 get here, so two hex digits after the fixed 00 suffice: a carriage
        // return (0x0D) becomes _x000D_.
        out += "_x00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        out += '_';
    }
  }
  out.append(text.data() + plain, text.size() - plain);
}

namespace {

// True when any of the 8 bytes in `w` may need a look of its own: not ASCII, a control
// character, &, <, >, or _ (the start of an escape look-alike). Never false for such a byte.
bool word_needs_look(std::uint64_t w) {
  // Multiplying kOnes by a byte value repeats that value in all eight bytes, so one operation
  // compares the whole word.
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  // Nonzero exactly when some byte of x is zero: subtracting 1 sets that byte's high bit, while ~x
  // rules out bytes that had it already. A borrow may mark a neighbour as well, but only beside a
  // real zero, so it serves as a yes or no and not as a position.
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  auto has = [&](unsigned char c) { return has_zero(w ^ (kOnes * c)); };
  // The second term finds bytes below 0x20. That includes tab and line feed, which merely send the
  // word to the slower byte loop.
  return ((w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | has('&') | has('<') | has('>') |
          has('_')) != 0;
}

}  // namespace

bool append_plain_cell_text(std::string& out, std::string_view text) {
  enum : unsigned char { kPlain, kEntity, kUnderscore, kMultibyte, kOther };
  static constexpr std::array<unsigned char, 256> kClass = [] {
    std::array<unsigned char, 256> c{};
    // Control characters fall to kOther, which makes the caller take the slow path; the lines
    // below then take tab and line feed out of that class.
    for (int i = 0; i < 256; ++i) c[i] = i >= 0x80 ? kMultibyte : i >= 0x20 ? kPlain : kOther;
    c['\t'] = c['\n'] = kPlain;
    c['&'] = c['<'] = c['>'] = kEntity;
    c['_'] = kUnderscore;
    return c;
  }();
  // Within the limit in bytes, a text is within it in UTF-16 units and in code points too.
  const std::size_t n = text.size();
  if (n > kCellTextMax) return false;
  const char* const d = text.data();
  // Remembered so that a refusal halfway can take back what has been appended.
  const std::size_t start = out.size();
  std::size_t plain = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < n;) {
    // Takes eight bytes at a time while that many remain. When a word needs a look, one character
    // is handled below and the word test is tried again from the next one. memcpy allows a load
    // from any alignment.
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, d + i, 8);
      if (!word_needs_look(w)) {
        i += 8;
        continue;
      }
    }
    unsigned char k = kClass[static_cast<unsigned char>(d[i])];
    std::size_t len = 1;
    if (k == kUnderscore) {
      // An underscore alone is ordinary. One that begins an escape look-alike would be read back
      // as a different character, so the text is refused.
      k = cell_escape_at(text, i) ? kOther : kPlain;
    } else if (k == kMultibyte) {
      std::uint32_t cp = 0;
      len = utf8_sequence(text, i, cp);
      // Malformed UTF-8 has length 0 and must end as kOther: as plain, it would leave `i` where it
      // is and the loop would not end.
      k = len != 0 && cp != 0xFFFE && cp != 0xFFFF ? kPlain : kOther;
    }
    if (k == kOther) {
      // Entities may already have been copied: for a text of a, & and a carriage return, the
      // output has grown by a&amp; when the last byte is refused.
      out.resize(start);
      return false;
    }
    if (k == kEntity) {
      out.append(d + plain, i - plain);
      out += d[i] == '&' ? "&amp;" : d[i] == '<' ? "&lt;" : "&gt;";
      plain = i + 1;
    }
    i += len;
  }
  out.append(d + plain, n - plain);
  return true;
}

bool needs_preserve(std::string_view text) {
  // A carriage return is not tested, since append_cell_text writes it as an escape that is not
  // white space in the XML.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  return !text.empty() && (space(text.front()) || space(text.back()));
}

double serial(const LocalTime& t) {
  // The 1900 date system, with its false 29 February 1900.
  const double seconds = (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
  // These three dates are handled apart because the count below cannot produce them: day 0, under
  // either of its two names, is the time alone, and 29 February 1900 is day 60, which no real date
  // has.
  if (t.year == 1899 && t.month == 12 && t.day == 31) return seconds;
  if (t.year == 1900 && t.month == 1 && t.day == 0) return seconds;
  if (t.year == 1900 && t.month == 2 && t.day == 29) return 60 + seconds;
  int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int range = t.year - 1900;
  int leap = 0;
  if (t.year % 4 == 0 && (t.year % 100 > 0 || t.year % 400 == 0)) {
    leap = 1;
    mdays[1] = 29;
  }
  long days = 0;
  // Days of the full months before this one; the second bound keeps the index inside the table if
  // the month is out of range.
  for (int i = 0; i < t.month - 1 && i < 12; ++i) days += mdays[i];
  days += t.day;
  days += range * 365L;
  // Adds one day for each leap year since 1900, leaves out the centuries, and puts back those
  // divisible by 400; the + 300 makes 2000 the first of these.
  days += range / 4;
  days -= range / 100;
  days += (range + 300) / 400;
  // The date's own leap year was counted above, and its extra day is already in the February
  // length, so one of the two is taken off.
  days -= leap;
  // Makes room for the false day 60: 28 February 1900 stays 59 and 1 March becomes 61. For 1 March
  // 2024 the sum is 61 + 45260 + 31 - 1 + 1 - 1 = 45351, and this step gives 45352.
  if (days > 59) ++days;
  return static_cast<double>(days) + seconds;
}

}  // namespace vorpane::xlsx
