/*
 * Runs generate() from login to finished output against a temporary SQLite repository and checks
 * what is left behind: files, log text, status lines and the returned outcome. A run logs in on a
 * data source and then passes that same source to generate(), with a log, an observer and a fixed
 * clock. File names come from the clock's minute, so runs under one clock compete for the same
 * name, and several tests settle which file keeps it. The fixture gives each test its own
 * temporary folder, so no output carries over from one test to the next.
 */
#include "run/generation_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "compare/inventory_reader.h"
#include "run/login.h"
#include "metadata/repository/repository.h"
#include "support/fixed_clock.h"
#include "support/fixture.h"
#include "workbook/run_output.h"

namespace vorpane {
namespace {

using namespace std::chrono;

using test::FixedClock;

// Keeps the status lines in the order they arrive, so a test can compare the whole sequence or
// just the last line.
class Lines final : public RunObserver {
 public:
  void status(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

// Binary mode keeps "\r\n" as it is on disk, which the log comparison depends on. A file that
// cannot be opened reads as an empty string.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class GenerationRun : public ::testing::Test {
 protected:
  // The output folder starts empty and the log file exists with no content, so exact comparisons
  // of either see just what the test itself caused.
  void SetUp() override {
    test::make_repository(repo());
    std::filesystem::create_directories(dir_.path() / "Log");
    std::filesystem::create_directories(out());
    std::ofstream(log_file()).close();
  }
  std::filesystem::path repo() const { return dir_.path() / "server.sqlite"; }
  std::filesystem::path out() const { return dir_.path() / "VorpaneSheets"; }
  std::filesystem::path log_file() const { return dir_.path() / "Log" / "VorpaneLog.log"; }

  // One complete run on "Zeta Project" with no date limit. Tests that need another project,
  // filter, source or thread count build their own request instead.
  RunOutcome run(const Clock& clock, std::bitset<kKindCount> kinds, Lines& lines,
                 std::vector<std::filesystem::path> keep = {}) {
    RunLog log(log_file(), clock);
    auto source = make_repository_source(repo());
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns an outcome.
    EXPECT_EQ(login(*source, "admin", "secret", log).status, LoginResult::Status::ok);
    RunRequest request{repo().string(), "Zeta Project", kinds, DateFilter::everything(), out()};
    request.keep = std::move(keep);
    return generate(*source, request, log, lines, clock);
  }
  test::TempDir dir_;
};

TEST_F(GenerationRun, NamesTheFileAndTheLogLinesByTheClock) {
  // 5 March 2014, 09:07:30 (the tests run in UTC).
  FixedClock clock(sys_days{year{2014} / 3 / 5} + hours{9} + minutes{7} + seconds{30});
  Lines lines;
  RunOutcome outcome = run(clock, {}, lines);
  ASSERT_TRUE(outcome.saved) << outcome.log_message;
  // Day, month, year, hour and minute carry no leading zeros, and the seconds are left out:
  // 09:07:30 on 5 March gives 5_3_2014_9_7.
  EXPECT_EQ(outcome.file, out() / "MSTR_VorpaneSheet_5_3_2014_9_7.xls");
  // The log, unlike the file name, pads its numbers and shows seconds. Both lines end in "\r\n".
  EXPECT_EQ(read(log_file()),
            "2014-03-05 09:07:30-LoginSuccessfull-\r\n2014-03-05 09:07:30-MSTRConnection Successfull\r\n");
  // No kind chosen: no kind lines between "Excel Connected" and "Saving Excel File".
  EXPECT_EQ(lines.lines, (std::vector<std::string>{
                             "Connecting MSTR.......", "MSTR Connected, Connecting Excel........",
                             "Excel Connected", "Saving Excel File", "Excel File Saved",
                             "Vorpane File Sccessfully Generated, Saved in: " + out().string()}));
}

TEST_F(GenerationRun, ASecondRunInTheSameMinuteReplacesTheFile) {
  FixedClock clock(sys_days{year{2013} / 12 / 31} + hours{23} + minutes{5});
  Lines first, second;
  // One kind here and all kinds in the second run, so that the two workbooks differ and a
  // replacement can be told from a file left untouched.
  RunOutcome a = run(clock, std::bitset<kKindCount>().set(0), first);
  // Has to be read before the second run, which writes to the same path.
  std::string before = read(a.file);
  RunOutcome b = run(clock, std::bitset<kKindCount>().set(), second);
  ASSERT_TRUE(a.saved && b.saved);
  EXPECT_EQ(a.file, b.file);
  EXPECT_EQ(a.file.filename(), "MSTR_VorpaneSheet_31_12_2013_23_5.xls");
  EXPECT_NE(read(b.file), before);
  std::size_t files = 0;
  // A count of one shows that the second run left neither a numbered sibling nor a temporary file.
  for (auto& e : std::filesystem::directory_iterator(out())) (void)e, ++files;
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(b.counts[7], 7);  // reports
  EXPECT_EQ(b.counts[11], 0);  // custom groups: an empty folder
}

TEST_F(GenerationRun, AFinalNameTakenByWhatIsNoInventoryOfThisProjectIsKeptAndTheNextFreeNameTaken) {
  FixedClock clock(sys_days{year{2014} / 3 / 5} + hours{9} + minutes{7});
  // A folder, and a file that is no workbook, under the first two names.
  std::filesystem::create_directory(out() / "MSTR_VorpaneSheet_5_3_2014_9_7.xls");
  { std::ofstream(out() / "MSTR_VorpaneSheet_5_3_2014_9_7_2.xls") << "notes"; }
  Lines lines;
  // The plain name is a folder and "_2" holds foreign text, so the search ends at "_3" with both
  // obstacles intact.
  RunOutcome outcome = run(clock, std::bitset<kKindCount>().set(), lines);
  ASSERT_TRUE(outcome.saved) << outcome.log_message;
  EXPECT_TRUE(outcome.renamed);
  EXPECT_EQ(outcome.file.filename(), "MSTR_VorpaneSheet_5_3_2014_9_7_3.xls");
  EXPECT_TRUE(std::filesystem::is_directory(out() / "MSTR_VorpaneSheet_5_3_2014_9_7.xls"));
  EXPECT_EQ(read(out() / "MSTR_VorpaneSheet_5_3_2014_9_7_2.xls"), "notes");
  // The closing line must name the file, since the user would otherwise look under the minute's
  // usual name.
  EXPECT_EQ(lines.lines.back(), saved_in_line(out(), outcome.file));
  EXPECT_NE(lines.lines.back().find("MSTR_VorpaneSheet_5_3_2014_9_7_3.xls"), std::string::npos);
}

// A record file's companions (its dependency rows, its run's record) take names made from its
// name: a file under one of them that is not the companion of the output replaced moves the
// three on to the next free name together, and is never replaced.
TEST_F(GenerationRun, ARecordFilesCompanionsNeverReplaceAFileThatIsNotTheirOwn) {
  FixedClock clock(sys_days{year{2014} / 3 / 5} + hours{9} + minutes{7});
  const std::string base = "MSTR_VorpaneSheet_5_3_2014_9_7";
  // A second repository, filled with dependency data as well, beside the one SetUp made. The runs
  // below read from this one.
  test::make_repository(dir_.path() / "uses.sqlite", {"dependencies.sql"});
  // What one run is asked for; the defaults describe a run of this project with dependency rows.
  struct Output {
    OutputFormat format;
    std::string project = "Zeta Project";
    bool dependencies = true;
  };
  // One starting state of the output folder and the name the new output must then get. For
  // example, a user's file at base + ".csv.run.json" blocks the first name although base + ".csv"
  // is free, so the records go to base + "_2.csv".
  struct Case {
    const char* name;
    std::vector<Output> earlier;                 // runs of the same minute before
    std::map<std::string, std::string> files;  // other files there first ("": a folder)
    Output output;
    const char* saved_as;   // the records file's name after the minute's
    bool replaces = false;  // the earlier output is replaced
  } cases[] = {
      {"nothing there", {}, {}, {OutputFormat::csv}, ".csv"},
      {"a user's file under the record's name", {}, {{base + ".csv.run.json", "mine"}}, {OutputFormat::csv},
       "_2.csv"},
      {"a user's file under the dependency rows' name", {}, {{base + "_dependencies.csv", "mine"}},
       {OutputFormat::csv}, "_2.csv"},
      {"the same in JSON Lines", {}, {{base + "_dependencies.jsonl", "{\"kind\":\"mine\"}\n"}},
       {OutputFormat::json}, "_2.jsonl"},
      {"a folder under the record's name", {}, {{base + ".jsonl.run.json", ""}}, {OutputFormat::json},
       "_2.jsonl"},
      {"names taken further on too", {},
       {{base + "_dependencies.csv", "mine"}, {base + "_2.csv.run.json", "mine"}}, {OutputFormat::csv},
       "_3.csv"},
      {"the earlier output of this project is replaced with its companions", {{OutputFormat::csv}}, {},
       {OutputFormat::csv}, ".csv", true},
      {"another project's output is kept with its companions", {{OutputFormat::csv, "Alpha Project"}}, {},
       {OutputFormat::csv}, "_2.csv"},
      {"beside this project's earlier output without dependency rows, a user's file of their name",
       {{OutputFormat::csv, "Zeta Project", false}}, {{base + "_dependencies.csv", "mine"}},
       {OutputFormat::csv}, "_2.csv"},
  };
  Lines lines;
  // Each call has its own log, source and login, as separate runs would. The status lines are
  // cleared first, so the last line belongs to the latest run.
  auto save = [&](const Output& o) {
    RunLog log(log_file(), clock);
    auto source = make_repository_source(dir_.path() / "uses.sqlite");
    EXPECT_EQ(login(*source, "admin", "secret", log).status, LoginResult::Status::ok);
    RunRequest request{repo().string(), o.project, std::bitset<kKindCount>().set(), DateFilter::everything(),
                       out()};
    request.format = o.format;
    request.dependencies = o.dependencies;
    lines.lines.clear();
    return generate(*source, request, log, lines, clock);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(out());
    std::filesystem::create_directories(out());
    // Earlier outputs come before the planted files: in the empty folder they get the minute's
    // first name, and the planted files then lie beside them.
    for (const Output& o : c.earlier) ASSERT_TRUE(save(o).saved);
    for (const auto& [name, text] : c.files) {
      // Empty text stands for a folder, so a case cannot plant an empty file this way.
      if (text.empty()) std::filesystem::create_directory(out() / name);
      else std::ofstream(out() / name) << text;
    }
    // Folders get a marker in place of content, so a folder turned into a file would show up as a
    // difference too.
    std::map<std::string, std::string> before;  // every file there, as it is
    for (const auto& e : std::filesystem::directory_iterator(out()))
      before[e.path().filename().string()] = e.is_directory() ? "<folder>" : read(e.path());

    RunOutcome outcome = save(c.output);
    ASSERT_TRUE(outcome.saved) << outcome.log_message;
    const std::string file = base + c.saved_as;
    EXPECT_EQ(outcome.file.filename(), file);
    // Why the first name was not taken: the records file's own name is free or this project's.
    const std::string first = base + (c.output.format == OutputFormat::csv ? ".csv" : ".jsonl");
    // Evaluated after the run, when the new output has its final name. With a planted companion
    // the first name is still absent, so the reason is companion_taken. With Alpha Project's
    // output there, it exists and is not this project's, so the reason is other_file.
    const bool first_ours = !std::filesystem::exists(out() / first) ||
                            (!c.earlier.empty() && c.earlier.front().project == "Zeta Project");
    // Under the first name there is no renaming to explain, so the closing line is not checked.
    if (file != first) {
      EXPECT_EQ(lines.lines.back(),
                saved_in_line(out(), outcome.file,
                              first_ours ? FirstName::companion_taken : FirstName::other_file));
    }
    const std::string extension = c.output.format == OutputFormat::csv ? ".csv" : ".jsonl";
    // The dependency mark goes in front of the extension, while the run record's suffix follows
    // it: "_2.csv" leads to "_2_dependencies.csv" and "_2.csv.run.json".
    const std::string uses = file.substr(0, file.size() - extension.size()) + "_dependencies" + extension;
    std::map<std::string, std::string> after;
    for (const auto& e : std::filesystem::directory_iterator(out()))
      after[e.path().filename().string()] = e.is_directory() ? "<folder>" : read(e.path());
    ASSERT_EQ(after.count(uses), 1u);
    // The column header exists in the CSV form; for JSON Lines this check passes whatever the
    // content.
    EXPECT_EQ(after[uses].rfind("kind,name,id,path,used_kind,", 0) == 0 || extension == ".jsonl", true);
    EXPECT_NE(after[file + ".run.json"].find("\"project\":\"Zeta Project\""), std::string::npos);
    // The three files, and beside them everything as it was (replaced: the earlier three).
    for (const std::string& ours : {file, uses, file + ".run.json"}) {
      EXPECT_EQ(after.erase(ours), 1u) << ours;
      // Erasing returns how many entries went: 1 means the run wrote over a file of that name, 0
      // that the name was free. Anything but the expected number means a wrong replacement or a
      // missed one.
      EXPECT_EQ(before.erase(ours), c.replaces ? 1u : 0u) << ours;
    }
    // With the new three removed from both sides, the rest must match in name and content: planted
    // files, and earlier outputs that had to stay.
    EXPECT_EQ(after, before);
  }
}

// An output replaced by one without dependency rows takes its own dependency rows with it: left,
// they would stand beside the new records as theirs. A user's file under that name stays.
TEST_F(GenerationRun, AnOutputReplacedByOneWithoutDependencyRowsLeavesNoneOfItsOwnBehind) {
  FixedClock clock(sys_days{year{2014} / 3 / 5} + hours{9} + minutes{7});
  const std::string base = "MSTR_VorpaneSheet_5_3_2014_9_7";
  test::make_repository(dir_.path() / "uses.sqlite", {"dependencies.sql"});
  // Two runs through this under the fixed clock aim at the same name; the second asks for no
  // dependency rows.
  auto save = [&](OutputFormat format, bool dependencies) {
    RunLog log(log_file(), clock);
    auto source = make_repository_source(dir_.path() / "uses.sqlite");
    EXPECT_EQ(login(*source, "admin", "secret", log).status, LoginResult::Status::ok);
    RunRequest request{repo().string(), "Zeta Project", std::bitset<kKindCount>().set(),
                       DateFilter::everything(), out()};
    request.format = format;
    request.dependencies = dependencies;
    Lines lines;
    return generate(*source, request, log, lines, clock);
  };
  struct Case {
    OutputFormat format;
    const char* extension;
    // Also steers the first run: when a user's file is to take the dependency rows' name, that run
    // writes no rows, so the file is clearly not the output's own.
    const char* users_file;  // under the dependency rows' name before the second run; none: ""
  } cases[] = {{OutputFormat::csv, ".csv", ""},
               {OutputFormat::json, ".jsonl", ""},
               {OutputFormat::csv, ".csv", "my notes\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + (*c.users_file ? " beside a user's file" : ""));
    std::filesystem::remove_all(out());
    std::filesystem::create_directories(out());
    const std::filesystem::path file = out() / (base + c.extension);
    const std::filesystem::path uses = out() / (base + "_dependencies" + c.extension);
    ASSERT_TRUE(save(c.format, !*c.users_file).saved);
    if (*c.users_file) std::ofstream(uses) << c.users_file;
    // Makes sure something lies under that name before the second run; otherwise the check for its
    // absence would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(uses));
    RunOutcome outcome = save(c.format, false);
    ASSERT_TRUE(outcome.saved) << outcome.log_message;
    // The first name is used again even beside a user's file, because an output without dependency
    // rows has no need of that companion name.
    EXPECT_EQ(outcome.file, file);
    EXPECT_TRUE(std::filesystem::exists(record_companion(file)));
    // Compared by content, so a file deleted and written anew with other text would fail as well.
    if (*c.users_file) EXPECT_EQ(read(uses), c.users_file);
    else EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(uses)));
  }
}

TEST_F(GenerationRun, AFirstNameKeptAsThePreviousInventoryIsSaidToBeThat) {
  FixedClock clock(sys_days{year{2014} / 3 / 5} + hours{9} + minutes{7});
  Lines first, second;
  RunOutcome a = run(clock, std::bitset<kKindCount>().set(), first);
  ASSERT_TRUE(a.saved) << a.log_message;
  // The same project in the same minute would normally replace the first file, as an earlier test
  // shows. Listing it in `keep` prevents that and pushes this run to "_2".
  RunOutcome b = run(clock, std::bitset<kKindCount>().set(), second, {a.file});
  ASSERT_TRUE(b.saved) << b.log_message;
  EXPECT_TRUE(b.renamed);
  EXPECT_EQ(b.file.filename(), "MSTR_VorpaneSheet_5_3_2014_9_7_2.xls");
  // The text in parentheses gives the reason for the new name: the file there is the inventory to
  // compare with, not somebody else's.
  EXPECT_EQ(second.lines.back(), "Vorpane File Sccessfully Generated, Saved in: " + out().string() +
                                     " as MSTR_VorpaneSheet_5_3_2014_9_7_2.xls (the first name holds the "
                                     "previous inventory, kept to compare this one with)");
}

// The repository's session, with a project connection that cannot be closed.
class CloseFails final : public DataSource {
 public:
  // Takes over the real source and passes its calls on unchanged, so login and reading work as
  // usual and the run gets as far as closing the project.
  explicit CloseFails(std::unique_ptr<DataSource> inner) : inner_(std::move(inner)) {}
  void connect(const std::string& user, const std::string& password,
               LoginMode mode = LoginMode::standard) override {
    inner_->connect(user, password, mode);
  }
  std::vector<std::string> project_names() override { return inner_->project_names(); }
  std::unique_ptr<Connection> open_project(const std::string& name) override {
    return std::make_unique<Project>(inner_->open_project(name));
  }
  void disconnect() override { inner_->disconnect(); }

 private:
  // Owns the real connection, because objects() returns a reference into it that must stay valid
  // while the run reads.
  struct Project final : Connection {
    explicit Project(std::unique_ptr<Connection> c) : inner(std::move(c)) {}
    ObjectSource& objects() override { return inner->objects(); }
    // Throws without passing the call on; the inner connection is released when this wrapper is
    // destroyed.
    void close() override { throw MetadataError("the connection did not close"); }
    std::unique_ptr<Connection> inner;
  };
  std::unique_ptr<DataSource> inner_;
};

TEST_F(GenerationRun, AFailingCloseIsNotSavedAndLeavesNoFile) {
  FixedClock clock(sys_days{year{2014} / 3 / 5} + hours{9} + minutes{7});
  RunLog log(log_file(), clock);
  CloseFails source(make_repository_source(repo()));
  ASSERT_EQ(login(source, "admin", "secret", log).status, LoginResult::Status::ok);
  Lines lines;
  RunRequest request{repo().string(), "Zeta Project", std::bitset<kKindCount>().set(), DateFilter::everything(), out()};
  // All kinds are read without trouble, so the failure comes from the close alone. The run must
  // report it in its outcome instead of letting the exception reach the caller.
  RunOutcome outcome = generate(source, request, log, lines, clock);
  EXPECT_FALSE(outcome.saved);
  EXPECT_EQ(outcome.log_message, "-Error in Saving Excel-the connection did not close");
  // Not even a partial or temporary file may remain.
  EXPECT_TRUE(std::filesystem::is_empty(out()));
}

TEST_F(GenerationRun, AChunkThatFailsOnACompressionThreadFailsAtSavingAndLeavesTheOldWorkbook) {
  FixedClock clock(sys_days{year{2014} / 3 / 5} + hours{9} + minutes{7});
  RunLog log(log_file(), clock);
  auto source = make_repository_source(repo());
  ASSERT_EQ(login(*source, "admin", "secret", log).status, LoginResult::Status::ok);
  RunRequest request{repo().string(), "Zeta Project", std::bitset<kKindCount>().set(), DateFilter::everything(), out()};
  Lines first;
  // A good workbook under the minute's name, which the failing runs below would replace if they
  // succeeded.
  RunOutcome earlier = generate(*source, request, log, first, clock);
  ASSERT_TRUE(earlier.saved) << earlier.log_message;
  const std::string before = read(earlier.file);
  // The result must not depend on how the chunks are spread over threads, so one, a few and many
  // give the same message and the same folder.
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    request.threads = threads;
    // Throws at the chunk numbered 2 and lets others pass, so the failure comes in the middle of
    // the work. The workbook must be big enough to have such a chunk, or the run would succeed and
    // the test fail.
    request.before_chunk = [](std::uint64_t chunk) {
      if (chunk == 2) throw std::runtime_error("zlib's deflate failed");
    };
    Lines lines;
    RunOutcome outcome = generate(*source, request, log, lines, clock);
    EXPECT_FALSE(outcome.saved);
    EXPECT_EQ(outcome.log_message, "-Error in Saving Excel-zlib's deflate failed");
    EXPECT_EQ(outcome.detail, "zlib's deflate failed");
    // The failure falls between "Saving Excel File" and "Excel File Saved", so the second line
    // must not appear.
    EXPECT_EQ(lines.lines.back(), "Saving Excel File");
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(out())) left.push_back(e.path().filename().string());
    // The old workbook is the sole entry: no half-written file is left beside it.
    EXPECT_EQ(left, std::vector<std::string>{earlier.file.filename().string()});
    EXPECT_EQ(read(earlier.file), before);
  }
}

TEST_F(GenerationRun, AProjectWithoutKindFoldersListsNothingOfThoseKinds) {
  FixedClock clock(sys_days{year{2026} / 1 / 1});
  RunLog log(log_file(), clock);
  auto source = make_repository_source(repo());
  ASSERT_EQ(login(*source, "admin", "secret", log).status, LoginResult::Status::ok);
  Lines lines;
  RunRequest request{repo().string(), "Alpha Project", std::bitset<kKindCount>().set(), DateFilter::everything(), out()};
  // A project lacking the folders is no error: the run still saves a workbook, with a count of
  // zero for each kind.
  RunOutcome outcome = generate(*source, request, log, lines, clock);
  ASSERT_TRUE(outcome.saved) << outcome.log_message;
  for (std::int64_t c : outcome.counts) EXPECT_EQ(c, 0);
  // A kind with nothing to list still reports its completion.
  EXPECT_NE(std::find(lines.lines.begin(), lines.lines.end(), "Drill Maps Completed"), lines.lines.end());
}

TEST_F(GenerationRun, TheSavedWorkbookRecordsItsRun) {
  FixedClock clock(sys_days{year{2014} / 3 / 5} + hours{9} + minutes{7} + seconds{30});
  Lines lines;
  std::bitset<kKindCount> kinds;
  kinds.set(7).set(8);  // reports, metrics
  RunLog log(log_file(), clock);
  auto source = make_repository_source(repo());
  ASSERT_EQ(login(*source, "admin", "secret", log).status, LoginResult::Status::ok);
  RunRequest request{repo().string(), "Zeta Project", kinds, DateFilter::everything(), out()};
  // Limits the run to objects modified in 2024. These values differ from an unfiltered run's, so
  // the comparison below shows that the filter was recorded.
  request.filter.all_objects = false;
  request.filter.by_modified = true;
  request.filter.from = Day{year{2024} / 1 / 1};
  request.filter.to = Day{year{2024} / 12 / 31};
  request.user = "admin";
  RunOutcome outcome = generate(*source, request, log, lines, clock);
  ASSERT_TRUE(outcome.saved) << outcome.log_message;
  std::string problem;
  // Reads the record back out of the saved workbook; `problem` then tells why if there is none.
  auto record = read_run_record(outcome.file, problem);
  ASSERT_TRUE(record) << problem;
  EXPECT_EQ(record->server, repo().string());
  EXPECT_EQ(record->project, "Zeta Project");
  EXPECT_EQ(record->project_id, "P1");
  EXPECT_EQ(record->user, "admin");
  // The inner parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_TRUE(record->filter == (RecordFilter{FilterKind::modified, request.filter.from, request.filter.to}));
  EXPECT_EQ(record->kinds, kinds);
  EXPECT_EQ(record->totals[7], outcome.counts[7]);
  EXPECT_EQ(record->totals[8], outcome.counts[8]);
  // Rules out that the two equal totals above are merely both zero.
  EXPECT_GT(record->totals[8], 0);
  EXPECT_EQ(record->started, clock.now());
  EXPECT_EQ(record->version, VORPANE_VERSION);
  EXPECT_EQ(record->time_zone, local_time_zone_name());
  // Zero because the tests run in UTC.
  EXPECT_EQ(record->utc_offset, 0);
  EXPECT_EQ(record->date_time_format, "%Y-%m-%d %H:%M:%S");
  // The inventory reader, which takes in the whole workbook, must find the record as well.
  Inventory inv = read_inventory(outcome.file);
  EXPECT_TRUE(inv.record) << inv.record_problem;
}

}  // namespace
}  // namespace vorpane
