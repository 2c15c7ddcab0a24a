#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "metadata/repository/repository.h"
#include "metadata/repository/repository_format.h"
#include "support/fixture.h"

namespace vorpane {
namespace {

using test::TempDir;

constexpr const char* kMetric1 = "700522D246066D8E010FC330B49549BA";
constexpr const char* kMetric2 = "A397F7C00FC8D3BE1DD2EDE8AC5A2663";
constexpr const char* kMetric3 = "DD9ACF7495B68CCB1CC0125FA74DCE44";
constexpr const char* kReport = "E70A3BC7130B836A4F874ABE8A7C4E7F";

// A table as a hand-made file may have it: no key, so that rows can repeat.
constexpr const char* kBareTable =
    "CREATE TABLE dependencies (project_id TEXT, object_id TEXT, component_id TEXT);";

std::string use(const std::string& user, const std::string& component) {
  return "INSERT INTO dependencies VALUES ('P1', '" + user + "', '" + component + "');";
}

// The index is read on the run's thread, or in parts (cut at the IDs' first digit) on threads
// of their own: the answers are the same.
class RepositoryDependencies : public ::testing::TestWithParam<int> {
 protected:
  std::filesystem::path file() const { return dir_.path() / "server.sqlite"; }

  // The uses of each ID, read as a run reads them.
  std::vector<ObjectUses> uses_of(const std::vector<std::string>& ids) {
    auto src = make_repository_source(file(), GetParam());
    src->connect("admin", "secret");
    auto project = src->open_project("Zeta Project");
    auto reader = project->objects().read_dependencies();
    std::vector<MetaObject> objects(ids.size());
    std::vector<const MetaObject*> asked;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      objects[i].id = ids[i];
      asked.push_back(&objects[i]);
    }
    std::vector<ObjectUses> out;
    reader->look_up(asked, out);
    // Named as a sheet's writer names them, on a thread of its own.
    std::thread([&] {
      for (ObjectUses& u : out) {
        std::vector<UsedObject> named;
        u.uses = u.named(named);
        u.later = nullptr;
      }
    }).join();
    return out;
  }

  static std::vector<std::string> ids(const ObjectUses& u) {
    std::vector<std::string> out;
    for (const UsedObject& o : u.uses) out.push_back(o.missing ? "missing " + o.id : o.id);
    return out;
  }

  TempDir dir_;
};

TEST_P(RepositoryDependencies, HostileRowsAreCountedOnceOrPassedOver) {
  test::make_repository(file(), {kBareTable,
                                 // the same use three times
                                 use(kReport, kMetric1), use(kReport, kMetric1), use(kReport, kMetric1),
                                 // a metric that names itself, and one that names another through a cycle
                                 use(kMetric3, kMetric3), use(kMetric1, kMetric2), use(kMetric2, kMetric1),
                                 // a use by no object, a use of no object, an ID in another case
                                 use("0000000000000000000000000000BEEF", kMetric1),
                                 use(kReport, "gone"), use(kReport, "a397f7c00fc8d3be1dd2ede8ac5a2663"),
                                 // no user at all
                                 "INSERT INTO dependencies VALUES ('P1', NULL, '" + std::string(kMetric1) + "');",
                                 // another project's row
                                 "INSERT INTO dependencies VALUES ('P2', '" + std::string(kMetric3) + "', '" +
                                     kMetric1 + "');"});
  std::vector<ObjectUses> u = uses_of({kReport, kMetric1, kMetric2, kMetric3});
  ASSERT_EQ(u.size(), 4u);
  EXPECT_EQ(ids(u[0]), (std::vector<std::string>{kMetric1, "missing a397f7c00fc8d3be1dd2ede8ac5a2663",
                                                 "missing gone"}));
  EXPECT_EQ(u[0].uses[0].name, "Metric 1");
  EXPECT_EQ(u[0].uses[0].path, "\\Public Objects\\Metrics\\Metric 1");
  EXPECT_EQ(u[0].uses[0].type, 4);
  EXPECT_EQ(u[1].used_by, 2);  // the report and Metric 2, once each
  EXPECT_EQ(ids(u[1]), std::vector<std::string>{kMetric2});
  EXPECT_EQ(u[2].used_by, 1);
  EXPECT_EQ(u[3].used_by, 0);
  EXPECT_TRUE(u[3].uses.empty());
}

TEST_P(RepositoryDependencies, WithoutTheTableTheFileHoldsNoDependencies) {
  test::make_repository(file());
  try {
    uses_of({kMetric1});
    ADD_FAILURE() << "no failure";
  } catch (const MetadataError& e) {
    EXPECT_NE(std::string(e.what()).find("the repository holds no dependencies"), std::string::npos) << e.what();
  }
}

// A million objects that use one metric: counted in one pass, not one query each.
TEST_P(RepositoryDependencies, AMillionDependentsAreCountedInOnePass) {
  test::make_repository(
      file(), {kDependenciesTableSql,
               "INSERT INTO objects VALUES ('P1', 'C0000000000000000000000000000000', "
               "'5F2B9323C39EE3C861A7B382D205C3D3', 30, 8, 0, 'Crowd', 'C0000000000000000000000000000001', NULL, "
               "'2024-01-10T09:00:00Z', '2024-01-10T09:00:00Z', '', 0);",
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
               "INSERT INTO objects SELECT 'P1', printf('D%031X', i), 'C0000000000000000000000000000000', i, 3, 768, "
               "'R' || i, 'C0000000000000000000000000000001', NULL, '2024-01-10T09:00:00Z', '2024-01-10T09:00:00Z', "
               "'', 0 FROM n;",
               "INSERT INTO dependencies SELECT 'P1', id, '" + std::string(kMetric1) +
                   "' FROM objects WHERE parent_id = 'C0000000000000000000000000000000';"});
  auto start = std::chrono::steady_clock::now();
  std::vector<ObjectUses> u = uses_of({kMetric1, "D00000000000000000000000000F4240"});
  EXPECT_EQ(u[0].used_by, 1000000);
  EXPECT_EQ(ids(u[1]), std::vector<std::string>{kMetric1});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2));
}

// A damaged file whose tree of uses lost rows or holds some its index lacks (SQLite reads
// either without a word) is refused, never read short.
TEST_P(RepositoryDependencies, ATableThatDisagreesWithItsIndexIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> file;
    std::string behind_index;  // SQL run behind the index's back
    const char* index;
    const char* table;
  };
  const std::vector<std::string> uses = {kDependenciesTableSql, use(kReport, kMetric1), use(kReport, kMetric2),
                                         use(kMetric1, kMetric2), kDependenciesIndexSql};
  const Case cases[] = {
      {"a use lost", uses, "DELETE FROM dependencies WHERE object_id = '" + std::string(kMetric1) + "';",
       "dependencies_by_component", "dependencies"},
      {"a use the index lacks", uses, use(kMetric2, kMetric3), "dependencies_by_component", "dependencies"},
      // The objects keyed by an index of the file's own instead of the table's key.
      {"an object the index of IDs lacks",
       {"CREATE TABLE o AS SELECT * FROM objects; DROP TABLE objects; ALTER TABLE o RENAME TO objects;"
        "CREATE UNIQUE INDEX objects_by_id ON objects (project_id, id);",
        kRepositoryIndexSql, kDependenciesTableSql, use(kReport, kMetric1)},
       "INSERT INTO objects SELECT project_id, 'F0000000000000000000000000000001', parent_id, 99, type, subtype, "
       "'Late Metric', version, owner_id, created, modified, description, hidden FROM objects WHERE id = '" +
           std::string(kMetric1) + "';",
       "objects_by_id", "objects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::make_repository(file(), c.file);
    test::change_behind_the_index(file(), c.behind_index, c.index);
    const std::string damaged = std::string("damaged metadata repository (the ") + c.table + " table and its index disagree)";
    try {
      uses_of({kReport});
      ADD_FAILURE() << "read";
    } catch (const MetadataError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, damaged.size()), damaged) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, RepositoryDependencies, ::testing::Values(1, 4),
                         [](const auto& info) { return "threads_" + std::to_string(info.param); });

}  // namespace
}  // namespace vorpane
