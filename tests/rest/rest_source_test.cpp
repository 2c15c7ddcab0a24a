// The REST backend through the metadata interface, folder by folder and list by list against
// the repository that feeds the stub.
#include <gtest/gtest.h>

#include "metadata/folder_lookup.h"
#include "metadata/repository/repository.h"
#include "metadata/rest/rest_source.h"
#include "rest/stub_server.h"
#include "support/fixture.h"

namespace vorpane::test {
namespace {

std::string shown(const Checked<std::string>& c) { return c.ok() ? c.get() : "<bad>"; }
std::string shown(const Checked<Timestamp>& c) {
  return c.ok() ? std::to_string(c.get().time_since_epoch().count()) : "<bad>";
}

std::string describe(const MetaObject& o) {
  return o.id + "|" + o.name + "|" + o.version + "|" + o.description + "|" + std::to_string(o.type) + "|" +
         (o.hidden ? "hidden" : "shown") + "|" + shown(o.owner) + "|" + shown(o.created) + "|" + shown(o.modified);
}

// Every folder's members, depth first, as one text per member with its depth.
void walk(ObjectSource& source, const MetaObject& folder, int depth, std::vector<std::string>& out) {
  for (const MetaObject& m : source.contents(folder)) {
    out.push_back(std::to_string(depth) + " " + describe(m));
    if (m.is_folder()) walk(source, m, depth + 1, out);
  }
}

std::vector<std::string> schema(ObjectSource& source) {
  std::vector<std::string> out;
  for (SchemaList list : {SchemaList::tables, SchemaList::attributes, SchemaList::facts})
    source.for_each_schema_entry(list, [&](const SchemaEntry& e) {
      out.push_back(describe(e.object) + " in " + shown(e.folder_path));
    });
  return out;
}

struct TreeCase {
  const char* name;
  StubFaults faults;
  int page_size;
  int connections;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class RestSource : public ::testing::TestWithParam<TreeCase> {
 protected:
  void SetUp() override { make_repository(file_); }
  TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "small.sqlite";
};

TEST_P(RestSource, ListsWhatTheRepositoryHolds) {
  const TreeCase& c = GetParam();
  StubServer stub(file_, c.faults);
  SourceOptions options;
  options.connections = c.connections;
  rest::RestTuning tuning;
  tuning.page_size = c.page_size;
  auto remote = rest::make_source(stub.url(), options, tuning);
  auto local = make_repository_source(file_);
  for (DataSource* s : {remote.get(), local.get()}) s->connect("admin", "secret");
  EXPECT_EQ(remote->project_names(), local->project_names());
  for (const std::string& project : local->project_names()) {
    auto rc = remote->open_project(project);
    auto lc = local->open_project(project);
    ObjectSource& r = rc->objects();
    ObjectSource& l = lc->objects();
    EXPECT_EQ(r.root_folder().name, l.root_folder().name);
    std::vector<std::string> got, expected;
    walk(r, r.root_folder(), 1, got);
    walk(l, l.root_folder(), 1, expected);
    EXPECT_EQ(got, expected) << project;
    EXPECT_EQ(schema(r), schema(l)) << project;
  }
  EXPECT_EQ(stub.counts().repeated_folder_gets, 0);
  EXPECT_EQ(stub.counts().object_gets, 2 + (c.faults.search_ancestors ? 0 : 7))
      << "one root folder per project, and one GET per schema entry only without ancestors";
  remote->disconnect();
  EXPECT_EQ(stub.counts().logins, 1);
}

StubFaults with(std::function<void(StubFaults&)> set) {
  StubFaults f;
  set(f);
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Stub, RestSource,
    ::testing::Values(TreeCase{"one_page", {}, 1000, 4},
                      TreeCase{"pages_of_two", {}, 2, 4},
                      TreeCase{"pages_of_one_sequentially", {}, 1, 1},
                      TreeCase{"pages_of_two_without_totals", with([](StubFaults& f) { f.no_total = true; }), 2, 3},
                      TreeCase{"server_pages_shorter_than_asked", with([](StubFaults& f) { f.page_cap = 1; }), 3, 16},
                      TreeCase{"search_without_ancestors", with([](StubFaults& f) { f.search_ancestors = false; }),
                               2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RestSourceTimeout, SlowAnswerFailsAfterTheRequestTimeout) {
  TempDir dir;
  std::filesystem::path file = dir.path() / "small.sqlite";
  make_repository(file);
  StubFaults faults;
  faults.slow_after = 0;
  faults.slow_ms = 5000;
  StubServer stub(file, faults);
  SourceOptions options;
  options.request_timeout = std::chrono::milliseconds(300);
  auto source = rest::make_source(stub.url(), options, rest::RestTuning{});
  source->connect("admin", "secret");
  auto connection = source->open_project("Zeta Project");
  try {
    find_kind_folders(connection->objects());
    FAIL() << "the slow answer was waited for";
  } catch (const MetadataError& e) {
    EXPECT_NE(std::string(e.what()).find("Timeout was reached"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vorpane::test
