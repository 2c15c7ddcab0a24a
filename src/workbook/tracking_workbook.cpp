#include "workbook/tracking_workbook.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace vorpane {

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
  sheet.number(r, 11, static_cast<double>(row.uses->size()));
  sheet.number(r, 12, static_cast<double>(row.uses->used_by));
}

std::string dependency_sheet_name(int i) {
  return i == 0 ? "Dependencies" : "Dependencies (" + std::to_string(i + 1) + ")";
}

constexpr std::string_view kUnusedSheet = "Unused";

// "Dependencies" and "Unused" repeat their texts row after row: zlib's fastest level takes most
// of what level 6 takes from them (the file is a fifth larger), in under half its time.
constexpr int kDependencyLevel = 1;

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
                                            .custom_properties = true,
                                            .apart_level = kDependencyLevel}),
      threads_(threads > 0 ? threads : default_threads()),
      dependency_sheets_(dependency_sheets) {
  for (std::string_view name : kSheetNames) {
    StreamSheet& s = book_.add_sheet(std::string(name));
    // Date-time values wider than a default column show as "###"; a spreadsheet widens the
    // column itself when such a value is typed in.
    if (name == "Tables" || name == "Attributes" || name == "Facts") s.column_width(7, 8, 18);
  }
  if (dependency_sheets_ > 0) {
    for (int i = 0; i < dependency_sheets_; ++i) book_.add_sheet(dependency_sheet_name(i), SheetWriting::apart);
    book_.add_sheet(std::string(kUnusedSheet), SheetWriting::apart);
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

TrackingWorkbook::~TrackingWorkbook() { kept_.reset(); }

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

// One used object as "Dependencies" shows it.
struct UseText {
  bool missing = false;
  std::string_view id, kind, name, path;
};

// "Dependencies" and "Unused", filled as the listed rows come: on the run's thread, or on a
// thread of their own that takes the rows from a pipe.
class TrackingWorkbook::DependencyRows {
 public:
  DependencyRows(TrackingWorkbook& book) : book_(book), unused_(book.sheet(kUnusedSheet)),
      walk_rows_(unused_, 2, 2), schema_rows_(unused_, 2, 2) {
    dependencies_ = &book.sheet(dependency_sheet_name(0));
  }

  void uses(std::size_t kind, std::string_view name, std::string_view id, std::string_view path,
            const std::vector<UseText>& uses) {
    for (const UseText& u : uses) {
      if (row_ > kSheetRows) {
        if (++sheet_index_ == book_.dependency_sheets_)
          throw WorkbookError("more dependencies than " + std::to_string(book_.dependency_sheets_) +
                              " sheets hold (" + std::to_string(kSheetRows - 1) + " rows each below the heading)");
        dependencies_ = &book_.sheet(dependency_sheet_name(sheet_index_));
        row_ = 2;
      }
      StreamSheet& s = *dependencies_;
      s.text(row_, 1, kKinds[kind].label);
      s.text(row_, 2, name);
      s.text(row_, 3, id);
      s.text(row_, 4, path);
      if (u.missing) {
        s.text(row_, 6, kMissingObject);
        s.text(row_, 7, u.id);
      } else {
        s.text(row_, 5, u.kind);
        s.text(row_, 6, u.name);
        s.text(row_, 7, u.id);
        s.text(row_, 8, u.path);
      }
      ++row_;
    }
  }

  void unused(std::size_t kind, const ObjectRow& row) {
    check_room(unused_, unused_row_);
    unused_.text(unused_row_, 1, kKinds[kind].label);
    if (kKinds[kind].collector == Collector::schema_list) {
      schema_rows_.at_row(unused_row_);
      schema_rows_.write(row);
    } else {
      walk_rows_.at_row(unused_row_);
      walk_rows_.write(row);
    }
    ++unused_row_;
  }

 private:
  TrackingWorkbook& book_;
  StreamSheet* dependencies_;
  int sheet_index_ = 0;
  std::int64_t row_ = 2;
  StreamSheet& unused_;
  std::int64_t unused_row_ = 2;
  WalkRowWriter walk_rows_;
  SchemaRowWriter schema_rows_;
};

// With threads to spare the rows go through a pipe to a thread that fills the two sheets
// (made apart, they stream while the kinds do); else they are written as they come.
struct TrackingWorkbook::Kept {
  enum Record : std::int64_t { uses_record, unused_record };

  Kept(TrackingWorkbook& book, bool threaded) : rows(book) {
    if (!threaded) return;
    try {
      thread = std::thread([this] { read_pipe(); });
    } catch (const std::system_error&) {
      // No thread: the rows are written on the run's.
    }
  }
  ~Kept() { stop(); }

  void stop() noexcept {
    if (!thread.joinable()) return;
    pipe.stop();
    pipe.close();
    thread.join();
  }

  void add(std::size_t kind, const KindInfo& info, const ObjectRow& row, bool unused) {
    const ObjectUses& uses = *row.uses;
    if (!thread.joinable()) {
      if (uses.size() != 0) {
        as_texts(uses.named(scratch), direct_kinds, direct);
        rows.uses(kind, row.object.name, row.object.id, own_path(info, row), direct);
      }
      if (unused) rows.unused(kind, row);
      return;
    }
    if (uses.size() != 0) {
      pipe.put(std::int64_t{uses_record});
      pipe.put(static_cast<std::int64_t>(kind));
      pipe.put(row.object.name);
      pipe.put(row.object.id);
      pipe.put(own_path(info, row));
      if (uses.later) {
        // Named on the pipe's thread.
        namer.store(uses.later, std::memory_order_relaxed);  // the pipe orders it before the record
        pipe.put(std::int64_t{-1});
        pipe.put(static_cast<std::int64_t>(uses.token));
      } else {
        pipe.put(static_cast<std::int64_t>(uses.uses.size()));
        for (const UsedObject& u : uses.uses) {
          pipe.put(std::int64_t{u.missing});
          pipe.put(u.id);
          if (u.missing) continue;
          pipe.put(kind_label_of_type(u.type, u.subtype));
          pipe.put(u.name);
          pipe.put(u.path);
        }
      }
      pipe.end_record();
    }
    if (!unused) return;
    const MetaObject& o = row.object;
    pipe.put(std::int64_t{unused_record});
    pipe.put(static_cast<std::int64_t>(kind));
    pipe.put(row.serial);
    pipe.put(o.id);
    pipe.put(o.name);
    pipe.put(o.version);
    pipe.put(row.path);
    pipe.put(row.owner);
    pipe.put(static_cast<std::int64_t>(o.created.get().time_since_epoch().count()));
    pipe.put(static_cast<std::int64_t>(o.modified.get().time_since_epoch().count()));
    pipe.put(o.description);
    pipe.put(std::int64_t{o.hidden});
    pipe.end_record();
  }

  // The uses as "Dependencies" shows them; `kinds` holds the used kinds' texts they view.
  static void as_texts(const std::vector<UsedObject>& named, std::vector<std::string>& kinds,
                       std::vector<UseText>& out) {
    out.resize(named.size());
    if (kinds.size() < named.size()) kinds.resize(named.size());
    for (std::size_t i = 0; i < named.size(); ++i) {
      const UsedObject& u = named[i];
      if (!u.missing) kinds[i] = kind_label_of_type(u.type, u.subtype);
      out[i] = {u.missing, u.id, u.missing ? std::string_view() : std::string_view(kinds[i]), u.name, u.path};
    }
  }

  // After the last row; the thread's failure is thrown here.
  void finish() {
    if (!thread.joinable()) return;
    pipe.close();
    thread.join();
    if (!failure.empty()) throw WorkbookError(failure);
  }

  void read_pipe() {
    try {
      std::vector<UseText> uses;
      std::vector<UsedObject> named;
      std::vector<std::string> kinds;
      MetaObject o;
      std::string path, owner;
      while (!pipe.at_end()) {
        const std::int64_t record = pipe.get_number();
        const auto kind = static_cast<std::size_t>(pipe.get_number());
        if (kind >= kKinds.size()) throw WorkbookError("a record handed between threads is damaged");
        if (record == uses_record) {
          std::string_view name = pipe.get_text(), id = pipe.get_text(), own = pipe.get_text();
          const std::int64_t count = pipe.get_number();
          if (count < 0) {
            // Left for this thread to name.
            const UsesNamer* later = namer.load(std::memory_order_relaxed);
            if (!later) throw WorkbookError("a record handed between threads is damaged");
            later->name_uses(static_cast<std::uint64_t>(pipe.get_number()), named);
            as_texts(named, kinds, uses);
          } else {
            uses.resize(static_cast<std::size_t>(count));
            for (UseText& u : uses) {
              u.missing = pipe.get_number() != 0;
              u.id = pipe.get_text();
              if (u.missing) continue;
              u.kind = pipe.get_text();
              u.name = pipe.get_text();
              u.path = pipe.get_text();
            }
          }
          rows.uses(kind, name, id, own, uses);
          continue;
        }
        const std::int64_t serial = pipe.get_number();
        o.id = pipe.get_text();
        o.name = pipe.get_text();
        o.version = pipe.get_text();
        path = pipe.get_text();
        owner = pipe.get_text();
        o.created = Timestamp(std::chrono::seconds(pipe.get_number()));
        o.modified = Timestamp(std::chrono::seconds(pipe.get_number()));
        o.description = pipe.get_text();
        o.hidden = pipe.get_number() != 0;
        rows.unused(kind, ObjectRow{serial, o, path, owner});
      }
    } catch (const std::exception& e) {
      failure = *e.what() ? e.what() : "cannot write the dependencies";
      pipe.stop();
    }
  }

  DependencyRows rows;
  RecordPipe pipe;
  std::vector<UseText> direct;  // the row's uses, on the run's thread
  std::vector<std::string> direct_kinds;
  std::vector<UsedObject> scratch;
  std::atomic<const UsesNamer*> namer{nullptr};  // the reader's, once a row left its uses to be named
  std::string failure;  // the thread's
  std::thread thread;   // last: it starts when the rest is ready
};

void TrackingWorkbook::add_uses(const KindInfo& kind, const ObjectRow& row) {
  if (dependency_sheets_ == 0 || !row.uses) return;
  // The thread starts with the first row: the headings are written by then.
  if (!kept_) kept_ = std::make_unique<Kept>(*this, threads_ > 1);
  const auto kind_index = static_cast<std::size_t>(&kind - kKinds.data());
  kept_->add(kind_index, kind, row, row.uses->used_by == 0 && kind_exists_to_be_used(kind.cli_name));
}

void TrackingWorkbook::write_dependencies() {
  if (kept_) kept_->finish();
}

void TrackingWorkbook::discard() {
  kept_.reset();
  book_.discard();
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
