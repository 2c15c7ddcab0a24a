// vorpane-cli and the REST backend against servers whose answers lie: secrets echoed in their
// texts, totals that disagree, objects listed twice or with folders that stop short of the root,
// answers for other objects or for requests nobody made. None may reach the log or a message,
// and none may give a workbook that differs from the server's content with exit status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "collect/schema_listing.h"
#include "common/run_failure.h"
#include "metadata/repository/repository.h"
#include "metadata/rest/http.h"
#include "metadata/rest/rest_source.h"
#include "rest/cli_runner.h"
#include "rest/hostile_rules.h"
#include "rest/schema_tree.h"
#include "rest/stub_server.h"
#include "rest/test_certificates.h"
#include "support/memory_source.h"

namespace vorpane::test {
namespace {

using nlohmann::json;

constexpr const char* kPassword = "secret";
constexpr const char* kReportsFolder = "536F07A342CA5864518A51F34D8B9198";   // in Public Objects
// Reports holds Sales and Sales holds Regional, so an entry of Sales that is also put into Reports
// turns up twice in one tree. The cases on objects listed twice are built on that.
constexpr const char* kSalesFolder = "5600976F2025790230C7D6C22930BA58";     // in Reports
constexpr const char* kUmsatzMaerz = "4FAA130FD22E12F9E6A46E7A6FB525A3";     // in Sales
constexpr const char* kRegionalFolder = "B418F92AF395A04A66350AD33FC8B85A";  // in Sales
constexpr const char* kMetric1 = "700522D246066D8E010FC330B49549BA";         // in Metrics
constexpr const char* kLuRegion = "5846E1217B73671DC57D9324B5519EC3";        // a table

// The order matters: run_through() replaces the element at index 2, the value of --server. Callers
// that go through the hostile server therefore pass "" for `server`, and `extra` must come after
// the fixed arguments.
std::vector<std::string> generate_args(const std::string& server,
                                       const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"generate", "--server",  server,        "--user",
                                   "admin",    "--project", "Zeta Project"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// One run of vorpane-cli through a hostile server in front of the stub.
struct HostileRun {
  CliInstall install;
  CliResult result;
  std::vector<RawRequest> asked;
  std::vector<std::string> secrets;  // the stub's tokens and cookies, and every cookie sent
  int extras = 0;
  int connections = 0;
};

// Puts a hostile server in front of a fresh stub, runs vorpane-cli against it and copies what both
// servers saw into the result, which outlives them. Without `kept` the hostile server is built
// with the rule alone.
std::unique_ptr<HostileRun> run_through(const std::filesystem::path& repository,
                                        const StubFaults& faults, Rule rule,
                                        const std::vector<std::string>& args,
                                        const std::string& password = kPassword,
                                        std::optional<HostileServer::KeptAlive> kept = {}) {
  auto run = std::make_unique<HostileRun>();
  StubServer stub(repository, faults);
  std::optional<HostileServer> hostile;
  if (kept) {
    hostile.emplace(stub.url(), std::move(rule), std::move(*kept));
  } else {
    hostile.emplace(stub.url(), std::move(rule));
  }
  std::vector<std::string> all = args;
  // Index 2 is the value after --server in generate_args(); the CLI must talk to the hostile
  // server, not to the stub behind it.
  all[2] = hostile->url();
  run->result = run->install.run(all, password);
  // The requests and counters belong to the hostile server, so they are copied before the reset
  // below destroys it. That reset comes while the stub, which it forwards to, still exists.
  run->asked = hostile->requests();
  run->extras = hostile->extras_sent();
  run->connections = hostile->connections();
  hostile.reset();
  run->secrets = stub.tokens();
  for (const RawRequest& r : run->asked) {
    std::string cookies = r.header("cookie");
    // Splits a Cookie header at its semicolons. With "A=12345678; LB=1" the first round finds ';'
    // at 10 and takes the value "12345678", then moves to 12 past the space; the second finds no
    // ';' and stops at the header's end. A part without '=' counts whole as a value, because npos
    // + 1 is 0.
    for (std::size_t at = 0; at < cookies.size();) {
      std::size_t end = std::min(cookies.find(';', at), cookies.size());
      std::string cookie = cookies.substr(at, end - at);
      std::string value = cookie.substr(cookie.find('=') + 1);
      // Shorter values, such as the 1 of LB=1, may turn up in any message by chance, so finding
      // one there would prove nothing.
      if (value.size() >= 8) run->secrets.push_back(value);
      at = end + 1;
      while (at < cookies.size() && cookies[at] == ' ') ++at;
    }
  }
  return run;
}

// The forms a password takes in the login's body.
std::vector<std::string> password_forms(const std::string& password) {
  // dump() gives a quoted JSON string; cutting the outer quotes leaves the escaped text as it
  // stands inside a body. A password a"b gives the forms a"b and a\"b, while one that needs no
  // escape gives the same text twice.
  std::string in_json = json(password).dump();
  return {password, in_json.substr(1, in_json.size() - 2)};
}

// Holds the two repository files that the tests read. Googletest calls the static set-up and
// tear-down once for each suite built on this fixture, one suite after another, so dir_ is made
// anew for Secrets, for Answers and for the plain tests.
class LyingServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    make_repository(small(), {});
    // 20 members in Reports: pages of 7 take three.
    std::string more_reports;
    // These 12 bring the Reports folder to its 20 members. The totals of 20 and 21 in the listing
    // cases depend on this count, so a change here must be carried over to them.
    for (int k = 0; k < 12; ++k)
      more_reports +=
          added_object(added_id(100 + k), kReportsFolder, 20 + k, 3, "Report " + std::to_string(k));
    make_repository(tree(), {schema_tree_sql(), more_reports});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path small() { return dir_->path() / "small.sqlite"; }
  static std::filesystem::path tree() { return dir_->path() / "tree.sqlite"; }

  //! "" when the run saved the workbook that a run on the repository itself saves.
  static std::string differences_from_the_repository(const std::filesystem::path& repository,
                                                     const HostileRun& run,
                                                     const std::vector<std::string>& extra) {
    // Returning the status and the error text, instead of asserting, lets the caller's EXPECT_EQ
    // against "" print the reason for a mismatch.
    if (run.result.status != 0)
      return "exit status " + std::to_string(run.result.status) + ": " + run.result.err;
    // The expected workbook comes from a second run with the same extra arguments, made in an
    // installation of its own and reading the repository file directly, so no server has a part in
    // it.
    CliInstall local;
    CliResult expected = local.run(generate_args(repository.string(), extra), kPassword);
    if (expected.status != 0) return "the repository's run failed: " + expected.err;
    if (run.install.workbooks().size() != 1) return "no workbook";
    return workbook_differences(local.workbooks()[0], run.install.workbooks()[0], "General!E4");
  }

  static TempDir* dir_;
};
TempDir* LyingServer::dir_ = nullptr;

// ---- Secrets ----

struct SecretCase {
  const char* name;
  std::string password;
  StubFaults faults;
  // A factory instead of a ready rule: counters made inside it start at zero for the run. A rule
  // that sets cookies records their values in the shared vector, from which the test learns what
  // must stay hidden.
  std::function<Rule(std::shared_ptr<std::vector<std::string>> set_cookies)> rule;
  std::string err_part;  // what standard error shows
};

// Googletest finds this overload when it prints a parameter; without it a failure would show the
// struct as raw bytes.
void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

// A login refused with its own body quoted, as a server's input validation does.
Rule login_refused_quoting_the_body(int refuse_from) {
  // The rule is held in a std::function, which may be copied; the shared pointer makes all copies
  // count the same logins.
  auto logins = std::make_shared<std::atomic<int>>(0);
  return [=](const RawRequest& r, HostileServer&) -> std::optional<std::string> {
    // The increment stands last, so short-circuiting leaves requests other than logins uncounted.
    // With refuse_from 1 the first login is refused already; with 2 the first counts 1 and goes on
    // to the stub, and the second is refused.
    if (r.method != "POST" || r.path() != "/api/auth/login" || ++*logins < refuse_from)
      return std::nullopt;
    // The body is JSON inside a JSON string, so dump() escapes it once more. After the client
    // parses the answer, the message holds the body just as it was sent, with the password in its
    // escaped form.
    return answer(400, json{{"code", "ERR006"}, {"message", "Invalid input: " + r.body}}.dump())
        .bytes();
  };
}

// A login refused with the password named in its message, as it came.
Rule login_refused_naming_the_password() {
  return [](const RawRequest& r, HostileServer&) -> std::optional<std::string> {
    if (r.method != "POST" || r.path() != "/api/auth/login") return std::nullopt;
    // Parsing the body undoes its escapes, so the message names the password in its plain form.
    // This covers the other of the two password_forms(): for "Secret123 with its leading quote,
    // the message repeats that quote without a backslash.
    std::string password = json::parse(r.body).at("password").get<std::string>();
    return answer(400, json{{"code", "ERR006"},
                            {"message", "password " + password + " is not accepted"}}
                           .dump())
        .bytes();
  };
}

// The count starts after the login: with 1 the request for the root folder is still answered, and
// the one after it finds the session gone and forces a new login.
StubFaults expiring_after(int requests) {
  StubFaults f;
  f.expire_after = requests;
  return f;
}

// LyingServer is a plain fixture, so the parameter has to come in through WithParamInterface.
class Secrets : public LyingServer, public ::testing::WithParamInterface<SecretCase> {};

// Each case makes the run fail with a server text that echoes something. Finding err_part in
// standard error shows that the message did get through; otherwise the search for secrets could
// pass merely because nothing was printed.
TEST_P(Secrets, NeverShownWhateverTheServerEchoes) {
  const SecretCase& c = GetParam();
  auto set_cookies = std::make_shared<std::vector<std::string>>();
  auto run = run_through(small(), c.faults, c.rule(set_cookies),
                         generate_args("", {"--kinds", "reports"}), c.password);
  const CliResult& r = run->result;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
  // Gathers what the stub issued, the cookies the client sent, both forms of the password and the
  // cookies the rule set. The last group also covers a cookie that the client received but did not
  // send back.
  std::vector<std::string> secrets = run->secrets;
  for (const std::string& form : password_forms(c.password)) secrets.push_back(form);
  secrets.insert(secrets.end(), set_cookies->begin(), set_cookies->end());
  for (const std::string& secret : secrets) {
    // Short tokens and cookies could match by chance, so they are skipped. The password under test
    // is still checked at any length: "a" is looked for with quotes around it, because the bare
    // letter occurs in ordinary words.
    if (secret.size() < 8 && secret != c.password) continue;
    for (const std::string* text : {&r.out, &r.err, &r.log}) {
      // A short password is hidden where it stands alone: look for it so.
      std::string shown = secret.size() < 8 ? "\"" + secret + "\"" : secret;
      EXPECT_EQ(text->find(shown), std::string::npos) << shown << " in " << *text;
    }
  }
}

// The expected texts keep everything around the password, such as the user name and the login
// mode, so hiding too much fails a case just as hiding too little does. Factories written as
// [](auto) set no cookie whose value the test must know.
INSTANTIATE_TEST_SUITE_P(
    LyingServer, Secrets,
    ::testing::Values(
        SecretCase{"password_quoted_by_a_refused_login",
                   kPassword,
                   {},
                   [](auto) { return login_refused_quoting_the_body(1); },
                   "-LoginFailure-ERR006: Invalid input: "
                   "{\"loginMode\":1,\"password\":\"<password>\",\"username\":\"admin\"}"},
        SecretCase{"password_of_one_letter_hidden_as_a_word_only",
                   "a",
                   {},
                   [](auto) { return login_refused_quoting_the_body(1); },
                   "-LoginFailure-ERR006: Invalid input: "
                   "{\"loginMode\":1,\"password\":\"<password>\",\"username\":\"admin\"}"},
        SecretCase{"password_between_quotes_named_as_it_is",
                   "\"Secret123",
                   {},
                   [](auto) { return login_refused_naming_the_password(); },
                   "-LoginFailure-ERR006: password <password> is not accepted"},
        SecretCase{"password_that_the_body_escapes",
                   "p\"w\\d \xC3\xA9t\xC3\xA9",
                   {},
                   [](auto) { return login_refused_quoting_the_body(1); },
                   "\"password\":\"<password>\",\"username\":\"admin\"}"},
        // The session dies after the root folder; the new login is refused so.
        SecretCase{"password_quoted_by_a_refused_renewal", kPassword, expiring_after(1),
                   [](auto) { return login_refused_quoting_the_body(2); },
                   "ERR006: Invalid input: {\"loginMode\":1,\"password\":\"<password>\""},
        SecretCase{"cookie_set_after_the_login",
                   kPassword,
                   {},
                   [](std::shared_ptr<std::vector<std::string>> set) -> Rule {
                     // Made in the factory and not in the rule, so the count lasts from one
                     // request to the next.
                     auto gets = std::make_shared<std::atomic<int>>(0);
                     return [=](const RawRequest& r,
                                HostileServer& server) -> std::optional<std::string> {
                       // rfind with position 0 tests for a prefix: it can match at the very start
                       // only.
                       if (r.target.rfind("/api/folders/", 0) != 0) return std::nullopt;
                       int n = ++*gets;
                       // The first folder request gets the stub's real answer with one more
                       // cookie. The next one gets an error that quotes the client's Cookie
                       // header, so a cookie that arrived well after the login comes back in a
                       // message.
                       if (n == 1) {
                         RawAnswer a = server.forward(r);
                         // 1 + 30 + 1 = 32 characters, well above the limit of 8 under which the
                         // test ignores a cookie's value.
                         std::string value = "R" + std::string(30, 'x') + "7";
                         set->push_back(value);
                         a.headers.emplace_back("Set-Cookie", "ROUTE=" + value + "; Path=/");
                         return a.bytes();
                       }
                       return api_error(500, "you sent " + r.header("cookie"));
                     };
                   },
                   "ERR001: you sent "},
        SecretCase{"short_cookie_leaves_the_message_whole",
                   kPassword,
                   {},
                   [](auto) -> Rule {
                     return [](const RawRequest& r,
                               HostileServer& server) -> std::optional<std::string> {
                       // The login succeeds and sets a cookie whose whole value is "1". If that
                       // value were hidden like a long one, the later message "error 1 of 10"
                       // would lose its digits, and err_part expects them whole.
                       if (r.path() == "/api/auth/login") {
                         RawAnswer a = server.forward(r);
                         a.headers.emplace_back("Set-Cookie", "LB=1; Path=/");
                         return a.bytes();
                       }
                       // Only the Reports folder fails, so the run gets past the login and the
                       // root folder before the message appears.
                       if (r.target.rfind(std::string("/api/folders/") + kReportsFolder, 0) == 0)
                         return api_error(500, "Folder Marketing: error 1 of 10");
                       return std::nullopt;
                     };
                   },
                   "ERR001: Folder Marketing: error 1 of 10"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Totals ----

struct ListingCase {
  const char* name;
  // Added to the hostile run and to the run on the repository alike, so both ask for the same
  // kinds.
  std::vector<std::string> args;
  Rule rule;
  std::string failure;            // "" when the run must give the repository's workbook
  bool as_the_repository = true;  // without a failure: the same workbook, else only saved
  bool search_ancestors = false;  // the stub's search results carry "ancestors"
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class Answers : public LyingServer, public ::testing::WithParamInterface<ListingCase> {};

// Pages of 7 members: the Reports folder (20 members) takes three.
TEST_P(Answers, GiveTheServersContentOrAClearFailure) {
  // A case ends in one of three ways: the same workbook as the repository's, a successful run
  // whose content is not compared, or exit status 1 with the expected text and no workbook.
  const ListingCase& c = GetParam();
  StubFaults faults;
  // With this cap the 20 members of Reports come as pages of 7, 7 and 6, which gives the rules a
  // first page and later pages to treat differently.
  faults.page_cap = 7;
  faults.search_ancestors = c.search_ancestors;
  auto run = run_through(tree(), faults, c.rule, generate_args("", c.args));
  if (c.failure.empty() && c.as_the_repository) {
    EXPECT_EQ(differences_from_the_repository(tree(), *run, c.args), "");
  } else if (c.failure.empty()) {
    EXPECT_EQ(run->result.status, 0) << run->result.err;
  } else {
    EXPECT_EQ(run->result.status, 1) << run->result.err;
    EXPECT_NE(run->result.err.find(c.failure), std::string::npos) << run->result.err;
    // A run that fails must not leave a partly filled workbook behind that could pass for a
    // result.
    EXPECT_TRUE(run->install.workbooks().empty());
  }
}

// The '&' ends the number, so offset=0& marks the first page while offset=7& and offset=14& count
// as later ones. A target without an offset counts as later too.
bool later_page(const RawRequest& r) { return r.target.find("offset=0&") == std::string::npos; }

// Hands `change` every answer to a GET whose target begins with the Reports folder's path; a rule
// meant for some of the pages has to tell them apart with later_page().
Rule changing_reports_pages(std::function<void(RawAnswer&, const RawRequest&)> change) {
  return changing("GET", std::string("/api/folders/") + kReportsFolder, change);
}

// The schema's search results, pages of at most 7 entries, changed by `change`.
Rule search_pages_of_7(std::function<void(RawAnswer&, json&)> change) {
  // The page is cut before `change` sees it, so page.size() is 7 at most there, and it is written
  // back afterwards. Changes to the entries must therefore go into `page`, as a change to a.body
  // would be overwritten; headers are changed through the answer.
  return changing(
      "GET", "/api/metadataSearches/results?searchId=", [change](RawAnswer& a, const RawRequest&) {
        json page = json::parse(a.body);
        // The 25 tables named in the cases below need at least four such pages, so the client has
        // to go on asking after the first.
        if (page.size() > 7) page.erase(page.begin() + 7, page.end());
        change(a, page);
        a.body = page.dump();
      });
}

// The words by which the failure texts name this listing; the expected messages are put together
// from it.
const std::string kReportsWhat = std::string("the contents of folder ") + kReportsFolder;
const std::string kPublicTable = added_id(32);  // the table in "Public Objects"
constexpr const char* kRootId = "D43364C684E34A5F9B2F9AD7108F7828";

// "ancestors" without their highest level, the project's root folder.
void without_the_root(json& object) {
  // Goes by the largest "level", not by position, so the order of the chain does not matter: of
  // the levels 1, 2 and 3 the entry with 3 goes. For an empty chain max_element returns end() and
  // nothing is erased.
  json& chain = object["ancestors"];
  auto top = std::max_element(chain.begin(), chain.end(), [](const json& a, const json& b) {
    return a["level"].get<int>() < b["level"].get<int>();
  });
  if (top != chain.end()) chain.erase(top);
}

// The stub's answer to `target` for the requests for `path...`.
Rule asked_for_instead(const std::string& path_prefix, const std::string& target) {
  // Sends the stub a copy of the request with only its target changed. The headers stay, so the
  // session still holds and the answer is well formed and genuine, but about another object.
  // Nothing but a comparison of the id or the type with those asked for can tell.
  return [=](const RawRequest& r, HostileServer& server) -> std::optional<std::string> {
    if (r.method != "GET" || r.target.rfind(path_prefix, 0) != 0) return std::nullopt;
    RawRequest other = r;
    other.target = target;
    return server.forward(other).bytes();
  };
}

INSTANTIATE_TEST_SUITE_P(
    LyingServer, Answers,
    ::testing::Values(
        ListingCase{"folder_total_on_the_first_page_only",
                    {"--kinds", "reports"},
                    changing_reports_pages([](RawAnswer& a, const RawRequest& r) {
                      // The first page keeps its total of 20 and the later ones carry none. A
                      // total left out contradicts nothing, so the workbook must still equal the
                      // repository's.
                      if (!later_page(r)) return;
                      auto& h = a.headers;
                      h.erase(std::remove_if(
                                  h.begin(), h.end(),
                                  [](const auto& p) { return p.first == "X-MSTR-Total-Count"; }),
                              h.end());
                    }),
                    ""},
        ListingCase{"folder_total_that_drops_after_the_first_page",
                    {"--kinds", "reports"},
                    changing_reports_pages([](RawAnswer& a, const RawRequest& r) {
                      // set_header changes the value in place of the 20 on every page after the
                      // first, so the contradiction lies between two pages.
                      if (later_page(r)) set_header(a, "X-MSTR-Total-Count", "7");
                    }),
                    "the server gives " + kReportsWhat + " a total of 20 entries, then 7"},
        ListingCase{"two_folder_totals_on_one_page",
                    {"--kinds", "reports"},
                    changing_reports_pages([](RawAnswer& a, const RawRequest&) {
                      // emplace_back adds a second header beside the stub's own, so 20 and 3 stand
                      // on the same page, the first one included.
                      a.headers.emplace_back("X-MSTR-Total-Count", "3");
                    }),
                    "two different totals: 20 and 3 entries"},
        ListingCase{"the_same_folder_total_twice_on_one_page",
                    {"--kinds", "reports"},
                    changing_reports_pages([](RawAnswer& a, const RawRequest&) {
                      // Two headers with the same value agree, so repetition alone must not fail
                      // the run.
                      a.headers.emplace_back("X-MSTR-Total-Count", "20");
                    }),
                    ""},
        ListingCase{"search_page_total_that_is_the_pages_size",
                    {"--kinds", "tables"},
                    search_pages_of_7([](RawAnswer& a, json& page) {
                      // The search itself announced 25 entries, so a full page that claims 7
                      // contradicts it at once, although 7 is its true size.
                      a.headers.emplace_back("X-MSTR-Total-Count", std::to_string(page.size()));
                    }),
                    "the server gives the tables list a total of 25 entries, then 7"},
        ListingCase{"search_page_total_that_agrees",
                    {"--kinds", "tables"},
                    search_pages_of_7([](RawAnswer& a, json&) {
                      a.headers.emplace_back("X-MSTR-Total-Count", "25");
                    }),
                    ""},
        // Objects listed twice
        ListingCase{"object_in_two_folders_of_one_tree",
                    {"--kinds", "reports"},
                    changing_reports_pages([](RawAnswer& a, const RawRequest& r) {
                      // Only the first page is changed, so the report is added once. It also lies
                      // in Sales, below Reports, and the failure must name both folders.
                      if (later_page(r)) return;
                      json page = json::parse(a.body);
                      page.push_back(member(kUmsatzMaerz, "Umsatz März", 3));
                      a.body = page.dump();
                    }),
                    std::string("the server lists object ") + kUmsatzMaerz +
                        " in two folders of one tree: \"Reports\" (" + kReportsFolder +
                        ") and \"Sales\" (" + kSalesFolder + ")"},
        ListingCase{"object_in_the_trees_of_two_kinds",
                    {"--kinds", "reports,metrics"},
                    changing_reports_pages([](RawAnswer& a, const RawRequest&) {
                      // The total is raised on every page, so that it agrees across pages and with
                      // the extra member: 7 + 7 + (6 + 1) = 21. Without this the case would fail
                      // over the count and not reach the metric.
                      set_header(a, "X-MSTR-Total-Count", "21");
                      json page = json::parse(a.body);
                      if (page.size() == 7) return;  // the last page holds 6
                      // A metric among the reports also belongs to the metrics' own tree. Two
                      // kinds have separate trees, so this is no contradiction; the workbook may
                      // differ from the repository's, hence the false below.
                      page.push_back(member(kMetric1, "Metric 1", 4));
                      a.body = page.dump();
                    }),
                    "",
                    false},
        ListingCase{"folder_under_two_parents",
                    {"--kinds", "reports"},
                    changing_reports_pages([](RawAnswer& a, const RawRequest& r) {
                      if (later_page(r)) return;
                      json page = json::parse(a.body);
                      // Regional already lies in Sales, so this entry gives one folder two paths,
                      // and the failure must show both.
                      page.push_back(member(kRegionalFolder, "Regional", 8));
                      a.body = page.dump();
                    }),
                    std::string("folder ") + kRegionalFolder +
                        " is listed in two folders, as \\Public Objects\\Reports\\Sales\\Regional"
                        " and as \\Public Objects\\Reports\\Regional"},
        // Folders above an object that stop below the root folder
        ListingCase{"search_ancestors_that_stop_below_the_root",
                    {"--kinds", "tables,attributes,facts"},
                    changing("GET", "/api/metadataSearches/results?searchId=",
                             [](RawAnswer& a, const RawRequest&) {
                               json page = json::parse(a.body);
                               // Every result loses its root folder, yet the workbook must match
                               // the repository's, so a chain that stops short in the search
                               // results may not end up as a shortened path.
                               for (json& m : page) without_the_root(m);
                               a.body = page.dump();
                             }),
                    "",
                    true,
                    true},
        ListingCase{"object_ancestors_that_stop_below_the_root",
                    {"--kinds", "tables"},
                    changing("GET", "/api/objects/" + kPublicTable,
                             [](RawAnswer& a, const RawRequest&) {
                               json j = json::parse(a.body);
                               // The table lies directly in Public Objects, so that folder is left
                               // at the top of its chain. Here the object's own information is cut
                               // short, and the run must fail instead of writing a path without
                               // its beginning.
                               without_the_root(j);
                               a.body = j.dump();
                             }),
                    "the folders above object " + kPublicTable +
                        " end at folder \"Public Objects\" (" + kPublicObjectsId +
                        ")"
                        ", not at the project's root folder"},
        // Information on another object
        ListingCase{"object_information_of_another_object",
                    {"--kinds", "tables"},
                    asked_for_instead("/api/objects/" + kPublicTable,
                                      std::string("/api/objects/") + kLuRegion + "?type=15"),
                    "the server answers the request for object " + kPublicTable +
                        " of type 15 with object " + kLuRegion + " of type 15"},
        ListingCase{"object_information_of_another_type",
                    {"--kinds", "tables"},
                    asked_for_instead("/api/objects/" + kPublicTable,
                                      std::string("/api/objects/") + kTablesFolder + "?type=8"),
                    "the server answers the request for object " + kPublicTable +
                        " of type 15 with object " + kTablesFolder + " of type 8"},
        ListingCase{"root_folder_that_is_another_folder",
                    {"--kinds", "reports"},
                    asked_for_instead(std::string("/api/objects/") + kRootId,
                                      std::string("/api/objects/") + kPublicObjectsId + "?type=8"),
                    std::string("the server answers the request for the project's root folder ") +
                        kRootId + " with object " + kPublicObjectsId}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A search made again ----

long long query_number(const std::string& target, const std::string& name) {
  // Finds name= as plain text and reads the digits after it; stoll stops at the next '&'. From
  // "offset=4&limit=2" the name "offset" gives 4 and "limit" gives 2. A missing name gives 0.
  std::size_t at = target.find(name + "=");
  return at == std::string::npos ? 0 : std::stoll(target.substr(at + name.size() + 1));
}

// The session dies after the first page of the tables' search; the search made again lists
// them otherwise. What was handed out is not again, and nothing that still exists is skipped.
TEST_F(LyingServer, SearchMadeAgainAfterANewLoginLeavesNoHole) {
  // Each case alters the list that the second search returns. Dropping the first entry moves the
  // others down by one, so going on from the old offset would skip a table; reversing the list
  // would make that offset repeat some and miss others.
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  } cases[] = {
      {"one entry fewer at its start", [](json& all) { all.erase(all.begin()); }},
      {"the same entries the other way round",
       [](json& all) { std::reverse(all.begin(), all.end()); }},
  };
  for (const Case& c : cases) {
    StubFaults faults;
    faults.expire_after = 3;  // the root folder, the search, its first page
    StubServer stub(small(), faults);
    // Held by the rule while it uses the three variables below, as requests may come in on more
    // than one connection.
    std::mutex m;
    int searches = 0;
    std::string second_id;
    json second_list;
    // Declared after the variables that its rule captures by reference, so it is destroyed before
    // them.
    HostileServer hostile(
        stub.url(), [&](const RawRequest& r, HostileServer& server) -> std::optional<std::string> {
          // One path serves both steps: POST starts a search and GET reads its pages. All other
          // requests go to the stub unchanged.
          if (r.path() != "/api/metadataSearches/results") return std::nullopt;
          std::lock_guard lock(m);
          if (r.method == "POST") {
            RawAnswer a = server.forward(r);
            // The first search passes as it is. The second, made after the new login, is the one
            // whose list is replaced.
            if (++searches != 2) return a.bytes();
            json search = json::parse(a.body);
            second_id = search["id"];
            // Copying the client's request keeps its headers, so the stub accepts this extra GET
            // under the new session. It fetches the list in one piece, from which the pages are
            // cut later.
            RawRequest all = r;
            all.method = "GET";
            all.target =
                "/api/metadataSearches/results?searchId=" + second_id + "&offset=0&limit=1000";
            second_list = json::parse(server.forward(all).body);
            c.change(second_list);
            // The announced total has to follow the changed list; otherwise the client would meet
            // a total that disagrees with the entries, which is not what this test is about.
            search["totalItems"] = second_list.size();
            a.body = search.dump();
            return a.bytes();
          }
          // The '&' makes the whole id match, not just its beginning. Pages of the first search,
          // and requests made before there is a second one, go to the stub.
          if (r.target.find("searchId=" + second_id + "&") == std::string::npos ||
              second_id.empty())
            return std::nullopt;
          long long offset = query_number(r.target, "offset"),
                    limit = query_number(r.target, "limit");
          json page = json::array();
          // Cuts the half-open range from offset to offset + limit out of the changed list: offset
          // 4 and limit 2 give the entries 4 and 5. An offset at or past the end gives an empty
          // page, not an error.
          for (long long k = offset;
               k < offset + limit && k < static_cast<long long>(second_list.size()); ++k)
            page.push_back(second_list[static_cast<std::size_t>(k)]);
          return answer(200, page.dump()).bytes();
        });
    rest::RestTuning tuning;
    // With two entries to a page the session ends after at most two tables have been handed out,
    // leaving the others to the second search.
    tuning.page_size = 2;
    auto remote = rest::make_source(hostile.url(), SourceOptions{}, tuning);
    auto local = make_repository_source(small());
    for (DataSource* s : {remote.get(), local.get()}) s->connect("admin", kPassword);
    auto rc = remote->open_project("Zeta Project");
    auto lc = local->open_project("Zeta Project");
    RecordingSink got, expected;
    std::string failure;
    // A failure is kept as text and compared with "", so its detail is shown beside the case's
    // name and the rows are still compared.
    try {
      list_schema(rc->objects(), SchemaList::tables, DateFilter::everything(), got);
    } catch (const RunFailure& f) {
      failure = f.detail();
    }
    EXPECT_EQ(failure, "") << c.name;
    list_schema(lc->objects(), SchemaList::tables, DateFilter::everything(), expected);
    std::vector<std::string> got_rows, expected_rows;
    // Name and path together identify a row. The sorted lists keep duplicates, so a table handed
    // out twice fails the comparison just as a skipped one does.
    for (const auto& row : got.rows) got_rows.push_back(row.name + " in " + row.path);
    for (const auto& row : expected.rows) expected_rows.push_back(row.name + " in " + row.path);
    // The entries after the new login come in the new search's order.
    std::sort(got_rows.begin(), got_rows.end());
    std::sort(expected_rows.begin(), expected_rows.end());
    EXPECT_EQ(got_rows, expected_rows) << c.name;
    // Two searches and two logins show that the session did end midway; without these checks the
    // rows could agree simply because the first search ran to its end.
    EXPECT_EQ(searches, 2) << c.name;
    EXPECT_EQ(stub.counts().logins, 2) << c.name;
  }
}

// ---- Answers nobody asked for on a kept connection ----

// GET /name answered ["/name"]; after the answer to /first, once the connection idles, `extra`.
TEST(KeptConnection, BytesNobodyAskedForAreNeverTheNextAnswer) {
  struct Case {
    const char* name;
    std::optional<std::string> extra;
    int connections;  // that the three requests take
  } cases[] = {
      {"a clean idle connection is used again", std::nullopt, 1},
      {"a whole answer nobody asked for", answer(200, "[\"/forged\"]").bytes(false), 2},
      {"a few stray bytes", std::string("HTTP/1.1 2"), 2},
  };
  for (const Case& c : cases) {
    // The rule answers every request itself, so nothing is forwarded to this address.
    HostileServer server(
        "http://127.0.0.1:9",
        [](const RawRequest& r, HostileServer&) -> std::optional<std::string> {
          // The answer repeats the target, so each body tells which request it belongs to. A
          // forged or late answer taken for the next one shows up as a wrong body.
          return answer(200, json::array({r.target}).dump()).bytes(false);
        },
        HostileServer::KeptAlive{[&](const RawRequest& r, const std::string&) {
                                   // Bytes follow the answer to /first alone, so a case spoils one
                                   // connection at most.
                                   return r.target == "/first" ? c.extra : std::nullopt;
                                 },
                                 std::chrono::milliseconds(20)});
    rest::HttpShare share;
    // One client makes all three requests; the test is about whether it uses its idle connection
    // again.
    rest::HttpClient client(share, rest::HttpSettings{});
    for (const std::string target : {"/first", "/second", "/third"}) {
      rest::HttpResponse r = client.perform("GET", server.url() + target, {}, "");
      EXPECT_EQ(r.body, json::array({target}).dump()) << c.name;
      if (target != "/first") continue;
      // The idle connection gets its bytes before the next request goes.
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Waits until the server reports the extra bytes as sent, for 10 seconds at most so that a
      // server that sends none cannot hang the test. The case without extra bytes skips this loop.
      while (c.extra && server.extras_sent() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Having been sent is not having arrived: the pause gives the bytes time to reach the
      // client's socket. It also lets the connection idle in the case without them.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // With stray bytes the first connection serves /first and a second one serves both /second and
    // /third, so 2 connections and 1 drop. Without them one connection serves all three and none
    // is dropped.
    EXPECT_EQ(server.connections(), c.connections) << c.name;
    EXPECT_EQ(client.dropped_connections(), c.connections - 1) << c.name;
  }
}

// Over https the connection carries TLS records of its own (the session tickets that follow the
// handshake): an idle connection is still used again.
TEST_F(LyingServer, KeptTlsConnectionIsUsedAgain) {
  TempDir certs;
  TestCertificates ours = make_test_certificates(certs.path(), "ours");
  StubServer stub(small(), {}, StubTls{ours.server, ours.server_key});
  rest::HttpShare share;
  rest::HttpSettings settings;
  // The test's own authority signed the server's certificate, so the client has to be told of it
  // for the handshake to succeed.
  settings.ca_file = ours.ca.string();
  rest::HttpClient client(share, settings);
  for (int k = 0; k < 3; ++k) {
    rest::HttpResponse r = client.perform("GET", stub.url() + "/api/sessions", {}, "");
    // No session is sent, so 401 is the right answer. Any complete answer would do, as only the
    // connection matters here.
    EXPECT_EQ(r.status, 401);
    // Gives the TLS records that follow the handshake time to arrive while the connection idles.
    // The next request then finds data waiting that is no stray answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Counting drops shows reuse directly: a client that took any waiting bytes for a stray answer
  // would give up the connection here.
  EXPECT_EQ(client.dropped_connections(), 0);
}

}  // namespace
}  // namespace vorpane::test
