// Rows held unmatched wait in a scratch file past the memory limit: the changes found are the
// same, and the file is gone afterwards.
#include "compare/change_report.h"

#include <gtest/gtest.h>

#include <fstream>

#include "metadata/repository/repository.h"
#include "run/generation_run.h"
#include "run/login.h"
#include "support/fixed_clock.h"
#include "support/fixture.h"

namespace vorpane {
namespace {

// A renamed report, a deleted filter, a metric moved to the filters' folder, an edited template.
constexpr const char* kChanges = R"(
UPDATE objects SET name = 'Revenue by Area' WHERE id = 'E70A3BC7130B836A4F874ABE8A7C4E7F';
DELETE FROM objects WHERE id = '77A040AB6C985A6461039A9E9342DAF4';
UPDATE objects SET parent_id = '08ED4DCE034BF9D18A67754A1CD8669B', position = 7
  WHERE id = 'DD9ACF7495B68CCB1CC0125FA74DCE44';
UPDATE objects SET description = 'Grid for every report' WHERE id = '82A86E448B35A9028306E89C8E1EC1F3';
)";

std::filesystem::path inventory(const test::TempDir& dir, const std::string& name,
                                const std::vector<std::string>& sql,
                                const std::string& server = "") {
  std::filesystem::path repo = dir.path() / (name + ".sqlite");
  test::make_repository(repo, sql);
  std::filesystem::path out = dir.path() / name;
  std::filesystem::create_directories(out);
  test::FixedClock clock(Timestamp{});
  RunLog log(dir.path() / "log.txt", clock);
  auto source = make_repository_source(repo);
  EXPECT_EQ(login(*source, "admin", "secret", log).status, LoginResult::Status::ok);
  struct Quiet final : RunObserver {
  } quiet;
  RunRequest request{server.empty() ? repo.string() : server, "Zeta Project",
                     std::bitset<kKindCount>().set(), DateFilter::everything(), out};
  RunOutcome outcome = generate(*source, request, log, quiet, clock);
  EXPECT_TRUE(outcome.saved) << outcome.log_message;
  return outcome.file;
}

// Every change as text, kind by kind, in the report's order.
std::vector<std::string> listed(const ChangeSet& c) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < kKindCount; ++k) {
    for (const auto* list : {&c.added[k], &c.removed[k]})
      for (const ObjectRecord& o : *list) {
        std::string line =
            std::string(kKinds[k].label) + (list == &c.added[k] ? " added" : " removed");
        for (const FieldValue& v : o.values()) line += "|" + v.text + record_time_text(v.when);
        out.push_back(line);
      }
    for (const ValueChange& v : c.changed[k])
      out.push_back(std::string(kKinds[k].label) + " " + v.id + " " +
                    std::string(change_name(v.what)) + "|" + v.old_value.text + "|" +
                    v.new_value.text);
  }
  return out;
}

TEST(ChangeReport, RowsPastTheMemoryLimitWaitInAScratchFileAndGiveTheSameChanges) {
  test::TempDir dir;
  CompareRequest request;
  request.old_file = inventory(dir, "old", {});
  request.new_file = inventory(dir, "new", {kChanges});
  request.output_dir = dir.path() / "reports";
  std::filesystem::create_directories(request.output_dir);
  std::vector<std::string> in_memory = listed(find_changes(request));
  EXPECT_EQ(in_memory.size(), 6u);  // a removal; name and path; kind and path; a description
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    request.held_rows_bytes = 0;  // every row held goes to the file
    request.threads = threads;
    EXPECT_EQ(listed(find_changes(request)), in_memory);
  }
  EXPECT_TRUE(std::filesystem::is_empty(request.output_dir));
}

// Inventories written before a login in the server's address was refused keep it on "General"
// and in their record: read back, the server's name is without it, so that no report shows it.
TEST(ChangeReport, AServerNameWrittenWithItsLoginIsReadBackWithoutIt) {
  test::TempDir dir;
  CompareRequest request;
  request.old_file = inventory(dir, "old", {}, "https://admin:Secret123@host/Library");
  request.new_file = inventory(dir, "new", {kChanges}, "https://admin@host/Library");
  request.output_dir = dir.path() / "reports";
  std::filesystem::create_directories(request.output_dir);
  ChangeSet c = find_changes(request);
  for (const auto* info : {&c.old_info, &c.new_info}) {
    EXPECT_EQ(info->server, "https://host/Library");
    ASSERT_TRUE(info->record);
    EXPECT_EQ(info->record->server, "https://host/Library");
  }
}

}  // namespace
}  // namespace vorpane
