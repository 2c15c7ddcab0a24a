#include "workbook/run_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "workbook/record_file.h"
#include "workbook/tracking_workbook.h"
#include "workbook/workbook.h"

namespace vorpane {
namespace {

// Sheets a run's dependency rows need, at least one.
int dependency_sheets(const DependencyLayout& d) {
  if (!d.listed) return 0;
  const std::int64_t per_sheet = kSheetRows - 1;
  return static_cast<int>(std::max<std::int64_t>(1, (d.most_uses + per_sheet - 1) / per_sheet));
}

// A kind's rows into its sheet, and what they bring to "Dependencies" and "Unused".
class RowsWithUses final : public RowSink {
 public:
  RowsWithUses(std::unique_ptr<RowSink> rows, TrackingWorkbook& book, const KindInfo& kind)
      : rows_(std::move(rows)), book_(book), kind_(kind) {}
  void write(const ObjectRow& row) override try {
    rows_->write(row);
    book_.add_uses(kind_, row);
  } catch (const WorkbookError& e) {
    throw RowSinkError(e.what());
  }

 private:
  std::unique_ptr<RowSink> rows_;
  TrackingWorkbook& book_;
  const KindInfo& kind_;
};

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw WorkbookError(std::string("cannot write the run's record: ") + std::strerror(n < 0 ? errno : ENOSPC));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The first line of `file`, when it is short enough to be one this tool writes.
std::optional<std::string> first_line(const std::filesystem::path& file, std::size_t most) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  char c;
  while (line.size() <= most && in.get(c) && c != '\n') line += c;
  if (line.size() > most) return std::nullopt;
  return line;
}

// A dependency rows file of that format: empty (nothing to lose), or beginning as one.
bool dependency_rows_file(const std::filesystem::path& file, RecordFormat format) {
  std::optional<std::string> line = first_line(file, 4096);
  if (!line) return false;
  if (line->empty()) return true;
  const std::vector<std::string>& fields = dependency_record_fields();
  if (format == RecordFormat::csv) {
    std::string heading;
    for (const std::string& f : fields) heading += (heading.empty() ? "" : ",") + f;
    return *line == heading + "\r";
  }
  nlohmann::json first = nlohmann::json::parse(*line, nullptr, false);
  if (!first.is_object() || first.size() != fields.size()) return false;
  return std::all_of(fields.begin(), fields.end(),
                     [&](const std::string& f) { return first.contains(f); });
}

// A run's record as record_json writes it.
bool run_record_file(const std::filesystem::path& file) {
  std::optional<std::string> line = first_line(file, 64 * 1024);
  std::string problem;
  return line && record_from_json(*line, problem).has_value();
}

class WorkbookOutput final : public RunOutput {
 public:
  WorkbookOutput(const std::filesystem::path& folder, std::string_view server, std::string_view project,
                 int threads, ChunkHook before_chunk, WorkbookExtension extension,
                 const DependencyLayout& dependencies)
      : book_(folder, server, project, threads, std::move(before_chunk), extension,
              dependency_sheets(dependencies)),
        dependencies_(dependencies.listed) {}
  void write_headings() override { book_.write_headings(); }
  void begin_summary() override { book_.begin_summary(); }
  void add_summary(std::string_view label, std::int64_t count) override { book_.add_summary(label, count); }
  std::unique_ptr<RowSink> rows(const KindInfo& kind) override {
    StreamSheet& sheet = book_.sheet(kind.sheet);
    std::unique_ptr<RowSink> rows;
    if (kind.collector == Collector::schema_list) {
      rows = std::make_unique<SchemaRowWriter>(sheet);
    } else {
      rows = std::make_unique<WalkRowWriter>(sheet);
    }
    if (!dependencies_) return rows;
    return std::make_unique<RowsWithUses>(std::move(rows), book_, kind);
  }
  void write_dependencies() override { book_.write_dependencies(); }
  void set_record(const RunRecord& record) override { book_.set_record(record); }
  std::filesystem::path save(const LocalTime& now, const MayReplace& may_replace) override {
    return book_.save(now, may_replace);
  }
  void discard() override { book_.discard(); }

 private:
  TrackingWorkbook book_;
  bool dependencies_;
};

// One record per row: the kind's name as vorpane-cli takes it, then the ten columns with the
// workbook's values; dates as the records write them (ISO 8601, local time), the hidden flag a
// truth value.
class RecordRows final : public RowSink {
 public:
  RecordRows(RecordFile* file, const KindInfo& kind, RecordFile* uses_file = nullptr, bool uses_ids = false)
      : file_(file), kind_(kind), uses_file_(uses_file), uses_ids_(uses_ids) {}
  void write(const ObjectRow& row) override try {
    if (!file_) return;  // no file to write into: the save says why
    const MetaObject& o = row.object;
    // Schema rows show a single space for the owner, as the workbook does.
    std::string_view owner = kind_.collector == Collector::schema_list ? std::string_view(" ") : row.owner;
    file_->text(kind_.cli_name);
    file_->number(row.serial);
    file_->text(o.name);
    file_->text(o.id);
    file_->text(o.version);
    file_->text(row.path);
    file_->text(owner);
    file_->time(local_time(o.created.get()));
    file_->time(local_time(o.modified.get()));
    file_->text(o.description);
    file_->boolean(o.hidden);
    if (row.uses) add_uses(row);
    file_->end_record();
  } catch (const WorkbookError& e) {
    throw RowSinkError(e.what());
  }

 private:
  void add_uses(const ObjectRow& row) {
    const ObjectUses& u = *row.uses;
    const std::vector<UsedObject>& uses = u.named(named_);
    file_->number(static_cast<std::int64_t>(uses.size()));
    file_->number(u.used_by);
    if (uses_ids_) {
      ids_.clear();
      for (const UsedObject& used : uses) ids_.push_back(used.id);
      file_->text_list(ids_);
    }
    if (!uses_file_) return;
    // The user's own path: schema rows carry their folder's.
    std::string path(row.path);
    if (kind_.collector == Collector::schema_list) path = (path == "\\" ? "" : path) + "\\" + row.object.name;
    for (const UsedObject& used : uses) {
      uses_file_->text(kind_.label);
      uses_file_->text(row.object.name);
      uses_file_->text(row.object.id);
      uses_file_->text(path);
      uses_file_->text(used.missing ? std::string() : kind_label_of_type(used.type, used.subtype));
      uses_file_->text(used.missing ? std::string(kMissingObject) : used.name);
      uses_file_->text(used.id);
      uses_file_->text(used.path);
      uses_file_->end_record();
    }
  }

  RecordFile* file_;
  const KindInfo& kind_;
  RecordFile* uses_file_;
  bool uses_ids_;
  std::vector<std::string> ids_;
  std::vector<UsedObject> named_;  // the uses a reader left to be named here
};

class RecordOutput final : public RunOutput {
 public:
  RecordOutput(const std::filesystem::path& folder, OutputFormat format, int threads, bool dependencies)
      : folder_(folder),
        format_(format == OutputFormat::csv ? RecordFormat::csv : RecordFormat::json_lines),
        dependencies_(dependencies) {
    // A folder that cannot take the file fails at the save, as the workbook's does, so that the
    // run's log line is the same.
    try {
      const int writers = threads > 0 ? threads : default_threads();
      file_.emplace(folder, format_, dependencies ? record_fields_with_uses(format) : record_fields(), writers);
      if (dependencies) uses_file_.emplace(folder, format_, dependency_record_fields(), writers);
    } catch (const WorkbookError& e) {
      open_error_ = e.what();
      file_.reset();
    }
  }
  void write_headings() override {}
  // The totals are the run's counts; a record file holds only the objects' rows.
  void begin_summary() override {}
  void add_summary(std::string_view, std::int64_t) override {}
  std::unique_ptr<RowSink> rows(const KindInfo& kind) override {
    return std::make_unique<RecordRows>(file_ ? &*file_ : nullptr, kind, uses_file_ ? &*uses_file_ : nullptr,
                                        dependencies_ && format_ == RecordFormat::json_lines);
  }
  void set_record(const RunRecord& record) override { record_ = record_json(record) + "\n"; }
  std::filesystem::path save(const LocalTime& now, const MayReplace& may_replace) override {
    if (!file_) throw WorkbookError(open_error_);
    std::filesystem::path wanted = folder_ / workbook_file_name(now);
    const char* extension = format_ == RecordFormat::csv ? ".csv" : ".jsonl";
    wanted.replace_extension(extension);
    auto uses_of = [extension](const std::filesystem::path& f) {
      std::filesystem::path uses = f;
      uses.replace_filename(f.stem().string() + "_dependencies" + extension);
      return uses;
    };
    // The dependency rows and the record go into place with the file, under names made from
    // its name: the three take the next free name together, and a file under a companion's name
    // is replaced only as the companion of the earlier output replaced (a user's file, another
    // run's, never is). Without dependency rows, the earlier output's go with it.
    std::vector<Companion> companions;
    std::optional<AtomicFile> companion;
    try {
      auto own_uses = [this](const std::filesystem::path& f) { return dependency_rows_file(f, format_); };
      companions.push_back({uses_file_ ? &uses_file_->finished() : nullptr, uses_of, own_uses});
      if (!record_.empty()) {
        companion.emplace(folder_);
        write_all(companion->fd(), record_);
        companions.push_back({&*companion, record_companion, run_record_file});
      }
    } catch (const WorkbookError&) {
      throw;
    } catch (const std::exception& e) {
      throw WorkbookError(e.what());
    }
    std::filesystem::path file = file_->save(
        wanted, may_replace ? may_replace : [](const std::filesystem::path&) { return true; },
        companions);
    uses_file_.reset();
    return file;
  }
  void discard() override {
    file_.reset();
    uses_file_.reset();
  }

 private:
  std::filesystem::path folder_;
  RecordFormat format_;
  bool dependencies_;
  std::optional<RecordFile> file_;
  std::optional<RecordFile> uses_file_;  // the dependency rows, with dependencies
  std::string open_error_;
  std::string record_;  // the companion's text
};

}  // namespace

std::filesystem::path record_companion(const std::filesystem::path& record_file) {
  std::filesystem::path p = record_file;
  p += ".run.json";
  return p;
}

const std::vector<std::string>& record_fields() {
  static const std::vector<std::string> fields = [] {
    std::vector<std::string> f{"kind"};
    for (std::string_view h : kHeadings) f.emplace_back(h);
    return f;
  }();
  return fields;
}

std::vector<std::string> record_fields_with_uses(OutputFormat format) {
  std::vector<std::string> f = record_fields();
  f.emplace_back("uses");
  f.emplace_back("used_by");
  if (format == OutputFormat::json) f.emplace_back("uses_ids");
  return f;
}

const std::vector<std::string>& dependency_record_fields() {
  static const std::vector<std::string> fields = {"kind",      "name",      "id",      "path",
                                                  "used_kind", "used_name", "used_id", "used_path"};
  return fields;
}

std::unique_ptr<RunOutput> make_run_output(OutputFormat format, const std::filesystem::path& folder,
                                           std::string_view server_name, std::string_view project_name,
                                           int threads, ChunkHook before_chunk,
                                           WorkbookExtension extension, DependencyLayout dependencies) {
  switch (format) {
    case OutputFormat::csv:
    case OutputFormat::json:
      return std::make_unique<RecordOutput>(folder, format, threads, dependencies.listed);
    case OutputFormat::xlsx: break;
  }
  return std::make_unique<WorkbookOutput>(folder, server_name, project_name, threads,
                                          std::move(before_chunk), extension, dependencies);
}

}  // namespace vorpane
