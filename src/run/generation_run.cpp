/*
 * Carries one run from opening the project to a saved output file. generate() owns a Run, whose
 * execute() opens the project, sets up the output, collects the chosen kinds one after another and
 * saves. step() gives a failing stage its log message by throwing a RunFailure; generate() then
 * discards the output and returns an unsaved outcome, but lets a RunLogError through. The counters
 * for listed and answered objects go on from kind to kind, so progress covers the whole run.
 */
#include "run/generation_run.h"

#include <memory>
#include <optional>

#include "collect/folder_walk.h"
#include "collect/schema_listing.h"
#include "collect/uses_lookup.h"
#include "common/run_failure.h"
#include "compare/inventory_folder.h"
#include "metadata/folder_lookup.h"
#include "workbook/run_output.h"
#include "workbook/tracking_workbook.h"

namespace vorpane {
namespace {

// Runs `f` and passes on its result. With the message "-Error in Heading-", an exception saying
// "disk full" becomes the log line "-Error in Heading-disk full" with the detail "disk full".
template <class F>
auto step(const char* message, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const RunFailure&) {
    // A failure that already has its message keeps it, so nested steps do not stack their
    // prefixes.
    throw;
  } catch (const std::exception& e) {
    throw RunFailure(std::string(message) + e.what(), e.what());
  }
}

class Run {
 public:
  // Holds references only: the arguments must outlive the Run.
  Run(DataSource& session, const RunRequest& request, const RunLog& log, RunObserver& observer,
      const Clock& clock)
      : session_(session), request_(request), log_(log), observer_(observer), clock_(clock) {}

  RunOutcome execute() {
    RunOutcome outcome;
    // A reference into the outcome: totals and project ID filled in later are returned with it.
    RunRecord& record = outcome.record;
    record = current_run_record(clock_.now());
    record.server = request_.server_name;
    record.project = request_.project;
    record.user = request_.user;
    record.filter = record_filter(request_.filter);
    record.kinds = request_.kinds;
    observer_.status("Connecting MSTR.......");
    auto connection = step("-MSTRConnectionFailure-",
                           [&] { return session_.open_project(request_.project); });
    // Stands outside step(), which could otherwise turn a RunLogError into an ordinary failure of
    // the run.
    log_.write("-MSTRConnection Successfull");
    record.project_id = connection->project_id();
    ObjectSource& objects = connection->objects();

    DependencyLayout layout;
    // Comes before the output is made, because the layout needs the largest number of uses, or 0
    // when the reader gives none. Whether uses_ is set also decides how collect() passes its rows
    // on.
    if (request_.dependencies) {
      uses_ = step(kDependenciesFailure, [&] { return objects.read_dependencies(); });
      layout = {true, uses_->most_uses().value_or(0)};
    }

    observer_.status("MSTR Connected, Connecting Excel........");
    step("-Error in Excel Creation-", [&] {
      book_ = make_run_output(request_.format, request_.output_dir, request_.server_name, request_.project,
                               request_.threads, request_.before_chunk, request_.extension, layout);
    });
    observer_.status("Excel Connected");
    KindFolders folders = step("-Error in Find Obj No.-", [&] { return find_kind_folders(objects); });
    step("-Error in Heading-", [&] { book_->write_headings(); });
    observer_.collecting();
    step("-Error in Cmd - Enter-", [&] { book_->begin_summary(); });
    // Told before the first list starts, so that the source can use the time of the earlier lists
    // for reading ahead.
    tell_walks(objects, folders);

    // `k` is at once the place in kKinds, the bit in the request and the index of the counts, so
    // these must stay in one order. A kind not chosen keeps the count 0.
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
      if (!request_.kinds.test(k)) continue;
      const KindInfo& kind = kKinds[k];
      observer_.status(std::string(kind.first_line));
      std::int64_t count = collect(objects, folders, kind);
      outcome.counts[k] = count;
      record.totals[k] = count;
      // collect() has flushed its lookup and released its row writer by now, so the count goes in
      // after the kind's rows.
      step("-Error in Cmd - Enter-", [&] { book_->add_summary(kind.label, count); });
      observer_.status(std::string(kind.last_line));
    }

    // Waits until the last kind has flushed its lookup.
    if (uses_) step(kDependenciesFailure, [&] { book_->write_dependencies(); });

    observer_.status("Saving Excel File");
    outcome.file = step("-Error in Saving Excel-", [&] {
      // Everything is read: closed first, a failing close cannot undo a saved file.
      connection->close();
      // Set only now, when the totals of all chosen kinds are in the record.
      book_->set_record(record);
      // The clock is read anew, so the file name carries the time of the save, not of the start.
      LocalTime now = local_time(clock_.now());
      // Tells save() whether an existing file may be replaced. The request's kept files are ruled
      // out first, even when they hold an inventory of this same project.
      std::filesystem::path file = book_->save(now, [&](const std::filesystem::path& existing) {
        return !kept(existing) && replaceable_by(existing, record);
      });
      outcome.renamed = file.filename() != book_name(now, file);
      // Kept, the first name may hold this project's inventory all the same: the previous one.
      if (outcome.renamed) {
        std::filesystem::path first = file.parent_path() / book_name(now, file);
        first_kept_ = kept(first) && replaceable_by(first, record);
        // Free, or this project's to replace: a file saved with it could not take its name.
        std::error_code ec;
        // symlink_status() looks at the link itself, so a dangling link counts as a name in use,
        // not as a free one.
        companion_taken_ =
            !first_kept_ && (!std::filesystem::exists(std::filesystem::symlink_status(first, ec)) ||
                             (!kept(first) && replaceable_by(first, record)));
      }
      return file;
    });
    observer_.status("Excel File Saved");
    // At most one of the two flags is set, as companion_taken_ requires first_kept_ to be false;
    // with neither, another file holds the name.
    observer_.status(outcome.renamed ? saved_in_line(request_.output_dir, outcome.file,
                                                     first_kept_        ? FirstName::kept_to_compare
                                                     : companion_taken_ ? FirstName::companion_taken
                                                                        : FirstName::other_file)
                                     : saved_in_line(request_.output_dir));
    outcome.saved = true;
    return outcome;
  }

  void discard() {
    // There is no output yet when opening the project or reading the dependencies failed.
    if (book_) book_->discard();
  }

 private:
  // The name the output takes when it is free: the minute's, with the saved file's extension.
  static std::filesystem::path book_name(const LocalTime& now, const std::filesystem::path& saved) {
    // With the saved file's own extension, a difference from this name means another stem, not
    // merely another output format.
    std::filesystem::path name = workbook_file_name(now);
    name.replace_extension(saved.extension());
    return name;
  }

  // A file the request keeps, by device and inode, whatever path names it.
  bool kept(const std::filesystem::path& existing) const {
    // With an error code, a kept path that cannot be looked up matches nothing instead of
    // throwing.
    std::error_code ec;
    for (const std::filesystem::path& k : request_.keep)
      if (std::filesystem::equivalent(existing, k, ec)) return true;
    return false;
  }

  // Lists one kind and returns its number of objects. With dependencies, the rows pass through a
  // UsesLookup on their way to the writer; without, they go straight there.
  std::int64_t collect(ObjectSource& objects, const KindFolders& folders, const KindInfo& kind) {
    std::unique_ptr<RowSink> writer = step("-Error in Cmd - Enter-", [&] { return book_->rows(kind); });
    if (!uses_) return list_kind(objects, folders, kind, *writer);
    // The lookup is new for each kind and its count is added to this start: with 1,200 answered
    // before and `n` at 50, the progress shows 1,250.
    const std::int64_t before = answered_;
    UsesLookup lookup(*uses_, *writer, [this, before](std::int64_t n) {
      answered_ = before + n;
      observer_.dependencies(answered_, listed_);
    });
    std::int64_t count = list_kind(objects, folders, kind, lookup);
    // Must run before the return, where the lookup and then the writer are destroyed, so that rows
    // still waiting reach the output.
    step(kDependenciesFailure, [&] { lookup.flush(); });
    return count;
  }

  std::int64_t list_kind(ObjectSource& objects, const KindFolders& folders, const KindInfo& kind, RowSink& writer) {
    // Counts over all kinds, not from 0 for each.
    auto listed = [this] { observer_.listed(++listed_); };
    switch (kind.collector) {
      case Collector::schema_list:
        return list_schema(objects, kind.schema, request_.filter, writer, listed);
      case Collector::folder_walk:
      case Collector::report_walk: {
        // A project without this kind's folder has nothing of the kind to list.
        const MetaObject* folder = folders.find(kind.top_folder, kind.folder);
        if (!folder) return 0;
        // For the top folder "Public Objects" and a folder named "Reports" the path is "\Public
        // Objects\Reports". The last part is the name the project gives the folder.
        std::string path = "\\";
        path.append(kind.top_folder).append("\\").append(folder->name);
        return walk_folder(objects, *folder, path,
                           kind.collector == Collector::report_walk ? WalkKind::reports
                                                                    : WalkKind::folder_kind,
                           request_.filter, writer, listed);
      }
    }
    // Reached only by a collector value outside the cases above, as each of them returns.
    return 0;
  }

  // The walks of the chosen kinds in "Public Objects", so that the source can read into them
  // while the lists before them go on, and from the end of one into the next. Those in
  // "Schema Objects" are left out: the schema lists may read that tree themselves.
  void tell_walks(ObjectSource& objects, const KindFolders& folders) {
    // Filled in the order of kKinds, the order in which execute() later walks them.
    std::vector<MetaObject> walks;
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
      const KindInfo& kind = kKinds[k];
      if (!request_.kinds.test(k) || kind.collector == Collector::schema_list ||
          kind.top_folder != kPublicObjects)
        continue;
      // A missing folder is skipped here, just as list_kind() later counts 0 for it.
      if (const MetaObject* folder = folders.find(kind.top_folder, kind.folder)) walks.push_back(*folder);
    }
    if (!walks.empty()) step("-Error in Cmd - Enter-", [&] { objects.walks_ahead(walks); });
  }

  DataSource& session_;
  const RunRequest& request_;
  const RunLog& log_;
  RunObserver& observer_;
  const Clock& clock_;
  std::unique_ptr<DependencyReader> uses_;  // with dependencies
  std::unique_ptr<RunOutput> book_;
  std::int64_t listed_ = 0;
  std::int64_t answered_ = 0;  // listed objects whose dependencies are known
  bool first_kept_ = false;    // the first name holds an inventory of this project that is kept
  bool companion_taken_ = false;  // the first name's dependency rows or run record name is taken
};

}  // namespace

std::string dependencies_progress(std::int64_t answered, std::int64_t listed) {
  auto grouped = [](std::int64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      // A comma goes before a digit when the digits left, itself included, are a multiple of
      // three: in "1234" that is the 2, giving "1,234". The check for the minus sign keeps
      // "-123456" from becoming "-,123,456".
      if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) out += ',';
      out += digits[i];
    }
    return out;
  };
  return "dependencies: " + grouped(answered) + " of " + grouped(listed);
}

std::string saved_in_line(const std::filesystem::path& folder) {
  // "/data/out//" becomes "/data/out", while the root "/" stays, as one character is always left.
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return "Vorpane File Sccessfully Generated, Saved in: " + text;
}

std::string saved_in_line(const std::filesystem::path& folder, const std::filesystem::path& file,
                          FirstName first) {
  const char* why =
      " (the first name is taken by a file that is no inventory of this server and project)";
  if (first == FirstName::kept_to_compare)
    why = " (the first name holds the previous inventory, kept to compare this one with)";
  if (first == FirstName::companion_taken)
    why =
        " (beside the first name, the name of its dependency rows or run record is taken by "
        "another file)";
  return saved_in_line(folder) + " as " + file.filename().string() + why;
}

RunOutcome generate(DataSource& session, const RunRequest& request, const RunLog& log,
                    RunObserver& observer, const Clock& clock) {
  // Declared outside the try block, so that the handlers can still reach the half-made output and
  // discard it.
  Run run(session, request, log, observer, clock);
  try {
    return run.execute();
  } catch (const RunFailure& f) {
    run.discard();
    // A fresh outcome, so neither the counts nor the record of the broken run get out, and `saved`
    // stays false.
    RunOutcome outcome;
    outcome.log_message = f.log_message();
    outcome.detail = f.detail();
    return outcome;
  } catch (const RunLogError&) {
    // Caught ahead of std::exception, so that a failing log is not reported as a run failure that
    // the caller would then try to log.
    run.discard();
    throw;
  } catch (const std::exception& e) {
    run.discard();
    RunOutcome outcome;
    // Takes what was thrown outside step(), such as an error from list_schema() or walk_folder(),
    // and gives it the same prefix as the row and summary steps.
    outcome.log_message = std::string("-Error in Cmd - Enter-") + e.what();
    outcome.detail = e.what();
    return outcome;
  }
}

}  // namespace vorpane
