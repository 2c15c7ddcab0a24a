// run/generation_run.h: the generation run, from an open session to a saved workbook.
#pragma once

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/kinds.h"
#include "run/run_log.h"
#include "collect/date_filter.h"
#include "metadata/metadata.h"
#include "workbook/run_output.h"
#include "workbook/run_record.h"

namespace vorpane {

//! What to generate; the window and the CLI both build one.
struct RunRequest {
  std::string server_name;               //!< as typed at login; written on "General"
  std::string project;                   //!< the project's exact name
  std::bitset<kKindCount> kinds;         //!< chosen kinds, by their index in kKinds
  DateFilter filter;
  std::filesystem::path output_dir;      //!< where the workbook goes
  int threads = 0;                       //!< the workbook's compression threads; 0: default
  OutputFormat format = OutputFormat::xlsx;  //!< the workbook, or the same rows as CSV or JSON Lines
  bool dependencies = false;             //!< what each object uses and what uses it, and the unused
  WorkbookExtension extension = WorkbookExtension::xls;  //!< the workbook's file name's
  ChunkHook before_chunk = {};           //!< for tests: the workbook writer's hook (a chunk's fault)
  //! Files the save never replaces, whatever their record (the inventory to compare with):
  //! the next free name is taken instead.
  std::vector<std::filesystem::path> keep = {};
  std::string user = {};  //!< the login, for the run's record
};

//! How the run reports while it goes; the default does nothing.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  //! A status line, as the run reaches it.
  virtual void status(const std::string& line) { (void)line; }
  //! The project is open, the workbook set up and headed: the kinds are listed next.
  virtual void collecting() {}
  //! Objects listed so far in this run (called for every listed object).
  virtual void listed(std::int64_t total) { (void)total; }
  //! Listed objects whose dependencies are known so far, of those listed so far.
  virtual void dependencies(std::int64_t answered, std::int64_t listed) {
    (void)answered;
    (void)listed;
  }
};

struct RunOutcome {
  bool saved = false;
  std::filesystem::path file;               //!< the saved workbook (or record file)
  bool renamed = false;                     //!< saved under a next free name: the first was taken
  RunRecord record;                         //!< what the saved file records of the run
  std::array<std::int64_t, kKindCount> counts{};  //!< objects listed per kind (chosen kinds)
  std::string log_message;                  //!< on failure: the line for the run log (after the date)
  std::string detail;                       //!< on failure: the description, for people
};

//! The run: opens the project, sets up the workbook, lists the chosen kinds in their order,
//! writes "General" and saves. It writes its success lines to `log` itself; a failure comes
//! back in the outcome with its log line, for the front end to log before it ends the program.
//! Nothing is saved then and no partial file is left. A RunLogError propagates.
RunOutcome generate(DataSource& session, const RunRequest& request, const RunLog& log,
                    RunObserver& observer, const Clock& clock);

//! The run log's message when the dependencies cannot be read or written.
inline constexpr const char* kDependenciesFailure = "-Error in Dependencies-";

//! "dependencies: 1,234 of 30,000": the progress line of the dependencies, for people.
std::string dependencies_progress(std::int64_t answered, std::int64_t listed);

//! "Vorpane File Sccessfully Generated, Saved in: " + the folder, without a trailing separator.
std::string saved_in_line(const std::filesystem::path& folder);
//! Why a run's first name was not taken.
enum class FirstName {
  other_file,       //!< a file that is no inventory of this server and project
  kept_to_compare,  //!< an inventory of this project that the request keeps (the previous one)
  companion_taken,  //!< a record file's dependency rows or run record could not take their name
};
//! The same line when the file went under a next free name: it names the file and why.
std::string saved_in_line(const std::filesystem::path& folder, const std::filesystem::path& file,
                          FirstName first = FirstName::other_file);

}  // namespace vorpane
