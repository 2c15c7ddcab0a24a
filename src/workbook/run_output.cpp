#include "workbook/run_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "workbook/record_file.h"
#include "workbook/tracking_workbook.h"
#include "workbook/workbook.h"

namespace vorpane {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw WorkbookError(std::string("cannot write the run's record: ") + std::strerror(n < 0 ? errno : ENOSPC));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

class WorkbookOutput final : public RunOutput {
 public:
  WorkbookOutput(const std::filesystem::path& folder, std::string_view server, std::string_view project,
                 int threads, ChunkHook before_chunk, WorkbookExtension extension)
      : book_(folder, server, project, threads, std::move(before_chunk), extension) {}
  void write_headings() override { book_.write_headings(); }
  void begin_summary() override { book_.begin_summary(); }
  void add_summary(std::string_view label, std::int64_t count) override { book_.add_summary(label, count); }
  std::unique_ptr<RowSink> rows(const KindInfo& kind) override {
    StreamSheet& sheet = book_.sheet(kind.sheet);
    if (kind.collector == Collector::schema_list) return std::make_unique<SchemaRowWriter>(sheet);
    return std::make_unique<WalkRowWriter>(sheet);
  }
  void set_record(const RunRecord& record) override { book_.set_record(record); }
  std::filesystem::path save(const LocalTime& now, const MayReplace& may_replace) override {
    return book_.save(now, may_replace);
  }
  void discard() override { book_.discard(); }

 private:
  TrackingWorkbook book_;
};

// One record per row: the kind's name as vorpane-cli takes it, then the ten columns with the
// workbook's values; dates as the records write them (ISO 8601, local time), the hidden flag a
// truth value.
class RecordRows final : public RowSink {
 public:
  RecordRows(RecordFile* file, const KindInfo& kind) : file_(file), kind_(kind) {}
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
    file_->end_record();
  } catch (const WorkbookError& e) {
    throw RowSinkError(e.what());
  }

 private:
  RecordFile* file_;
  const KindInfo& kind_;
};

class RecordOutput final : public RunOutput {
 public:
  RecordOutput(const std::filesystem::path& folder, RecordFormat format, int threads)
      : folder_(folder), format_(format) {
    // A folder that cannot take the file fails at the save, as the workbook's does, so that the
    // run's log line is the same.
    try {
      file_.emplace(folder, format, record_fields(), threads > 0 ? threads : default_threads());
    } catch (const WorkbookError& e) {
      open_error_ = e.what();
    }
  }
  void write_headings() override {}
  // The totals are the run's counts; a record file holds only the objects' rows.
  void begin_summary() override {}
  void add_summary(std::string_view, std::int64_t) override {}
  std::unique_ptr<RowSink> rows(const KindInfo& kind) override {
    return std::make_unique<RecordRows>(file_ ? &*file_ : nullptr, kind);
  }
  void set_record(const RunRecord& record) override { record_ = record_json(record) + "\n"; }
  std::filesystem::path save(const LocalTime& now, const MayReplace& may_replace) override {
    if (!file_) throw WorkbookError(open_error_);
    std::filesystem::path wanted = folder_ / workbook_file_name(now);
    wanted.replace_extension(format_ == RecordFormat::csv ? ".csv" : ".jsonl");
    // The companion's name goes with the file's: both free, or both of this server and project.
    // The file takes its name first (another run's file that got there meanwhile is never
    // replaced), then the companion, written before, follows it.
    std::optional<AtomicFile> companion;
    if (!record_.empty()) {
      try {
        companion.emplace(folder_);
        write_all(companion->fd(), record_);
      } catch (const std::exception& e) {
        throw WorkbookError(e.what());
      }
    }
    std::filesystem::path file = file_->save(wanted, [&](const std::filesystem::path& f) {
      std::error_code ec;
      auto type = std::filesystem::symlink_status(record_companion(f), ec).type();
      bool companion_free = type == std::filesystem::file_type::not_found;
      return (!may_replace || may_replace(f)) &&
             (companion_free || type == std::filesystem::file_type::regular);
    });
    if (companion) {
      try {
        companion->commit(record_companion(file));
      } catch (const std::exception& e) {
        // Without its record the file would be taken for another's: neither, then.
        std::error_code ec;
        std::filesystem::remove(file, ec);
        throw WorkbookError(e.what());
      }
    }
    return file;
  }
  void discard() override { file_.reset(); }

 private:
  std::filesystem::path folder_;
  RecordFormat format_;
  std::optional<RecordFile> file_;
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

std::unique_ptr<RunOutput> make_run_output(OutputFormat format, const std::filesystem::path& folder,
                                           std::string_view server_name, std::string_view project_name,
                                           int threads, ChunkHook before_chunk,
                                           WorkbookExtension extension) {
  switch (format) {
    case OutputFormat::csv: return std::make_unique<RecordOutput>(folder, RecordFormat::csv, threads);
    case OutputFormat::json: return std::make_unique<RecordOutput>(folder, RecordFormat::json_lines, threads);
    case OutputFormat::xlsx: break;
  }
  return std::make_unique<WorkbookOutput>(folder, server_name, project_name, threads,
                                          std::move(before_chunk), extension);
}

}  // namespace vorpane
