// generate --dependencies against the loopback stub: the workbook of the repository run over
// the same data, one search at a time per session, every session logged out.
#include <gtest/gtest.h>

#include "metadata/rest/rest_session.h"
#include "rest/cli_runner.h"
#include "rest/schema_tree.h"
#include "rest/stub_server.h"

namespace vorpane::test {
namespace {

constexpr const char* kPassword = "secret";

class RestDependencies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // A search lists only objects that exist: the use of a deleted object is left out here.
    make_repository(repository(), {schema_tree_sql(), "dependencies.sql",
                                   "DELETE FROM dependencies WHERE component_id = '00000000DEAD00000000000000000000';"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path repository() { return dir_->path() / "small.sqlite"; }
  static std::vector<std::string> generate(const std::string& server, std::vector<std::string> extra) {
    std::vector<std::string> args = {"generate", "--server", server, "--user", "admin", "--project", "Zeta Project",
                                     "--dependencies"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  static TempDir* dir_;
};
TempDir* RestDependencies::dir_ = nullptr;

TEST_F(RestDependencies, SameWorkbookAsTheRepositoryOverEverySessionCount) {
  CliInstall local;
  CliResult expected = local.run(generate(repository().string(), {}), kPassword);
  ASSERT_EQ(expected.status, 0) << expected.err;
  // Every listed object is asked for its components and its dependents: the records say how many.
  CliInstall records;
  ASSERT_EQ(records.run(generate(repository().string(), {"--format", "csv"}), kPassword).status, 0);
  int listed = -1;  // the heading line
  for (const auto& file : records.workbooks()) {
    // The records, not the uses beside them nor the run's record.
    if (file.extension() != ".csv" || file.string().find("_dependencies") != std::string::npos) continue;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) ++listed;
  }
  ASSERT_GT(listed, 50);
  struct Case {
    int connections;
    bool ancestors;
  };
  for (Case c : {Case{1, false}, Case{4, true}, Case{8, false}}) {
    SCOPED_TRACE(std::to_string(c.connections) + (c.ancestors ? " with ancestors" : ""));
    StubFaults faults;
    faults.search_ancestors = c.ancestors;
    StubServer stub(repository(), faults);
    CliInstall remote;
    CliResult got = remote.run(generate(stub.url(), {"--connections", std::to_string(c.connections)}), kPassword);
    ASSERT_EQ(got.status, 0) << got.err;
    ASSERT_EQ(remote.workbooks().size(), 1u);
    EXPECT_EQ(workbook_differences(local.workbooks()[0], remote.workbooks()[0], "General!E4"), "");
    EXPECT_EQ(stub.counts().logins, 1 + c.connections);
    EXPECT_EQ(stub.live_sessions(), 0);
    EXPECT_EQ(stub.counts().overlapping_searches, 0);
    EXPECT_EQ(stub.counts().dependency_searches, 2 * listed);
  }
}

TEST_F(RestDependencies, ARefusedOrTwiceTimedOutSearchFailsTheRunAndLogsEverySessionOut) {
  struct Case {
    const char* name;
    StubFaults faults;
    int status;
    const char* detail;
  };
  StubFaults refused, once, twice;
  refused.refuse_dependencies = true;
  once.time_out_dependencies = 1;
  twice.time_out_dependencies = 2;
  for (const Case& c : {Case{"refused", refused, 1, "ERR014: You do not have the privilege to search for dependencies"},
                        Case{"timed out once", once, 0, ""},
                        Case{"timed out twice", twice, 1, "timed out twice: ERR001: The search timed out"}}) {
    SCOPED_TRACE(c.name);
    StubServer stub(repository(), c.faults);
    CliInstall remote;
    CliResult r = remote.run(generate(stub.url(), {"--connections", "1"}), kPassword);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.detail), std::string::npos) << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.log.find("-Error in Dependencies-"), std::string::npos) << r.log;
      EXPECT_TRUE(remote.workbooks().empty());
    }
    EXPECT_EQ(stub.live_sessions(), 0);
  }
}

// Each session of the searches logs in as the run did: a directory user through the directory.
TEST_F(RestDependencies, TheSearchesSessionsLogInWithTheRunsLoginMode) {
  StubFaults faults;
  faults.directory_users = {"admin"};
  StubServer stub(repository(), faults);
  CliInstall remote;
  CliResult r = remote.run(generate(stub.url(), {"--connections", "2", "--login-mode", "ldap"}), kPassword);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stub.counts().logins, 3);
  EXPECT_EQ(stub.live_sessions(), 0);
}

// The stub itself: a session's second search ends the first, whose pages are then refused.
TEST_F(RestDependencies, TheStubRefusesASearchThatAnotherOfItsSessionReplaced) {
  StubServer stub(repository());
  SourceOptions options;
  rest::RestSession session(stub.url(), options, rest::RestTuning{});
  session.login("admin", kPassword);
  const std::string project = "P1";
  auto post = [&](const char* id) {
    return session.post(session.main_client(),
                        "/api/metadataSearches/results?domain=2&usedByObject=" + std::string(id) + "%3B3&usedByRecursive=false",
                        project).body["id"].get<std::string>();
  };
  std::string first = post("E70A3BC7130B836A4F874ABE8A7C4E7F");
  std::string second = post("4FAA130FD22E12F9E6A46E7A6FB525A3");
  auto page = [&](const std::string& id) {
    return session.get(session.main_client(), "/api/metadataSearches/results?searchId=" + id + "&offset=0&limit=10",
                       project);
  };
  EXPECT_EQ(page(second).body.size(), 2u);
  EXPECT_THROW(page(first), MetadataError);
  EXPECT_EQ(stub.counts().overlapping_searches, 1);
}

}  // namespace
}  // namespace vorpane::test
