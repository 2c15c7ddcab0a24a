// The REST backend through the metadata interface, folder by folder and list by list against
// the repository that feeds the stub.
#include "metadata/rest/rest_source.h"

#include <gtest/gtest.h>

#include "collect/folder_walk.h"
#include "collect/schema_listing.h"
#include "common/run_failure.h"
#include "metadata/folder_lookup.h"
#include "metadata/repository/repository.h"
#include "rest/schema_tree.h"
#include "rest/stub_server.h"
#include "support/fixture.h"
#include "support/memory_source.h"

namespace vorpane::test {
namespace {

std::string shown(const Checked<std::string>& c) { return c.ok() ? c.get() : "<bad>"; }
std::string shown(const Checked<Timestamp>& c) {
  return c.ok() ? std::to_string(c.get().time_since_epoch().count()) : "<bad>";
}

std::string describe(const MetaObject& o) {
  return o.id + "|" + o.name + "|" + o.version + "|" + o.description + "|" +
         std::to_string(o.type) + "|" + (o.hidden ? "hidden" : "shown") + "|" + shown(o.owner) +
         "|" + shown(o.created) + "|" + shown(o.modified);
}

// Every folder's members, depth first, as one text per member with its depth.
void walk(ObjectSource& source, const MetaObject& folder, int depth,
          std::vector<std::string>& out) {
  for (const MetaObject& m : source.contents(folder)) {
    out.push_back(std::to_string(depth) + " " + describe(m));
    if (m.is_folder()) walk(source, m, depth + 1, out);
  }
}

std::vector<std::string> schema(ObjectSource& source) {
  std::vector<std::string> out;
  for (SchemaList list : {SchemaList::tables, SchemaList::attributes, SchemaList::facts})
    source.for_each_schema_entry(list, [&](const SchemaEntry& e) {
      std::string path;
      try {
        path = source.schema_folder_path(e);
      } catch (const MetadataError&) {
        path = "<bad>";
      }
      out.push_back(describe(e.object) + " in " + path);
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
  int repeated_in_walks = 0;
  for (const std::string& project : local->project_names()) {
    auto rc = remote->open_project(project);
    auto lc = local->open_project(project);
    ObjectSource& r = rc->objects();
    ObjectSource& l = lc->objects();
    EXPECT_EQ(r.root_folder().name, l.root_folder().name);
    std::vector<std::string> got, expected;
    const int repeated = stub.counts().repeated_folder_gets;
    walk(r, r.root_folder(), 1, got);
    walk(l, l.root_folder(), 1, expected);
    repeated_in_walks += stub.counts().repeated_folder_gets - repeated;
    EXPECT_EQ(got, expected) << project;
    // After a walk of every folder the index reads some again: runs list the schema first.
    EXPECT_EQ(schema(r), schema(l)) << project;
  }
  EXPECT_EQ(repeated_in_walks, 0);
  EXPECT_LE(stub.counts().max_in_flight, c.connections)
      << "never more requests at once than connections";
  // One root folder per project, and without ancestors at most one GET per schema entry.
  EXPECT_GE(stub.counts().object_gets, 2);
  EXPECT_LE(stub.counts().object_gets, 2 + (c.faults.search_ancestors ? 0 : 7));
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
    ::testing::Values(TreeCase{"one_page", {}, 1000, 4}, TreeCase{"pages_of_two", {}, 2, 4},
                      TreeCase{"pages_of_one_sequentially",
                               with([](StubFaults& f) { f.delay_ms = 2; }), 1, 1},
                      TreeCase{"pages_of_two_without_totals",
                               with([](StubFaults& f) { f.no_total = true; }), 2, 3},
                      TreeCase{"server_pages_shorter_than_asked",
                               with([](StubFaults& f) { f.page_cap = 1; }), 3, 16},
                      TreeCase{"search_with_ancestors",
                               with([](StubFaults& f) { f.search_ancestors = true; }), 2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Without "ancestors" in the search results a folder path costs a request, or the folders of
// "Schema Objects" are read: only the entries that pass the date filter count, and the cheaper
// way is taken, or at worst twice its cost (the tree's size shows only while it is read).
TEST(RestSchemaPaths, AskedForOnlyForTheListedEntries) {
  TempDir dir;
  std::filesystem::path small = dir.path() / "small.sqlite", tree = dir.path() / "tree.sqlite";
  make_repository(small);
  make_repository(tree, {schema_tree_sql()});
  auto modified_on = [](const char* day) {
    DateFilter f;
    f.all_objects = false;
    f.one_date = true;
    f.by_modified = true;
    f.to = *parse_iso_day(day);
    return f;
  };
  struct Case {
    const char* name;
    const std::filesystem::path& file;
    DateFilter filter;
    std::int64_t listed;  // over the three lists
    int most;             // requests for the paths
  } cases[] = {
      {"everything", small, DateFilter::everything(), 7, 2 * 7},
      {"two tables modified that day", small, modified_on("2024-06-15"), 2, 2 * 2},
      {"nothing modified that day", small, modified_on("2020-01-01"), 0, 0},
      // the root folder, "Schema Objects" and the 16 folders below it, and the table outside
      {"everything of a larger schema", tree, DateFilter::everything(), 31, 19},
  };
  for (const Case& c : cases) {
    StubServer stub(c.file);
    auto remote = rest::make_source(stub.url(), SourceOptions{}, rest::RestTuning{});
    auto local = make_repository_source(c.file);
    for (DataSource* s : {remote.get(), local.get()}) s->connect("admin", "secret");
    auto rc = remote->open_project("Zeta Project");
    auto lc = local->open_project("Zeta Project");
    const int before = stub.counts().object_gets + stub.counts().folder_gets;
    std::int64_t listed = 0;
    for (SchemaList list : {SchemaList::tables, SchemaList::attributes, SchemaList::facts}) {
      RecordingSink got, expected;
      listed += list_schema(rc->objects(), list, c.filter, got);
      list_schema(lc->objects(), list, c.filter, expected);
      ASSERT_EQ(got.rows.size(), expected.rows.size()) << c.name;
      for (std::size_t k = 0; k < got.rows.size(); ++k) {
        EXPECT_EQ(got.rows[k].name, expected.rows[k].name) << c.name;
        EXPECT_EQ(got.rows[k].path, expected.rows[k].path) << c.name;
      }
    }
    EXPECT_EQ(listed, c.listed) << c.name;
    EXPECT_LE(stub.counts().object_gets + stub.counts().folder_gets - before, c.most)
        << c.name << ": " << stub.counts().object_gets << " object GETs, "
        << stub.counts().folder_gets << " folder GETs";
  }
}

// The rows of the three lists as texts; `first_row` is called when the first one is written.
std::vector<std::string> schema_rows(ObjectSource& objects,
                                     const std::function<void()>& first_row = {}) {
  struct Rows final : RowSink {
    std::vector<std::string> rows;
    std::function<void()> first;
    void write(const ObjectRow& r) override {
      if (rows.empty() && first) first();
      rows.push_back(std::to_string(r.serial) + " " + r.object.name + " in " + std::string(r.path));
    }
  };
  std::vector<std::string> rows;
  for (SchemaList list : {SchemaList::tables, SchemaList::attributes, SchemaList::facts}) {
    Rows sink;
    if (rows.empty()) sink.first = first_row;
    list_schema(objects, list, DateFilter::everything(), sink);
    rows.insert(rows.end(), sink.rows.begin(), sink.rows.end());
  }
  return rows;
}

// Without "ancestors" in the search results, the paths come from the folders of "Schema
// Objects", read once for the lists and the Hierarchies walk together; they are the paths
// that "ancestors" give, and the repository's, at every depth and after a folder was renamed.
TEST(RestSchemaPaths, FromTheFolderTreeAsFromAncestors) {
  TempDir dir;
  std::filesystem::path file = dir.path() / "tree.sqlite";
  make_repository(file, {schema_tree_sql()});
  const int schema_folders = 7 + 9;  // below "Schema Objects", which the lookup reads
  for (bool rename : {false, true}) {
    if (rename)
      exec_sql(file, std::string("UPDATE objects SET name = 'Geografie' WHERE id = '") +
                         kAttributeGeography + "'");
    auto local = make_repository_source(file);
    local->connect("admin", "secret");
    auto lc = local->open_project("Zeta Project");
    std::vector<std::string> expected = schema_rows(lc->objects());
    ASSERT_EQ(expected.size(), 7u + 20 + 4);
    EXPECT_NE(std::find(expected.begin(), expected.end(),
                        "2 Deep Fact in \\Schema Objects\\Deep 1\\Deep 2\\Deep 3"
                        "\\Deep 4\\Deep 5\\Deep 6\\Deep 7\\Deep 8\\Deep 9"),
              expected.end());
    EXPECT_NE(std::find(expected.begin(), expected.end(),
                        rename ? "1 Region in \\Schema Objects\\Attributes\\Geografie"
                               : "1 Region in \\Schema Objects\\Attributes\\Geography"),
              expected.end());
    EXPECT_NE(std::find(expected.begin(), expected.end(), "4 Root Attribute in \\"),
              expected.end());
    for (bool ancestors : {false, true}) {
      const std::string name =
          std::string(ancestors ? "with" : "without") + " ancestors" + (rename ? ", renamed" : "");
      StubFaults faults;
      faults.search_ancestors = ancestors;
      StubServer stub(file, faults);
      auto remote = rest::make_source(stub.url(), SourceOptions{}, rest::RestTuning{});
      remote->connect("admin", "secret");
      auto rc = remote->open_project("Zeta Project");
      ObjectSource& objects = rc->objects();
      KindFolders folders = find_kind_folders(objects);
      const int before = stub.counts().folder_gets;
      int read_at_first_row = -1;
      EXPECT_EQ(
          schema_rows(objects, [&] { read_at_first_row = stub.counts().folder_gets - before; }),
          expected)
          << name;
      EXPECT_EQ(stub.counts().folder_gets - before, ancestors ? 0 : schema_folders) << name;
      // The first table sits in "Tables", below "Schema Objects": its row comes out while the
      // rest of the tree is read, at most a few requests ahead.
      if (!ancestors) EXPECT_LE(read_at_first_row, 8) << name;
      // The root folder, and the one table outside the tree.
      EXPECT_EQ(stub.counts().object_gets, ancestors ? 1 : 2) << name;
      const MetaObject* hierarchies = folders.find(kSchemaObjects, "Hierarchies");
      ASSERT_NE(hierarchies, nullptr);
      RecordingSink walked;
      const int before_walk = stub.counts().folder_gets;
      EXPECT_EQ(walk_folder(objects, *hierarchies, "\\Schema Objects\\Hierarchies",
                            WalkKind::folder_kind, DateFilter::everything(), walked),
                2);
      EXPECT_EQ(stub.counts().folder_gets - before_walk, ancestors ? 1 : 0)
          << name << ": read once in the run";
      EXPECT_EQ(stub.counts().repeated_folder_gets, 0) << name;
    }
  }
}

// Paths asked for a few at a time still give the rows and the first failure of one request
// after another: a failing path after a bad date fails at the date, and the other way round.
TEST(RestSchemaPaths, FirstFailureAsOneRequestAfterAnother) {
  TempDir dir;
  std::filesystem::path file = dir.path() / "small.sqlite";
  make_repository(file);
  constexpr const char* kLuDay = "9A1A072D28B2114A0A0325C9EC2359EB";     // the second table
  constexpr const char* kLuRegion = "5846E1217B73671DC57D9324B5519EC3";  // the third
  struct Case {
    const char* name;
    const char* missing;
    const char* bad_date;
    std::size_t rows;
    const char* failure;
  } cases[] = {
      {"path, then date", kLuDay, kLuRegion, 1,
       "Object 9A1A072D28B2114A0A0325C9EC2359EB not found"},
      {"date, then path", kLuRegion, kLuDay, 1,
       "modification date \"11/06/2024 18:38\" of object 9A1A072D"},
      {"last path", "EA63496FD5E138B993E25C2D1DAE75E0", "", 3,
       "Object EA63496FD5E138B993E25C2D1DAE75E0 not found"},
  };
  for (const Case& c : cases) {
    for (int connections : {1, 4}) {
      StubFaults faults;
      faults.missing_object_id = c.missing;
      faults.bad_date_id = c.bad_date;
      StubServer stub(file, faults);
      SourceOptions options;
      options.connections = connections;
      rest::RestTuning tuning;
      tuning.page_size = 2;
      auto remote = rest::make_source(stub.url(), options, tuning);
      remote->connect("admin", "secret");
      auto rc = remote->open_project("Zeta Project");
      RecordingSink sink;
      std::string failure;
      try {
        list_schema(rc->objects(), SchemaList::tables, DateFilter::everything(), sink);
      } catch (const RunFailure& f) {
        failure = f.detail();
      }
      EXPECT_EQ(sink.rows.size(), c.rows) << c.name << ", " << connections;
      EXPECT_NE(failure.find(c.failure), std::string::npos)
          << c.name << ", " << connections << ": " << failure;
    }
  }
}

// A search's results die with the session: a new login made for a folder path between two
// pages must not leave the next page asked of the dead search.
TEST(RestSchemaPaths, NewLoginForAFolderPathSearchesAgain) {
  TempDir dir;
  std::filesystem::path file = dir.path() / "small.sqlite";
  make_repository(file);
  StubFaults faults;
  faults.search_ancestors = false;
  faults.expire_after = 3;  // the root folder, the search, its first page; then the first path dies
  StubServer stub(file, faults);
  rest::RestTuning tuning;
  tuning.page_size = 2;
  auto remote = rest::make_source(stub.url(), SourceOptions{}, tuning);
  auto local = make_repository_source(file);
  for (DataSource* s : {remote.get(), local.get()}) s->connect("admin", "secret");
  auto rc = remote->open_project("Zeta Project");
  auto lc = local->open_project("Zeta Project");
  RecordingSink got, expected;
  EXPECT_EQ(list_schema(rc->objects(), SchemaList::tables, DateFilter::everything(), got), 4);
  list_schema(lc->objects(), SchemaList::tables, DateFilter::everything(), expected);
  ASSERT_EQ(got.rows.size(), expected.rows.size());
  for (std::size_t k = 0; k < got.rows.size(); ++k) {
    EXPECT_EQ(got.rows[k].name, expected.rows[k].name);
    EXPECT_EQ(got.rows[k].path, expected.rows[k].path);
  }
  EXPECT_EQ(stub.counts().logins, 2);
}

// Whoever calls the backend, a login in the server's address never goes out (libcurl would
// send it as HTTP Basic credentials): no request at all, and a failure that does not show it.
TEST(RestLogin, ALoginInTheServersAddressIsNeverSent) {
  TempDir dir;
  std::filesystem::path file = dir.path() / "small.sqlite";
  make_repository(file);
  StubServer stub(file);
  const std::string host = stub.url().substr(std::string("http://").size());
  for (const std::string& server : {"http://admin:Secret123@" + host, "http://admin@" + host}) {
    auto remote = rest::make_source(server, SourceOptions{}, rest::RestTuning{});
    try {
      remote->connect("admin", "secret");
      ADD_FAILURE() << server << " was logged in to";
    } catch (const MetadataError& e) {
      EXPECT_EQ(std::string(e.what()),
                "the server's address holds a user name or password, which is never sent");
    }
  }
  EXPECT_EQ(stub.counts().requests, 0);
}

// Idle past the threshold (here: always), every request is preceded by a keep-alive; a session
// found dead there is renewed, and a search in the dead session starts over.
TEST(RestKeepAlive, ResetsTheTimersBeforeEachRequestAfterIdling) {
  TempDir dir;
  std::filesystem::path file = dir.path() / "small.sqlite";
  make_repository(file);
  struct Case {
    const char* name;
    int expire_at_keep_alive;
    int logins;
  } cases[] = {
      {"session alive", -1, 1},
      // before: the project list, the root folder, the search, its first page
      {"session found dead before the second page of the search", 5, 2},
  };
  for (const Case& c : cases) {
    StubFaults faults;
    faults.expire_at_keep_alive = c.expire_at_keep_alive;
    StubServer stub(file, faults);
    rest::RestTuning tuning;
    tuning.page_size = 2;
    tuning.idle_before_keep_alive = std::chrono::seconds(0);
    auto remote = rest::make_source(stub.url(), SourceOptions{}, tuning);
    auto local = make_repository_source(file);
    for (DataSource* s : {remote.get(), local.get()}) s->connect("admin", "secret");
    auto rc = remote->open_project("Zeta Project");
    auto lc = local->open_project("Zeta Project");
    RecordingSink got, expected;
    EXPECT_EQ(list_schema(rc->objects(), SchemaList::tables, DateFilter::everything(), got), 4)
        << c.name;
    list_schema(lc->objects(), SchemaList::tables, DateFilter::everything(), expected);
    ASSERT_EQ(got.rows.size(), expected.rows.size()) << c.name;
    for (std::size_t k = 0; k < got.rows.size(); ++k)
      EXPECT_EQ(got.rows[k].path, expected.rows[k].path) << c.name;
    remote->disconnect();
    EXPECT_EQ(stub.counts().logins, c.logins) << c.name;
    if (c.logins == 1) {
      // One keep-alive before every request but the login and the logout.
      int others = stub.counts().requests - stub.counts().logins - 1 - stub.counts().keep_alives;
      EXPECT_EQ(stub.counts().keep_alives, others) << c.name;
    }
  }
}

}  // namespace
}  // namespace vorpane::test

namespace vorpane::test {
namespace {

// A server can give a folder among its own descendants: the walk fails at the level where it
// meets the folder again, as on a repository, instead of reading on for ever.
TEST(RestWalk, AFolderAmongItsOwnDescendantsFailsItsLevel) {
  TempDir dir;
  std::filesystem::path file = dir.path() / "cycle.sqlite";
  const std::string metrics = "AD67849C47D5B0B6498F4CF47A6A76AE",
                    level3 = "5B472D66065595B888B640F6BBC908A2";
  make_repository(
      file, {"UPDATE objects SET parent_id = '" + level3 + "' WHERE id = '" + metrics + "';"});
  StubServer stub(file);
  auto remote = rest::make_source(stub.url(), SourceOptions{}, rest::RestTuning{});
  remote->connect("admin", "secret");
  auto rc = remote->open_project("Zeta Project");
  MetaObject kind;
  kind.id = metrics;
  kind.name = "Metrics";
  kind.type = kFolderType;
  RecordingSink sink;
  try {
    walk_folder(rc->objects(), kind, "\\Public Objects\\Metrics", WalkKind::folder_kind,
                DateFilter::everything(), sink);
    ADD_FAILURE() << "no failure";
  } catch (const RunFailure& e) {
    EXPECT_EQ(e.log_message(), "-Error in CC-LP-");
    EXPECT_EQ(e.detail(),
              "folder " + metrics +
                  " (\\Public Objects\\Metrics\\Level 2\\Level 3\\Metrics) lies inside itself");
  }
  // The look-ahead may have read round the cycle as far as its window (8 entries a
  // connection) runs ahead of the walk, but no further; how far depends on the timing.
  EXPECT_LT(stub.counts().folder_gets, 2 * 8 * SourceOptions{}.connections);
}

}  // namespace
}  // namespace vorpane::test
