// vorpane-cli as administrators run it against company servers: logins through the company
// directory, passwords from files and systemd credentials, and proxies in the way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "rest/cli_runner.h"
#include "rest/connect_proxy.h"
#include "rest/hostile_server.h"
#include "rest/schema_tree.h"
#include "rest/stub_server.h"
#include "rest/test_certificates.h"

namespace vorpane::test {
namespace {

constexpr const char* kPassword = "secret";
// A user of the small project who is, on the stub, a user of the company directory.
constexpr const char* kDirectoryUser = "jörg";

StubFaults directory_of(std::vector<std::string> users, int expire_after = -1) {
  StubFaults f;
  f.directory_users = std::move(users);
  f.expire_after = expire_after;
  return f;
}

// The proxy variables libcurl reads, set (or unset) while the object lives.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::map<std::string, std::string>& set) {
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "HTTPS_PROXY", "NO_PROXY",
                             "ALL_PROXY", "all_proxy"}) {
      if (const char* old = std::getenv(name)) saved_[name] = old;
      else saved_[name] = std::nullopt;
      unsetenv(name);
    }
    for (const auto& [name, value] : set) setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class DeployedCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    make_repository(repository(), {schema_tree_sql()});
    local_ = new CliInstall;
    CliResult r = local_->run(generate(repository().string()), kPassword);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete local_;
    local_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path repository() { return dir_->path() / "small.sqlite"; }

  static std::vector<std::string> generate(const std::string& server,
                                           std::vector<std::string> extra = {},
                                           const std::string& user = "admin") {
    std::vector<std::string> args = {"generate", "--server",  server,        "--user",
                                     user,       "--project", "Zeta Project"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  static std::vector<std::string> projects(const std::string& server, const std::string& user,
                                           std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"projects", "--server", server, "--user", user};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  static void expect_same_workbook(const CliInstall& remote) {
    ASSERT_EQ(remote.workbooks().size(), 1u);
    // The repository's own workbook: a run through any server must give the same.
    EXPECT_EQ(workbook_differences(local_->workbooks().at(0), remote.workbooks()[0], "General!E4"),
              "");
  }

  static void write_file(const std::filesystem::path& file, const std::string& text,
                         mode_t mode) {
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
  }

  static TempDir* dir_;
  static CliInstall* local_;
};
TempDir* DeployedCli::dir_ = nullptr;
CliInstall* DeployedCli::local_ = nullptr;

TEST_F(DeployedCli, EachUserLogsInOnlyWithTheModeOfItsDirectory) {
  StubServer stub(repository(), directory_of({kDirectoryUser}));
  struct Case {
    const char* user;
    std::vector<std::string> mode;
    const char* password;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {"admin", {}, kPassword, 0, "Zeta Project\nAlpha Project\n", ""},
      {"admin", {"--login-mode", "standard"}, kPassword, 0, "Zeta Project\nAlpha Project\n", ""},
      {"admin", {"--login-mode", "ldap"}, kPassword, 3, "", "Incorrect login/password\n"},
      {kDirectoryUser, {"--login-mode=ldap"}, kPassword, 0, "Zeta Project\nAlpha Project\n", ""},
      {kDirectoryUser, {}, kPassword, 3, "", "Incorrect login/password\n"},
      {kDirectoryUser, {"--login-mode", "ldap"}, "wrong", 3, "", "Incorrect login/password\n"},
  };
  int ldap = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + (c.mode.empty() ? "" : " " + c.mode.back()));
    CliInstall remote;
    CliResult r = remote.run(projects(stub.url(), c.user, c.mode), c.password);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // The log's lines are the same whatever the mode: the login's, or none for a refusal.
    EXPECT_EQ(r.log.find("-LoginSuccessfull-") != std::string::npos, c.status == 0) << r.log;
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), '\n'), c.status == 0 ? 1 : 0) << r.log;
    if (!c.mode.empty() && c.mode.back().find("ldap") != std::string::npos) ++ldap;
  }
  EXPECT_EQ(stub.counts().ldap_logins, ldap);
}

TEST_F(DeployedCli, ADirectoryUsersRunMatchesTheRepositoryAndLogsInAgainThroughTheDirectory) {
  // The session dies mid-walk: the one new login must ask the directory again.
  StubServer stub(repository(), directory_of({kDirectoryUser}, 12));
  CliInstall remote;
  CliResult r =
      remote.run(generate(stub.url(), {"--login-mode", "ldap"}, kDirectoryUser), kPassword);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stub.counts().logins, 2);
  EXPECT_EQ(stub.counts().ldap_logins, 2);
  expect_same_workbook(remote);
}

TEST_F(DeployedCli, ARepositoryFileRefusesAnLdapLoginAndSaysWhy) {
  CliInstall local;
  CliResult r = local.run(generate(repository().string(), {"--login-mode", "ldap"}), kPassword);
  EXPECT_EQ(r.status, 1);
  const std::string line = "-LoginFailure-a repository file offers standard logins only, not LDAP";
  EXPECT_NE(r.log.find(line + "\r\n"), std::string::npos) << r.log;
  EXPECT_EQ(r.err, line + "\n");
  EXPECT_TRUE(local.workbooks().empty());

  for (const char* bad : {"LDAP", "", "16", "kerberos"}) {
    CliInstall other;
    CliResult u = other.run(projects(repository().string(), "admin", {"--login-mode", bad}), "");
    EXPECT_EQ(u.status, 2) << bad;
    EXPECT_NE(u.err.find("--login-mode takes standard or ldap"), std::string::npos) << u.err;
  }
}

TEST_F(DeployedCli, ThePasswordComesFromTheFirstSourceGiven) {
  StubServer stub(repository());
  struct Case {
    const char* name;
    std::optional<std::string> input;       // standard input, with --password-stdin
    std::optional<std::string> file;        // --password-file's content (mode 0600)
    std::optional<std::string> credential;  // $CREDENTIALS_DIRECTORY/vorpane-password
    std::optional<std::string> env;         // VORPANE_PASSWORD
    int status;
  } cases[] = {
      {"standard input before all", "secret\n", std::nullopt, "wrong", "wrong", 0},
      {"the file before the credential", std::nullopt, "secret\n", "wrong", "wrong", 0},
      {"the file even when wrong", std::nullopt, "wrong\n", "secret", "secret", 3},
      {"the credential before the variable", std::nullopt, std::nullopt, "secret", "wrong", 0},
      {"the credential even when wrong", std::nullopt, std::nullopt, "wrong\n", "secret", 3},
      {"the variable", std::nullopt, std::nullopt, std::nullopt, "secret", 0},
      {"none: the empty password", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 3},
      {"the first line only, its CR dropped", std::nullopt, "secret\r\nnext\n", std::nullopt,
       std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir secrets;
    std::vector<std::string> extra;
    std::map<std::string, std::string> env;
    if (c.input) extra.push_back("--password-stdin");
    if (c.file) {
      write_file(secrets.path() / "password", *c.file, 0600);
      extra.insert(extra.end(), {"--password-file", (secrets.path() / "password").string()});
    }
    // The service manager's directory is there in every case; its file only where given.
    std::filesystem::create_directory(secrets.path() / "credentials");
    env["CREDENTIALS_DIRECTORY"] = (secrets.path() / "credentials").string();
    if (c.credential)
      write_file(secrets.path() / "credentials" / "vorpane-password", *c.credential, 0400);
    if (c.env) env["VORPANE_PASSWORD"] = *c.env;
    CliInstall remote;
    CliResult r = remote.run_with(projects(stub.url(), "admin", extra), env, c.input.value_or(""));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
  }

  CliInstall remote;
  int before = stub.counts().requests;
  CliResult both = remote.run_with(
      projects(stub.url(), "admin", {"--password-stdin", "--password-file", "/dev/null"}), {},
      "secret\n");
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("give either --password-stdin or --password-file"), std::string::npos)
      << both.err;
  EXPECT_EQ(stub.counts().requests, before);
}

TEST_F(DeployedCli, APasswordFileOthersMayReadIsRefusedBeforeAnythingIsSent) {
  StubServer stub(repository());
  TempDir secrets;
  const std::string content = "hunter2-secret\n";
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::optional<mode_t> mode;  // empty: not made
    std::string message;         // what standard error says
    std::string fix = {};        // the chmod's word for the file, when not its name
  } cases[] = {
      {"group may read", secrets.path() / "group", 0640, ""},
      // The fix is a command to paste: a name a shell would split comes quoted.
      {"a name with a space and a quote", secrets.path() / "bi pass'word", 0640, "",
       "'" + secrets.path().string() + "/bi pass'\\''word'"},
      {"others may read", secrets.path() / "others", 0604, ""},
      {"group may write", secrets.path() / "write", 0620, ""},
      {"missing", secrets.path() / "missing", std::nullopt,
       "cannot read the password file \"" + (secrets.path() / "missing").string() +
           "\": No such file or directory"},
      {"a folder", secrets.path(), std::nullopt,
       "cannot read the password file \"" + secrets.path().string() + "\": Is a directory"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mode) {
      write_file(c.file, content, *c.mode);
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(*c.mode));
      c.message = "the password file \"" + c.file.string() +
                  "\" is open to its group or others (permissions " + octal +
                  "); make it private: chmod 600 " + (c.fix.empty() ? c.file.string() : c.fix);
    }
    for (const auto& command : {projects(stub.url(), "admin"), generate(stub.url())}) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--password-file", c.file.string()});
      CliInstall remote;
      CliResult r = remote.run_with(args, {{"VORPANE_PASSWORD", kPassword}}, "");
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.log, "");
      EXPECT_TRUE(remote.workbooks().empty());
    }
  }
  EXPECT_EQ(stub.counts().requests, 0) << "nothing reaches the server";

  // Made private, the same file logs in.
  write_file(secrets.path() / "group", "secret\n", 0600);
  CliInstall remote;
  CliResult r = remote.run_with(
      projects(stub.url(), "admin", {"--password-file", (secrets.path() / "group").string()}), {},
      "");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(DeployedCli, ARunThroughAnHttpProxyIsTheRepositorysRun) {
  StubServer stub(repository());
  // A forward proxy: requests name the whole URL; it passes them on in the server's form.
  HostileServer proxy(stub.url(), [&](const RawRequest& r, HostileServer& self) {
    RawRequest origin = r;
    if (r.target.rfind(stub.url() + "/", 0) != 0) return std::optional<std::string>(RawAnswer{400, {}, ""}.bytes());
    origin.target = r.target.substr(stub.url().size());
    return std::optional<std::string>(self.forward(origin).bytes());
  });
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool proxy_option;
    bool through_proxy;
  } cases[] = {
      {"--proxy", {}, true, true},
      {"http_proxy", {{"http_proxy", proxy.url()}}, false, true},
      {"no_proxy names the server", {{"http_proxy", proxy.url()}, {"no_proxy", "127.0.0.1"}},
       false, false},
      {"--proxy over no_proxy", {{"no_proxy", "127.0.0.1"}}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment env(c.env);
    std::size_t seen = proxy.requests().size();
    int answered = stub.counts().requests;
    CliInstall remote;
    CliResult r = remote.run(
        generate(stub.url(), c.proxy_option ? std::vector<std::string>{"--proxy", proxy.url()}
                                            : std::vector<std::string>{}),
        kPassword);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_same_workbook(remote);
    const std::vector<RawRequest> requests = proxy.requests();
    const std::size_t through = requests.size() - seen;
    EXPECT_EQ(through, c.through_proxy ? static_cast<std::size_t>(stub.counts().requests - answered)
                                       : 0u);
    for (std::size_t k = seen; k < requests.size(); ++k)
      EXPECT_EQ(requests[k].target.rfind(stub.url() + "/api/", 0), 0u) << requests[k].target;
  }
}

TEST_F(DeployedCli, HttpsThroughAProxyIsATunnelThatShowsTheProxyNoSecret) {
  TempDir certs;
  TestCertificates ours = make_test_certificates(certs.path(), "ours");
  StubServer stub(repository(), {}, StubTls{ours.server, ours.server_key});
  const std::string authority = stub.url().substr(std::string("https://").size());
  ConnectProxy proxy;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> extra;
  } cases[] = {
      {"--proxy", {}, {"--proxy", proxy.url()}},
      {"https_proxy", {{"https_proxy", proxy.url()}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment env(c.env);
    std::vector<std::string> extra = c.extra;
    extra.insert(extra.end(), {"--ca-file", ours.ca.string()});
    CliInstall remote;
    CliResult r = remote.run(generate(stub.url(), extra), kPassword);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_same_workbook(remote);
  }
  ASSERT_FALSE(proxy.request_lines().empty());
  for (const std::string& line : proxy.request_lines())
    EXPECT_EQ(line, "CONNECT " + authority + " HTTP/1.1");
  const std::string seen = proxy.seen();
  EXPECT_GT(seen.size(), 10000u) << "the runs went through the proxy";
  std::vector<std::string> secrets = stub.tokens();
  secrets.insert(secrets.end(), {kPassword, "X-MSTR", "/api/", "JSESSIONID", "Zeta Project"});
  for (const std::string& secret : secrets)
    EXPECT_EQ(seen.find(secret), std::string::npos) << secret << " went through the proxy in clear";

  // Through the proxy the server's certificate is still checked.
  int before = stub.counts().requests;
  CliInstall remote;
  CliResult r = remote.run(generate(stub.url(), {"--proxy", proxy.url()}), kPassword);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.log.find("SSL certificate problem: unable to get local issuer certificate"),
            std::string::npos)
      << r.log;
  EXPECT_EQ(stub.counts().requests, before);
}

TEST_F(DeployedCli, AProxysPasswordNeverShowsInAMessageOrTheLog) {
  // libcurl quotes a proxy it cannot use whole, its password too.
  StubServer stub(repository());
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> extra;
    const char* password;
  } cases[] = {
      {"--proxy, a scheme libcurl lacks", {}, {"--proxy", "htps://jdoe:Pr0xy-Pass@127.0.0.1:3128"},
       "Pr0xy-Pass"},
      {"--proxy without a scheme, a bad port", {}, {"--proxy", "jdoe:Pr0xy-Pass@127.0.0.1:99999"},
       "Pr0xy-Pass"},
      {"http_proxy, a scheme libcurl lacks", {{"http_proxy", "htps://jdoe:Pr0xy%40Pass@127.0.0.1:3128"}},
       {}, "Pr0xy%40Pass"},
      {"all_proxy, a bad port", {{"all_proxy", "http://jdoe:Pr0xy-Pass@127.0.0.1:99999"}}, {},
       "Pr0xy-Pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment env(c.env);
    for (const auto& command : {projects(stub.url(), "admin", c.extra), generate(stub.url(), c.extra)}) {
      CliInstall remote;
      CliResult r = remote.run(command, kPassword);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("proxy"), std::string::npos) << "the failure names the proxy: " << r.err;
      EXPECT_NE(r.log.find("<proxy password>"), std::string::npos) << r.log;
      EXPECT_EQ(r.err.find(c.password), std::string::npos) << r.err;
      EXPECT_EQ(r.log.find(c.password), std::string::npos) << r.log;
      EXPECT_EQ(r.err.find("Pr0xy@Pass"), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(stub.counts().requests, 0);
}

}  // namespace
}  // namespace vorpane::test
