#include "workbook/tracking_workbook.h"

namespace vorpane {

struct TrackingWorkbook::Kept {
  explicit Kept(const std::filesystem::path& folder) : uses(folder), unused(folder) {}
  Spill uses;    // per listed row: the user, its uses' count, then each use
  Spill unused;  // the rows that nothing uses
};

namespace {

void check_room(const StreamSheet& sheet, std::int64_t row) {
  if (row > kSheetRows)
    throw RowSinkError("more objects than sheet \"" + sheet.name() + "\" holds (" +
                        std::to_string(kSheetRows - 1) + " rows below the heading)");
}

// Columns 1 to 5, alike in every row: serial number, name, ID, version, path.
void write_identity(StreamSheet& sheet, std::int64_t r, int c, const ObjectRow& row) {
  sheet.number(r, c + 1, static_cast<double>(row.serial));
  sheet.text(r, c + 2, row.object.name);
  sheet.text(r, c + 3, row.object.id);
  sheet.text(r, c + 4, row.object.version);
  sheet.text(r, c + 5, row.path);
}

// "Uses" and "Used By" after the ten columns of a kind sheet.
void write_uses(StreamSheet& sheet, std::int64_t r, const ObjectRow& row) {
  if (!row.uses) return;
  sheet.number(r, 11, static_cast<double>(row.uses->uses.size()));
  sheet.number(r, 12, static_cast<double>(row.uses->used_by));
}

std::string dependency_sheet_name(int i) {
  return i == 0 ? "Dependencies" : "Dependencies (" + std::to_string(i + 1) + ")";
}

constexpr std::string_view kUnusedSheet = "Unused";

// A row's own path: schema rows carry their folder's.
std::string own_path(const KindInfo& kind, const ObjectRow& row) {
  if (kind.collector != Collector::schema_list) return std::string(row.path);
  return (row.path == "\\" ? std::string() : std::string(row.path)) + "\\" + row.object.name;
}

// A date cell holds 1900 to 9999 in local time; any other date goes in as its ISO 8601 text,
// so that the cell neither loses it nor shows another date.
void write_date(StreamSheet& sheet, std::int64_t r, int col, Timestamp t) {
  LocalTime local = local_time(t);  // once: the check and the cell share it
  if (spreadsheet_holds(local)) {
    sheet.date_time(r, col, local);
  } else {
    sheet.text(r, col, iso_utc_text(t));
  }
}

}  // namespace

std::string workbook_file_name(const LocalTime& t, WorkbookExtension extension) {
  return "MSTR_VorpaneSheet_" + std::to_string(t.day) + "_" + std::to_string(t.month) + "_" +
         std::to_string(t.year) + "_" + std::to_string(t.hour) + "_" + std::to_string(t.minute) +
         (extension == WorkbookExtension::xlsx ? ".xlsx" : ".xls");
}

TrackingWorkbook::TrackingWorkbook(const std::filesystem::path& folder,
                                   std::string_view server_name, std::string_view project_name,
                                   int threads, ChunkHook before_chunk, WorkbookExtension extension,
                                   int dependency_sheets)
    : folder_(folder),
      extension_(extension),
      book_(folder, StreamWorkbook::Options{.threads = threads > 0 ? threads : default_threads(),
                                            .before_chunk = std::move(before_chunk),
                                            .custom_properties = true}),
      dependency_sheets_(dependency_sheets) {
  for (std::string_view name : kSheetNames) {
    StreamSheet& s = book_.add_sheet(std::string(name));
    // Date-time values wider than a default column show as "###"; a spreadsheet widens the
    // column itself when such a value is typed in.
    if (name == "Tables" || name == "Attributes" || name == "Facts") s.column_width(7, 8, 18);
  }
  if (dependency_sheets_ > 0) {
    for (int i = 0; i < dependency_sheets_; ++i) book_.add_sheet(dependency_sheet_name(i));
    book_.add_sheet(std::string(kUnusedSheet));
    try {
      kept_ = std::make_unique<Kept>(folder);
    } catch (const AtomicFileError&) {
      // The folder cannot take files: the save says so, as without dependencies.
    }
  }
  StreamSheet& general = sheet("General");
  general.text(4, 4, "Server Name", true);
  general.text(4, 5, server_name);
  general.text(5, 4, "Project Name");
  general.text(5, 5, project_name, true);
}

StreamSheet& TrackingWorkbook::sheet(std::string_view name) {
  StreamSheet* s = book_.sheet(name);
  if (!s) throw WorkbookError("the workbook has no sheet \"" + std::string(name) + "\"");
  return *s;
}

TrackingWorkbook::~TrackingWorkbook() = default;

void TrackingWorkbook::write_headings() {
  for (std::string_view name : kHeadedSheets) {
    StreamSheet& s = sheet(name);
    for (std::size_t col = 0; col < kHeadings.size(); ++col)
      s.text(1, static_cast<int>(col + 1), kHeadings[col]);
    if (dependency_sheets_ == 0) continue;
    bool kind_sheet = false;
    for (const KindInfo& k : kKinds) kind_sheet = kind_sheet || k.sheet == name;
    if (!kind_sheet) continue;
    for (std::size_t col = 0; col < kUsesHeadings.size(); ++col)
      s.text(1, static_cast<int>(kHeadings.size() + col + 1), kUsesHeadings[col]);
  }
  if (dependency_sheets_ == 0) return;
  for (int i = 0; i < dependency_sheets_; ++i) {
    StreamSheet& s = sheet(dependency_sheet_name(i));
    for (std::size_t col = 0; col < kDependencyHeadings.size(); ++col)
      s.text(1, static_cast<int>(col + 1), kDependencyHeadings[col]);
  }
  StreamSheet& unused = sheet(kUnusedSheet);
  unused.text(1, 1, "Kind");
  for (std::size_t col = 0; col < kHeadings.size(); ++col)
    unused.text(1, static_cast<int>(col + 2), kHeadings[col]);
}

void TrackingWorkbook::add_uses(const KindInfo& kind, const ObjectRow& row) {
  if (!kept_ || !row.uses) return;
  const auto kind_index = static_cast<std::int64_t>(&kind - kKinds.data());
  Spill& uses = kept_->uses;
  if (!row.uses->uses.empty()) {
    uses.put(kind_index);
    uses.put(row.object.name);
    uses.put(row.object.id);
    uses.put(own_path(kind, row));
    uses.put(static_cast<std::int64_t>(row.uses->uses.size()));
    for (const UsedObject& u : row.uses->uses) {
      uses.put(std::int64_t{u.missing});
      uses.put(u.id);
      if (u.missing) continue;
      uses.put(kind_label_of_type(u.type, u.subtype));
      uses.put(u.name);
      uses.put(u.path);
    }
  }
  if (row.uses->used_by != 0 || !kind_exists_to_be_used(kind.cli_name)) return;
  Spill& unused = kept_->unused;
  const MetaObject& o = row.object;
  unused.put(kind_index);
  unused.put(row.serial);
  unused.put(o.id);
  unused.put(o.name);
  unused.put(o.version);
  unused.put(row.path);
  unused.put(row.owner);
  unused.put(static_cast<std::int64_t>(o.created.get().time_since_epoch().count()));
  unused.put(static_cast<std::int64_t>(o.modified.get().time_since_epoch().count()));
  unused.put(o.description);
  unused.put(std::int64_t{o.hidden});
}

void TrackingWorkbook::write_dependencies() {
  if (dependency_sheets_ == 0) return;
  if (!kept_) throw WorkbookError("cannot write a file in " + folder_.string());
  Spill& uses = kept_->uses;
  uses.rewind();
  int sheet_index = 0;
  StreamSheet* s = &sheet(dependency_sheet_name(0));
  std::int64_t r = 2;
  std::string kind, name, id, path, used_id, used_name;
  while (!uses.at_end()) {
    const auto k = static_cast<std::size_t>(uses.get_number());
    if (k >= kKinds.size()) throw WorkbookError("a kept file of the workbook is damaged");
    name = uses.get_text();
    id = uses.get_text();
    path = uses.get_text();
    for (std::int64_t n = uses.get_number(); n > 0; --n) {
      if (r > kSheetRows) {
        if (++sheet_index == dependency_sheets_)
          throw WorkbookError("more dependencies than " + std::to_string(dependency_sheets_) +
                              " sheets hold (" + std::to_string(kSheetRows - 1) + " rows each below the heading)");
        s = &sheet(dependency_sheet_name(sheet_index));
        r = 2;
      }
      s->text(r, 1, kKinds[k].label);
      s->text(r, 2, name);
      s->text(r, 3, id);
      s->text(r, 4, path);
      const bool missing = uses.get_number() != 0;
      used_id = uses.get_text();
      if (missing) {
        s->text(r, 6, kMissingObject);
        s->text(r, 7, used_id);
      } else {
        kind = uses.get_text();
        used_name = uses.get_text();
        s->text(r, 5, kind);
        s->text(r, 6, used_name);
        s->text(r, 7, used_id);
        s->text(r, 8, uses.get_text());
      }
      ++r;
    }
  }
  Spill& unused = kept_->unused;
  unused.rewind();
  StreamSheet& u = sheet(kUnusedSheet);
  WalkRowWriter walk_rows(u, 2, 2);
  SchemaRowWriter schema_rows(u, 2, 2);
  std::string version, owner, description;
  for (r = 2; !unused.at_end(); ++r) {
    const auto k = static_cast<std::size_t>(unused.get_number());
    if (k >= kKinds.size()) throw WorkbookError("a kept file of the workbook is damaged");
    const std::int64_t serial = unused.get_number();
    MetaObject o;
    o.id = unused.get_text();
    o.name = unused.get_text();
    o.version = unused.get_text();
    path = unused.get_text();
    owner = unused.get_text();
    o.created = Timestamp(std::chrono::seconds(unused.get_number()));
    o.modified = Timestamp(std::chrono::seconds(unused.get_number()));
    o.description = unused.get_text();
    o.hidden = unused.get_number() != 0;
    check_room(u, r);
    u.text(r, 1, kKinds[k].label);
    ObjectRow row{serial, o, path, owner};
    if (kKinds[k].collector == Collector::schema_list) {
      schema_rows.at_row(r);
      schema_rows.write(row);
    } else {
      walk_rows.at_row(r);
      walk_rows.write(row);
    }
  }
}

void TrackingWorkbook::begin_summary() {
  StreamSheet& general = sheet("General");
  general.text(7, 4, "Objects Name", true);
  general.text(7, 5, "Total Objects", true);
  summary_row_ = 8;
}

void TrackingWorkbook::add_summary(std::string_view label, std::int64_t count) {
  StreamSheet& general = sheet("General");
  general.text(summary_row_, 4, label);
  general.number(summary_row_, 5, static_cast<double>(count));
  ++summary_row_;
}

std::filesystem::path TrackingWorkbook::save(const LocalTime& now, const MayReplace& may_replace) {
  return book_.save(folder_ / workbook_file_name(now, extension_), may_replace);
}

void WalkRowWriter::write(const ObjectRow& row) try {
  check_room(sheet_, row_);
  write_identity(sheet_, row_, col_, row);
  const MetaObject& o = row.object;
  sheet_.text(row_, col_ + 6, row.owner);
  date_.clear();
  dates_.append(date_, o.created.get());
  sheet_.text(row_, col_ + 7, date_);
  date_.clear();
  dates_.append(date_, o.modified.get());
  sheet_.text(row_, col_ + 8, date_);
  sheet_.text(row_, col_ + 9, o.description);
  sheet_.text(row_, col_ + 10, o.hidden ? "True" : "False");
  if (col_ == 0) write_uses(sheet_, row_, row);
  ++row_;
} catch (const WorkbookError& e) {
  throw RowSinkError(e.what());
}

void SchemaRowWriter::write(const ObjectRow& row) try {
  check_room(sheet_, row_);
  write_identity(sheet_, row_, col_, row);
  const MetaObject& o = row.object;
  sheet_.text(row_, col_ + 6, " ");
  write_date(sheet_, row_, col_ + 7, o.created.get());
  write_date(sheet_, row_, col_ + 8, o.modified.get());
  sheet_.text(row_, col_ + 9, o.description);
  sheet_.boolean(row_, col_ + 10, o.hidden);
  if (col_ == 0) write_uses(sheet_, row_, row);
  ++row_;
} catch (const WorkbookError& e) {
  throw RowSinkError(e.what());
}

}  // namespace vorpane
