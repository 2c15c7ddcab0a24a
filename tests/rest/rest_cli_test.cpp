// vorpane-cli against the loopback stub and against the same repository file: the workbooks
// must agree on every cell but the server's name; faults end in the same workbook or in the
// right log line with no workbook.
#include <gtest/gtest.h>

#include "rest/cli_runner.h"
#include "rest/schema_tree.h"
#include "rest/stub_server.h"
#include "rest/test_certificates.h"

namespace vorpane::test {
namespace {

// expect_no_secrets looks for this text as a plain substring, so it must not be a word that any
// ordinary output or log message contains.
constexpr const char* kPassword = "secret";
// The malformed_date case spells this id out again in its expected message, so the two change
// together.
constexpr const char* kRevenueByRegion = "E70A3BC7130B836A4F874ABE8A7C4E7F";  // in Reports, level 1

// Each suite built on this fixture, the two parameterised ones included, makes its own repository
// file in SetUpTestSuite and drops it in TearDownTestSuite. Within a suite the tests share that
// file; each test makes its own stub and installs.
class RestCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    make_repository(repository(), {schema_tree_sql()});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, because it dereferences dir_. The
  // case lists below cannot use it, since their values are built before a suite is set up.
  static std::filesystem::path repository() { return dir_->path() / "small.sqlite"; }

  // The server may be a stub's URL or the path of the repository file, which is how one argument
  // list drives both sides of a comparison. Extra options go last, so the project name stays at
  // index 6, where UnknownProjectFailsTheConnection replaces it.
  static std::vector<std::string> generate(const std::string& server,
                                           std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"generate", "--server",  server,        "--user",
                                     "admin",    "--project", "Zeta Project"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Puts one marker in place of an install's own directory so that the output of two installs can
  // be compared. The search starts again from the beginning after each replacement, so dir must
  // not be empty or occur inside the marker, or the loop would not end.
  static std::string without(std::string text, const std::string& dir) {
    for (std::size_t at; (at = text.find(dir)) != std::string::npos;)
      text.replace(at, dir.size(), "<install>");
    return text;
  }

  // Call it after the run: it takes the stub's tokens as they are at that moment and looks for
  // each of them, and for the password, in standard output, standard error and the log.
  static void expect_no_secrets(const CliResult& r, const StubServer& stub) {
    for (const std::string* text : {&r.out, &r.err, &r.log}) {
      EXPECT_EQ(text->find(kPassword), std::string::npos) << *text;
      for (const std::string& token : stub.tokens())
        EXPECT_EQ(text->find(token), std::string::npos) << *text;
    }
  }

  static TempDir* dir_;
};
TempDir* RestCli::dir_ = nullptr;

// The case list fills these fields by position, so a new field belongs at the end with a default,
// or every case has to change.
struct SameCase {
  const char* name;
  StubFaults faults;
  std::vector<std::string> args;
  // Logins the stub must have counted by the end of the run; it is 2 only where the session
  // expires midway and a second login is needed.
  int logins = 1;
  bool each_page_once = true;  // false where a refused answer is asked again
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SameCase. A failure then shows the case's name instead of the raw bytes of the struct.
void PrintTo(const SameCase& c, std::ostream* os) { *os << c.name; }

class SameWorkbook : public RestCli, public ::testing::WithParamInterface<SameCase> {};

// Runs the same command twice, first on the repository file for the reference and then on a stub
// serving that file with the case's faults. Output, workbook and log messages must agree, so a
// fault the program recovers from may leave no trace in any of them.
TEST_P(SameWorkbook, MatchesTheRepositoryCellByCell) {
  const SameCase& c = GetParam();
  // Separate installs keep the workbooks and logs of the two runs apart.
  CliInstall local, remote;
  CliResult expected = local.run(generate(repository().string(), c.args), kPassword);
  ASSERT_EQ(expected.status, 0) << expected.err;
  StubServer stub(repository(), c.faults);
  CliResult got = remote.run(generate(stub.url(), c.args), kPassword);
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(without(got.out, remote.dir().string()), without(expected.out, local.dir().string()))
      << "the status lines differ";
  // An ASSERT, because the comparison below takes element 0.
  ASSERT_EQ(remote.workbooks().size(), 1u);
  // General!E4 is left out of the comparison because one run was given a URL and the other a file
  // path.
  EXPECT_EQ(workbook_differences(local.workbooks()[0], remote.workbooks()[0], "General!E4"), "");
  // The same log lines, after their dates.
  auto messages = [](const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    // Keeps a line from its first hyphen on, so the date in front must hold no hyphen itself. A
    // line with no hyphen at all makes substr throw, which fails the test.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find('-')));
    return lines;
  };
  EXPECT_EQ(messages(got.log), messages(expected.log));
  EXPECT_EQ(stub.counts().logins, c.logins);
  // A page fetched twice could still end in an equal workbook, so the comparison above would not
  // show it; only the stub's count does.
  if (c.each_page_once) {
    EXPECT_EQ(stub.counts().repeated_folder_gets, 0);
  }
  expect_no_secrets(got, stub);
}

// Starts from the default faults and lets the caller change a few fields, so a case can be written
// as a single expression inside the list.
StubFaults with(std::function<void(StubFaults&)> set) {
  StubFaults f;
  set(f);
  return f;
}

// The stub sends no "ancestors" in search results unless asked, so the schema lists read the
// "Schema Objects" tree first: the expiry and the refused answers below fall into that reading.
INSTANTIATE_TEST_SUITE_P(
    Stub, SameWorkbook,
    ::testing::Values(
        SameCase{"plain", {}, {}},
        SameCase{"pages_of_two", with([](StubFaults& f) { f.page_cap = 2; }), {}},
        SameCase{"no_total_header", with([](StubFaults& f) { f.no_total = true; }), {}},
        SameCase{
            "search_with_ancestors", with([](StubFaults& f) { f.search_ancestors = true; }), {}},
        SameCase{"modified_in_a_range_across_offsets",
                 {},
                 {"--modified", "--from", "2024-03-01", "--to", "2024-03-05"}},
        SameCase{"created_on_one_day", {}, {"--created", "--on", "2024-03-02"}},
        SameCase{"one_connection", {}, {"--connections", "1"}},
        SameCase{"sixteen_connections",
                 with([](StubFaults& f) { f.page_cap = 1; }),
                 {"--connections", "16"}},
        SameCase{"session_expires_mid_walk",
                 with([](StubFaults& f) { f.expire_after = 12; }),
                 {},
                 2,
                 false},
        SameCase{"unavailable_then_answers",
                 with([](StubFaults& f) {
                   // The refusal must be overcome within the same session: this case still expects
                   // exactly one login.
                   f.overload_after = 4;
                   f.overload_count = 1;
                 }),
                 {},
                 1,
                 false},
        SameCase{"html_bad_gateway_then_answers",
                 with([](StubFaults& f) {
                   f.overload_after = 6;
                   // Two refusals have to be outlasted by asking again, whereas the 1000 in
                   // bad_gateway_persists must exhaust the attempts and fail the run.
                   f.overload_count = 2;
                   f.overload_status = 502;
                   f.overload_html = true;
                 }),
                 {},
                 1,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// Filled by position, like SameCase. The log and standard error are checked separately because
// they carry different texts for the same failure.
struct FailCase {
  const char* name;
  StubFaults faults;
  // Searched for as a substring. An entry ending in \r\n also fixes where the line ends, while a
  // bare "-Error in" accepts a failure in whichever step the fault happens to hit.
  const char* log_message;  // the log line after its date
  const char* detail;       // part of what standard error says
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class FailedRun : public RestCli, public ::testing::WithParamInterface<FailCase> {};

// Here the fault cannot be overcome: the run must exit with 1, name the failure in both the log
// and standard error, and leave no workbook behind, not even a partial one.
TEST_P(FailedRun, LogsTheFailureAndLeavesNoWorkbook) {
  const FailCase& c = GetParam();
  StubServer stub(repository(), c.faults);
  CliInstall remote;
  CliResult r = remote.run(generate(stub.url()), kPassword);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.log.find(std::string(c.log_message)), std::string::npos) << r.log;
  EXPECT_NE(r.err.find(c.detail), std::string::npos) << r.err;
  EXPECT_TRUE(remote.workbooks().empty());
  expect_no_secrets(r, stub);
}

INSTANTIATE_TEST_SUITE_P(
    Stub, FailedRun,
    ::testing::Values(FailCase{"page_repeats", with([](StubFaults& f) {
                                 // With the offset ignored and pages of two, asking for offset 2
                                 // brings objects 0 and 1 again. The run has to notice the
                                 // repeated object and stop, since paging on would never reach the
                                 // end of the folder.
                                 f.ignore_offset = true;
                                 f.page_cap = 2;
                               }),
                               "-Error in Find Obj No.-", "twice in folder"},
                      FailCase{"malformed_date",
                               with([](StubFaults& f) { f.bad_date_id = kRevenueByRegion; }),
                               "-Error in A_Validate -\r\n",
                               "modification date \"11/06/2024 18:38\" of object "
                               "E70A3BC7130B836A4F874ABE8A7C4E7F is not an ISO "
                               "8601 date with a time zone"},
                      FailCase{"session_expires_twice", with([](StubFaults& f) {
                                 f.expire_after = 3;
                                 // One expiry is cured by a new login, as session_expires_mid_walk
                                 // shows; a second one after that login must end the run.
                                 f.expire_count = 2;
                               }),
                               "-Error in Getting Tables List-\r\n",
                               "the server ended the session again after the new login"},
                      FailCase{"truncated_json", with([](StubFaults& f) { f.truncate_after = 3; }),
                               "-Error in", "is not valid JSON"},
                      FailCase{"bad_gateway_persists", with([](StubFaults& f) {
                                 f.overload_after = 3;
                                 f.overload_count = 1000;
                                 f.overload_status = 502;
                                 f.overload_html = true;
                               }),
                               "-Error in", "with HTTP 502"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused login exits with 3, unlike the 1 of a failed run, and standard error holds the message
// and a newline and nothing else. The third case has good credentials but a wrong path after the
// host, so the address is blamed and not the password.
TEST_F(RestCli, RefusedLoginsAreMessagesAndLogNothing) {
  StubServer stub(repository());
  struct Case {
    std::string server, user, password, message;
  } cases[] = {
      {stub.url(), "admin", "wrong", "Incorrect login/password"},
      {stub.url(), "nobody", "", "Incorrect login/password"},
      {stub.url() + "/elsewhere", "admin", kPassword, "LoginFailure-Incorrect server name."},
  };
  for (const Case& c : cases) {
    CliInstall remote;
    CliResult r = remote.run({"projects", "--server", c.server, "--user", c.user}, c.password);
    EXPECT_EQ(r.status, 3) << c.server << " " << c.user;
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(r.log, "");
  }
}

// A login in the server's address would be written wherever the server's name is (the
// workbook, the run's record, the log): bad usage, before anything is asked or written, and
// the message quotes no part of the address.
TEST_F(RestCli, AServerAddressWithALoginIsRefusedBeforeAnyRequest) {
  StubServer stub(repository());
  // What is left is the host and port, so that a login can be put between the scheme and the host.
  const std::string host = stub.url().substr(std::string("http://").size());
  // The three forms cover a scheme in capitals, an @ inside the password with a path after the
  // host, and a user without a password. All of them must be recognised as holding a login.
  for (const std::string& server :
       {"http://admin:Secret123@" + host, "HTTP://admin:Se@cret123@" + host + "/api",
        "http://admin@" + host}) {
    SCOPED_TRACE(server);
    const std::vector<std::vector<std::string>> commands = {
        {"projects", "--server", server, "--user", "admin"},
        generate(server),
        generate(server, {"--format", "csv", "--dependencies"}),
        {"generate", "--server", server, "--user", "admin", "--all-projects"},
    };
    for (const auto& command : commands) {
      CliInstall remote;
      CliResult r = remote.run(command, kPassword);
      EXPECT_EQ(r.status, 2) << r.err;
      // Comparing the whole text, which is the same for all three addresses, is what proves that
      // no part of the address is quoted. Only the command's name varies.
      EXPECT_EQ(r.err,
                "vorpane-cli " + command[0] +
                    ": --server holds a login (user@ or user:password@ before the host); give "
                    "the address without it, the user with --user and the password at the "
                    "prompt or with --password-file; see vorpane-cli --help\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.log, "");
      // Checks the whole output directory rather than the workbooks alone, so that a csv file or
      // any other leftover would be caught too.
      EXPECT_TRUE(std::filesystem::is_empty(remote.out_dir()));
    }
  }
  // Covers all twelve runs above, three addresses by four commands. It has to be read before the
  // login below, which does reach the stub.
  EXPECT_EQ(stub.counts().requests, 0);
  // Without the login, the same address logs in.
  CliInstall remote;
  CliResult r = remote.run({"projects", "--server", stub.url(), "--user", "admin"}, kPassword);
  EXPECT_EQ(r.status, 0) << r.err;
}

// Zeta before Alpha shows that the list is not sorted by name. The address also ends in /api/,
// which must be accepted, and the empty password must be sent as a real one and not treated as
// missing.
TEST_F(RestCli, ProjectsInTheServersOrderWithAnEmptyPassword) {
  StubServer stub(repository());
  CliInstall remote;
  CliResult r =
      remote.run({"projects", "--server", stub.url() + "/api/", "--user", "Administrator"}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Zeta Project\nAlpha Project\n");
  EXPECT_NE(r.log.find("-LoginSuccessfull-"), std::string::npos);
}

TEST_F(RestCli, ServerThatDoesNotAnswerIsALoginFailure) {
  int port = 0;
  {
    // This stub exists only to obtain a port number. It is destroyed at the end of the block, so
    // nothing listens there when the run starts. The port follows the last colon, as the first one
    // belongs to the scheme.
    StubServer gone(repository());
    port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
  }
  CliInstall remote;
  CliResult r = remote.run(generate("http://127.0.0.1:" + std::to_string(port)), kPassword);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.log.find("-LoginFailure-Couldn't connect to server"), std::string::npos) << r.log;
  EXPECT_TRUE(remote.workbooks().empty());
}

TEST_F(RestCli, SlowAnswerEndsTheRunAfterTheRequestTimeoutFromTheEnvironment) {
  StubFaults faults;
  faults.slow_after = 0;  // the first folder read
  // Well above the 1500 ms limit set below, so the run can only end by timing out, while the limit
  // still leaves time for the login that comes first.
  faults.slow_ms = 5000;
  StubServer stub(repository(), faults);
  CliInstall remote;
  CliResult r =
      remote.run(generate(stub.url()), kPassword, {{"VORPANE_REQUEST_TIMEOUT_MS", "1500"}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.log.find("-Error in Find Obj No.-Timeout was reached"), std::string::npos) << r.log;
  EXPECT_NE(r.err.find("Timeout was reached"), std::string::npos) << r.err;
  EXPECT_TRUE(remote.workbooks().empty());
}

TEST_F(RestCli, BadTimeoutsInTheEnvironmentAreUsageErrors) {
  StubServer stub(repository());
  for (const char* name : {"VORPANE_CONNECT_TIMEOUT_MS", "VORPANE_REQUEST_TIMEOUT_MS"}) {
    // An empty value counts as bad, not as unset. 86400001 is one past the largest accepted value,
    // 86400000 ms or 24 hours, and the twenty nines exceed 64 bits, so the parser must detect
    // overflow and not wrap round to a small number.
    for (const char* value :
         {"", "0", "-5", "1.5", "300ms", " 300", "86400001", "99999999999999999999"}) {
      CliInstall remote;
      CliResult r = remote.run(generate(stub.url()), kPassword, {{name, value}});
      EXPECT_EQ(r.status, 2) << name << "=" << value;
      EXPECT_NE(r.err.find(std::string(name) + " takes a whole number of milliseconds"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.log, "");
      EXPECT_TRUE(remote.workbooks().empty());
    }
  }
  EXPECT_EQ(stub.counts().logins, 0) << "a usage error is found before the login";
  CliInstall remote;
  // The upper limit itself is accepted, and both variables can be set in one run.
  CliResult r = remote.run(
      generate(stub.url()), kPassword,
      {{"VORPANE_CONNECT_TIMEOUT_MS", "86400000"}, {"VORPANE_REQUEST_TIMEOUT_MS", "1000"}});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RestCli, HttpsTrustsOnlyTheGivenAuthorityForTheServersAddress) {
  TempDir certs;
  TestCertificates ours = make_test_certificates(certs.path(), "ours");
  TestCertificates other = make_test_certificates(certs.path(), "other");
  StubServer stub(repository(), {}, StubTls{ours.server, ours.server_key});
  std::string by_name = stub.url();
  by_name.replace(by_name.find("127.0.0.1"), 9, "localhost");
  struct Case {
    const char* name;
    std::string server;
    // Empty means that the run gets no --ca-file option at all.
    std::filesystem::path ca_file;
    const char* detail;
  } refused[] = {
      {"no authority given",
       stub.url(),
       {},
       "SSL certificate problem: unable to get local issuer certificate"},
      {"another authority", stub.url(), other.ca,
       "SSL certificate problem: unable to get local issuer certificate"},
      {"a name the certificate does not hold", by_name, ours.ca,
       "no alternative certificate subject name matches target host name 'localhost'"},
  };
  for (const Case& c : refused) {
    std::vector<std::string> extra;
    if (!c.ca_file.empty()) extra = {"--ca-file", c.ca_file.string()};
    CliInstall remote;
    CliResult r = remote.run(generate(c.server, extra), kPassword);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.log.find(std::string("-LoginFailure-")), std::string::npos)
        << c.name << ": " << r.log;
    EXPECT_NE(r.log.find(c.detail), std::string::npos) << c.name << ": " << r.log;
    EXPECT_NE(r.err.find(c.detail), std::string::npos) << c.name << ": " << r.err;
    EXPECT_TRUE(remote.workbooks().empty()) << c.name;
  }
  // The refusal comes during the TLS handshake, before any HTTP request, so the login is never
  // sent. The count is read before the successful run below adds to it.
  EXPECT_EQ(stub.counts().requests, 0) << "no request goes to a server that is not trusted";

  // The reference comes from a stub over plain HTTP, so the transport and the address are the only
  // differences between the two runs.
  StubServer plain(repository());
  CliInstall over_http, over_https;
  CliResult expected = over_http.run(generate(plain.url()), kPassword);
  ASSERT_EQ(expected.status, 0) << expected.err;
  CliResult got = over_https.run(generate(stub.url(), {"--ca-file", ours.ca.string()}), kPassword);
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(without(got.out, over_https.dir().string()),
            without(expected.out, over_http.dir().string()));
  ASSERT_EQ(over_https.workbooks().size(), 1u);
  EXPECT_EQ(workbook_differences(over_http.workbooks()[0], over_https.workbooks()[0], "General!E4"),
            "");
  expect_no_secrets(got, stub);
}

TEST_F(RestCli, UnknownProjectFailsTheConnection) {
  StubServer stub(repository());
  CliInstall remote;
  std::vector<std::string> args = generate(stub.url());
  // Index 6 is the project name in the list from generate. The new name differs from the real one
  // only in its capital letter, so names must be matched with regard to case.
  args[6] = "zeta project";
  CliResult r = remote.run(args, kPassword);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.log.find("-MSTRConnectionFailure-no project named \"zeta project\" on this server"),
            std::string::npos)
      << r.log;
}

TEST_F(RestCli, EveryProjectOnOneSessionAndAnOfflineOneToldApart) {
  CliInstall local;
  // Ends with --server on purpose: each run appends its own address to a copy as that option's
  // value.
  std::vector<std::string> all = {"generate", "--all-projects", "--user", "admin", "--server"};
  CliResult expected = local.run([&] {
    auto a = all;
    a.push_back(repository().string());
    return a;
  }(), kPassword);
  ASSERT_EQ(expected.status, 0) << expected.err;
  // In sorted order, to match the sorted list of saved folders below. With Zeta offline only Alpha
  // is saved, which is still index 0, so the same indexes serve both passes.
  const std::vector<std::string> folders = {"Alpha Project", "Zeta Project"};
  for (bool offline : {false, true}) {
    SCOPED_TRACE(offline ? "Zeta Project offline" : "every project online");
    StubFaults faults;
    if (offline) faults.offline_project = "Zeta Project";
    StubServer stub(repository(), faults);
    CliInstall remote;
    auto args = all;
    args.push_back(stub.url());
    CliResult got = remote.run(args, kPassword);
    // Two projects must share one session, so a login for each would make this 2.
    EXPECT_EQ(stub.counts().logins, 1);
    EXPECT_EQ(stub.counts().stray_project_headers, 0);
    std::vector<std::filesystem::path> saved = remote.workbooks();
    std::sort(saved.begin(), saved.end());
    // With --all-projects each entry is a folder named after its project, not a workbook. The
    // ASSERT also keeps the index into folders within range.
    ASSERT_EQ(saved.size(), offline ? 1u : 2u) << got.err;
    for (std::size_t i = 0; i < saved.size(); ++i) {
      EXPECT_EQ(saved[i].filename(), folders[i]);
      // Takes the first entry the folder yields, so this relies on a project's folder holding its
      // workbook and nothing else.
      std::filesystem::path mine = *std::filesystem::directory_iterator(saved[i]);
      std::filesystem::path theirs = *std::filesystem::directory_iterator(local.out_dir() / folders[i]);
      EXPECT_EQ(workbook_differences(theirs, mine, "General!E4"), "");
    }
    // One failed project makes the whole run exit with 1, yet the other project's workbook is kept
    // and has already been compared above.
    if (offline) {
      EXPECT_EQ(got.status, 1);
      EXPECT_NE(got.err.find("project \"Zeta Project\": -MSTRConnectionFailure-ERR001: The project is not loaded"),
                std::string::npos)
          << got.err;
      EXPECT_NE(got.out.find("2 projects: 1 saved, 1 failed\n"), std::string::npos) << got.out;
    } else {
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_NE(got.out.find("2 projects: 2 saved, 0 failed\n"), std::string::npos) << got.out;
    }
    expect_no_secrets(got, stub);
  }
}

}  // namespace
}  // namespace vorpane::test
