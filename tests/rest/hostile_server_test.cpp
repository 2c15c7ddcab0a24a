// vorpane-cli and the REST backend against a hostile server: every answer a broken server or a
// man in the middle can give must end in a clear failure (or the right result), never in a crash,
// a hang, a request the server steered, a header it injected, or its text shown as it is.
#include "rest/hostile_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "metadata/rest/rest_source.h"
#include "rest/cli_runner.h"
#include "rest/hostile_rules.h"
#include "rest/stub_server.h"

namespace vorpane::test {
namespace {

using nlohmann::json;
using std::chrono::steady_clock;

constexpr const char* kPassword = "secret";
constexpr const char* kRootId = "D43364C684E34A5F9B2F9AD7108F7828";
// Its presence in a page's body is how the rules below recognise the Reports folder, whose own ID
// they do not know.
constexpr const char* kRevenueByRegion = "E70A3BC7130B836A4F874ABE8A7C4E7F";  // in Reports

std::string cookie_of(const RawRequest& r) {
  std::string c = r.header("cookie");
  // Takes what follows the first '=': "name=abc" gives "abc". Without any '=', npos + 1 wraps to 0
  // and the whole header is returned.
  return c.substr(c.find('=') + 1);
}

// A folder page of the Reports folder with one more member at its end, made when the page is
// asked for: the case table is built in every test process, and some members are megabytes.
Rule reports_folder_holding(std::function<json()> make_extra) {
  // The prefix matches the pages of all folders; those that do not hold the marker report go out
  // as the stub gave them.
  return changing("GET", "/api/folders/", [make_extra](RawAnswer& a, const RawRequest&) {
    if (a.body.find(kRevenueByRegion) == std::string::npos) return;
    json page = json::parse(a.body);
    page.push_back(make_extra());
    a.body = page.dump();
    // The total must grow with the page, or the listing would contradict itself and fail for
    // another reason than the one under test. Using the page's size assumes that the folder fits
    // on one page.
    set_header(a, "X-MSTR-Total-Count", std::to_string(page.size()));
  });
}

Rule reports_folder_holding(json extra) {
  // For small members that cost nothing to build beforehand; each matching page gets a copy.
  return reports_folder_holding([extra] { return extra; });
}

// Every request the tool may make, and no other: a server's text must never shape one.
bool one_of_the_tools_requests(const RawRequest& r) {
  // Compiled once per process, on first use. IDs may hold only letters and digits here, so a dot,
  // a slash or a '?' brought in through an ID makes the match fail.
  static const std::regex allowed(
      "POST /api/auth/(login|logout)|GET /api/projects|PUT /api/sessions|"
      "GET /api/objects/[0-9A-Za-z]+\\?type=[0-9]+|"
      "GET /api/folders/[0-9A-Za-z]+\\?offset=[0-9]+&limit=[0-9]+|"
      "POST /api/metadataSearches/results\\?type=1[235]&domain=2|"
      "GET /api/metadataSearches/results\\?searchId=[0-9A-Za-z]+&offset=[0-9]+&limit=[0-9]+");
  // regex_match() must cover the whole text, so anything added behind an allowed request is
  // refused too.
  return std::regex_match(r.method + " " + r.target, allowed);
}

// One row of the table: what the server does, how the tool is called, and what must come of it.
// The fields with defaults stand last, so that a row can leave them out; a row that needs a later
// one has to spell out those before it.
struct HostileCase {
  const char* name;
  const char* command;  // "projects" or "generate"
  Rule rule;
  int status;
  std::string err_part;  // in standard error, as shown
  // Further arguments for the command line; a "--user" among them replaces the default one.
  std::vector<std::string> extra = {};
  std::string password = kPassword;
  std::map<std::string, std::string> env = {};
  // Empty means that standard output is not compared, not that it must be empty.
  std::string out = "";  // standard output, when it matters
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// Builds the repository once for all the cases of a test process; each case then opens its own
// stub on that file.
class HostileAnswer : public ::testing::TestWithParam<HostileCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    make_repository(dir_->path() / "small.sqlite");
  }
  static void TearDownTestSuite() {
    // Deleted here rather than by a static destructor, so that the directory is removed while the
    // test program is still running normally.
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};
TempDir* HostileAnswer::dir_ = nullptr;

// Runs the tool once against the row's rule and compares the exit status and the message. The
// checks after these hold for every row, whatever its rule: a bound on time and on the length of
// messages, no control characters or session secrets in what is shown, no workbook after a
// failure, and no request outside the tool's own set.
TEST_P(HostileAnswer, EndsInAClearFailureWithNothingSteeredOrShownAsItIs) {
  const HostileCase& c = GetParam();
  StubServer stub(dir_->path() / "small.sqlite");
  // An optional, so that the server can be ended before the checks and not only at the end of the
  // test.
  std::optional<HostileServer> hostile;
  hostile.emplace(stub.url(), c.rule);
  std::vector<std::string> args = {c.command, "--server", hostile->url()};
  if (std::find(c.extra.begin(), c.extra.end(), "--user") == c.extra.end())
    args.insert(args.end(), {"--user", "admin"});
  if (std::string(c.command) == "generate") args.insert(args.end(), {"--project", "Zeta Project"});
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  CliInstall install;
  auto start = steady_clock::now();
  CliResult r = install.run(args, c.password, c.env);
  auto took = steady_clock::now() - start;
  // The requests are copied out first, because the reset below destroys the server and its record.
  // The reset also cuts short a rule that is still pausing.
  std::vector<RawRequest> asked = hostile->requests();
  hostile.reset();

  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
  if (!c.out.empty()) {
    EXPECT_EQ(r.out, c.out);
  }
  // Far below the 300 s for which the logout row withholds its answer, so waiting that answer out
  // would fail here.
  EXPECT_LT(took, std::chrono::seconds(40)) << "a hostile server held the run";
  EXPECT_LT(r.err.size(), 8000u) << "server text is cut";
  EXPECT_LT(r.log.size(), 8000u) << "server text is cut";
  // An escape character can start a terminal sequence, and a carriage return lets later text
  // overwrite the line already shown; both must have been turned into visible text.
  for (const std::string* text : {&r.out, &r.err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    EXPECT_EQ(text->find('\r'), std::string::npos) << *text;
  }
  // The secrets that the stub gave out in this run; unlike the check above, this one covers the
  // log as well.
  for (const std::string& secret : stub.tokens()) {
    for (const std::string* text : {&r.out, &r.err, &r.log})
      EXPECT_EQ(text->find(secret), std::string::npos) << *text;
  }
  // A run that fails must not leave a workbook behind that could pass for a complete one.
  if (r.status != 0) {
    EXPECT_TRUE(install.workbooks().empty());
  }
  for (const RawRequest& q : asked) {
    EXPECT_TRUE(one_of_the_tools_requests(q)) << q.method << " " << q.target;
    // X-Injected is the name that the token and the cookie rows try to smuggle into the tool's
    // later requests.
    EXPECT_EQ(q.head.find("X-Injected"), std::string::npos) << q.head;
  }
}

// deep(3) is "[[[]]]". It is written as text, so the test itself does not have to build or destroy
// a value nested that deep.
std::string deep(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The last argument turns a row's name into the name of its test, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileAnswer,
    ::testing::Values(
        // Crashes
        HostileCase{
            "deep_json_in_a_refused_login", "projects",
            answering("POST", "/api/auth/login",
                      [](const RawRequest&, HostileServer&) {
                        // The brackets are never closed: a parser that recurses for each '[' would
                        // go 200000 calls deep before it could find the error.
                        return answer(401, "{\"errors\":[" + std::string(200000, '[')).bytes();
                      }),
            3, "Incorrect server name."},
        HostileCase{"date_nested_a_million_deep", "generate",
                    changing("GET", "/api/folders/",
                             [](RawAnswer& a, const RawRequest&) {
                               // Reopens the list, adds a member and closes the list again, all as
                               // text. The date is nested a million levels deep, against the 64
                               // that the expected message names.
                               a.body.pop_back();  // "]"
                               a.body +=
                                   ",{\"id\":\"DEEP1\",\"name\":\"x\",\"type\":3,\"dateCreated\":" +
                                   deep(1000000) + "}]";
                             }),
                    1, "nests deeper than 64 levels"},
        HostileCase{"date_that_is_an_object", "generate", reports_folder_holding([] {
                      // The function is called on the spot, so the rule receives a finished value.
                      // The ID is well formed, which leaves the date as the only thing to complain
                      // about.
                      json m = member("BADDATE1", "x", 3);
                      m["dateModified"] = json{{"a", json::array({1, 2, 3})}};
                      return m;
                    }()),
                    1, "the modification date of object BADDATE1 is not text but an object"},
        HostileCase{"password_that_is_not_utf8",
                    "projects",
                    nullptr,
                    2,
                    "vorpane-cli projects: the password is not UTF-8 text",
                    {},
                    "se\xff-cret"},
        HostileCase{"user_that_is_not_utf8",
                    "projects",
                    nullptr,
                    2,
                    "--user is not UTF-8 text",
                    {"--user", "ad\xc3min"}},
        // Totals a server cannot mean
        HostileCase{"search_total_below_zero",
                    "generate",
                    changing("POST", "/api/metadataSearches/",
                             [](RawAnswer& a, const RawRequest&) {
                               json j = json::parse(a.body);
                               // A negative number is valid JSON, so only a check of the value
                               // itself can refuse it.
                               j["totalItems"] = -5;
                               a.body = j.dump();
                             }),
                    1,
                    "a total of -5 entries, which is not a count",
                    {"--kinds", "tables"}},
        HostileCase{"search_total_of_2_to_the_63",
                    "generate",
                    changing("POST", "/api/metadataSearches/",
                             [](RawAnswer& a, const RawRequest&) {
                               json j = json::parse(a.body);
                               // 2^63 is one more than a signed 64-bit integer holds. Read as
                               // signed it would turn negative, and the message would not show the
                               // number that the server sent.
                               j["totalItems"] = std::uint64_t{1} << 63;
                               a.body = j.dump();
                             }),
                    1,
                    "a total of 9223372036854775808 entries",
                    {"--kinds", "attributes"}},
        HostileCase{"search_total_of_2_to_the_64_less_1",
                    "generate",
                    changing("POST", "/api/metadataSearches/",
                             [](RawAnswer& a, const RawRequest&) {
                               json j = json::parse(a.body);
                               // All bits set, which is -1 when read as signed; as an unsigned
                               // count, adding even 1 to it wraps round to 0.
                               j["totalItems"] = ~std::uint64_t{0};
                               a.body = j.dump();
                             }),
                    1,
                    "a total of 18446744073709551615 entries",
                    {"--kinds", "facts"}},
        HostileCase{"search_total_as_text",
                    "generate",
                    changing("POST", "/api/metadataSearches/",
                             [](RawAnswer& a, const RawRequest&) {
                               json j = json::parse(a.body);
                               // Text that looks like a number is not converted; the expected
                               // message names the kind of value in place of a count.
                               j["totalItems"] = "7";
                               a.body = j.dump();
                             }),
                    1,
                    "a total of a string entries",
                    {"--kinds", "tables"}},
        HostileCase{"folder_total_below_zero", "generate",
                    changing("GET", "/api/folders/",
                             [](RawAnswer& a, const RawRequest&) {
                               // A folder's total comes in a header and not in the JSON, so here
                               // the sign has to be caught while text is parsed.
                               set_header(a, "X-MSTR-Total-Count", "-1");
                             }),
                    1, "a total of -1 entries"},
        // Server text that steers the tool
        HostileCase{"root_id_that_leads_to_the_logout", "generate",
                    changing("GET", std::string("/api/objects/") + kRootId,
                             [](RawAnswer& a, const RawRequest&) {
                               json j = json::parse(a.body);
                               // Set into a folder's path as it stands, this ID would lead out of
                               // /api/folders/ to another call. It must be refused before a
                               // request is built from it.
                               j["id"] = "../../api/auth/logout";
                               a.body = j.dump();
                             }),
                    1, "an ID that is not letters and digits: \"../../api/auth/logout\""},
        HostileCase{"member_id_with_a_query_of_its_own", "generate",
                    reports_folder_holding(member("X?limit=1&offset=5#", "Sub", 8)), 1,
                    "an ID that is not letters and digits: \"X?limit=1&offset=5#\""},
        HostileCase{"member_id_longer_than_any_id", "generate",
                    reports_folder_holding(member(std::string(5000, 'A'), "Sub", 8)), 1,
                    "an ID that is not letters and digits"},
        HostileCase{
            "token_with_a_header_of_its_own", "projects",
            changing("POST", "/api/auth/login",
                     [](RawAnswer& a, const RawRequest&) {
                       // A bare carriage return without a line feed: the header line that the
                       // client reads goes on past it, so the break arrives inside the token. Sent
                       // back unchecked, it could start a header of its own.
                       for (auto& [n, v] : a.headers)
                         if (n == "X-MSTR-AuthToken") v += "\rX-Injected: yes";
                     }),
            1, "the server's session token holds characters that a request header cannot carry"},
        HostileCase{"cookie_with_a_control_character", "projects",
                    changing("POST", "/api/auth/login",
                             [](RawAnswer& a, const RawRequest&) {
                               // The text goes in before the first ';' and so becomes part of the
                               // cookie's value, not of its attributes. The stub's cookie must
                               // have a ';', since insert() throws at npos.
                               for (auto& [n, v] : a.headers)
                                 if (n == "Set-Cookie")
                                   v.insert(v.find(';'), "\x01X-Injected: yes");
                             }),
                    // libcurl drops such a cookie: the stub then refuses the session, and no
                    // request carries the injected header.
                    1, "-LoginFailure-"},
        HostileCase{"brackets_in_names_are_text",
                    "projects",
                    changing("GET", "/api/projects",
                             [](RawAnswer& a, const RawRequest&) {
                               json j = json::parse(a.body);
                               // 100 brackets are more than the 64 levels allowed, but they stand
                               // inside a string and must not count. The quote is sent as \" and
                               // so also checks that an escaped quote does not end the string for
                               // whatever counts the levels.
                               j[0]["name"] = std::string(100, '[') + "\"{";
                               a.body = j.dump();
                             }),
                    0,
                    "",
                    {},
                    kPassword,
                    {},
                    std::string(100, '[') + "\"{\nAlpha Project\n"},
        // Server text shown as it is
        HostileCase{
            "terminal_sequences_in_an_error", "projects",
            answering("GET", "/api/projects",
                      [](const RawRequest&, HostileServer&) {
                        // The sequences would set a terminal's title and clear its screen, and the
                        // line break would let the rest pass for a log line of its own. The
                        // expected text holds each control character as visible characters, on one
                        // line.
                        return api_error(
                            500,
                            "\x1b]0;owned\x07\x1b[2J\r\n2000-01-01 00:00:00-LoginSuccessfull-");
                      }),
            1, "ERR001: \\x1b]0;owned\\x07\\x1b[2J\\r\\n2000-01-01 00:00:00-LoginSuccessfull-"},
        HostileCase{"error_message_of_900_kb", "projects",
                    answering("GET", "/api/projects",
                              [](const RawRequest&, HostileServer&) {
                                // Small enough to be read and parsed, unlike the 20 MiB of the
                                // next row, so here the message itself is cut: 1000 characters are
                                // shown, then an ellipsis, which is the three bytes E2 80 A6 in
                                // UTF-8.
                                return api_error(500, std::string(900000, 'A'));
                              }),
                    1, "ERR001: " + std::string(1000, 'A') + "\xE2\x80\xA6"},
        HostileCase{"error_larger_than_any_answer", "projects",
                    answering("GET", "/api/projects",
                              [](const RawRequest&, HostileServer&) {
                                // 20 << 20 is 20 MiB. The answer is refused for its size, so
                                // nothing of its message is expected in the error.
                                return api_error(500, std::string(20 << 20, 'A'));
                              }),
                    1, "larger than any answer of this API"},
        HostileCase{"error_that_echoes_the_token_and_the_cookie", "projects",
                    answering("GET", "/api/projects",
                              [](const RawRequest& r, HostileServer&) {
                                // The server sends back the secrets that the tool gave it with
                                // this very request. Placeholders must stand in their place, which
                                // the search for the stub's tokens in the test body confirms.
                                return api_error(500, "token " + r.header("x-mstr-authtoken") +
                                                          " cookie " + cookie_of(r));
                              }),
                    1, "ERR001: token <session token> cookie <session cookie>"},
        HostileCase{"project_name_with_a_line_feed",
                    "projects",
                    changing("GET", "/api/projects",
                             [](RawAnswer& a, const RawRequest&) {
                               json j = json::parse(a.body);
                               // Shown as it is, this one name would look like two projects. The
                               // expected output keeps one line per project, with the line feed
                               // written as a backslash and an 'n'.
                               j[0]["name"] = "Zeta Project\nFake Project";
                               a.body = j.dump();
                             }),
                    0,
                    "",
                    {},
                    kPassword,
                    {},
                    "Zeta Project\\nFake Project\nAlpha Project\n"},
        // Answers that are not the API's
        HostileCase{"html_page_for_the_project_list", "projects",
                    answering("GET", "/api/projects",
                              [](const RawRequest&, HostileServer&) {
                                // Built without answer(), which would add a JSON content type. The
                                // status is 200, so only the body tells that this is not the API
                                // speaking.
                                RawAnswer a{200,
                                            {{"Content-Type", "text/html"}},
                                            "<html><body>Welcome</body></html>"};
                                return a.bytes();
                              }),
                    1, "the server's answer to GET /api/projects is not valid JSON"},
        HostileCase{"empty_204_for_a_folder", "generate",
                    answering("GET", "/api/folders/",
                              [](const RawRequest&, HostileServer&) {
                                // An empty body must not pass for an empty folder, or the run
                                // would succeed with members left out.
                                return RawAnswer{204, {}, ""}.bytes();
                              }),
                    1, "is not valid JSON"},
        HostileCase{"redirect_of_the_login_elsewhere", "projects",
                    answering("POST", "/api/auth/login",
                              [](const RawRequest&, HostileServer&) {
                                // Following the redirect would take the login to an address the
                                // user never named; the outcome is that of a server that is not
                                // the right one.
                                return RawAnswer{
                                    302, {{"Location", "http://127.0.0.2:1/api/auth/login"}}, ""}
                                    .bytes();
                              }),
                    3, "Incorrect server name."},
        HostileCase{
            "nul_and_bad_utf8_in_an_error", "projects",
            answering("GET", "/api/projects",
                      [](const RawRequest&, HostileServer&) {
                        return answer(500,
                                      std::string(
                                          "{\"code\":\"ERR\u0000X\",\"message\":\"a\xff\xfe b\"}"))
                            .bytes();
                      }),
            1, "the server answered GET /api/projects with HTTP 500"},
        HostileCase{"nul_in_an_error_message", "projects",
                    answering("GET", "/api/projects",
                              [](const RawRequest&, HostileServer&) {
                                // The length is given because a string built from the literal
                                // alone would end at the NUL and hold only "a".
                                return api_error(500, std::string("a\0b", 3));
                              }),
                    1, "ERR001: a\\x00b"},
        HostileCase{"empty_token", "projects",
                    changing("POST", "/api/auth/login",
                             [](RawAnswer& a, const RawRequest&) {
                               // The login looks successful but for its token; the case expects a
                               // failed login, not a session that goes on without one.
                               set_header(a, "X-MSTR-AuthToken", "");
                             }),
                    3, "Incorrect server name."},
        HostileCase{"token_of_200_kb", "projects",
                    changing("POST", "/api/auth/login",
                             [](RawAnswer& a, const RawRequest&) {
                               // Unlike the empty token, which ends with status 3, this one ends
                               // with status 1 and a login failure in the messages.
                               set_header(a, "X-MSTR-AuthToken", std::string(200000, 'T'));
                             }),
                    1, "-LoginFailure-"},
        HostileCase{"project_list_that_is_an_object", "projects",
                    answering("GET", "/api/projects",
                              [](const RawRequest&, HostileServer&) {
                                // Valid JSON of the wrong shape: the complaint must be about the
                                // missing list, not about the syntax.
                                return answer(200, "{\"projects\":[]}").bytes();
                              }),
                    1, "the server's project list is not a list"},
        HostileCase{"project_name_not_utf8", "projects",
                    changing("GET", "/api/projects",
                             [](RawAnswer& a, const RawRequest&) {
                               std::size_t at = a.body.find("Zeta Project");
                               // Replaces "Zeta", so the name becomes 'Z', two bytes that UTF-8
                               // never uses, and " Project". This is done on the text, because
                               // dump() throws on a string that is not UTF-8.
                               a.body.replace(at, 4, "Z\xff\xfe");
                             }),
                    1, "is not valid JSON"},
        HostileCase{"folder_inside_itself", "generate",
                    changing("GET", "/api/folders/",
                             [](RawAnswer& a, const RawRequest& r) {
                               if (a.body.find(kRevenueByRegion) == std::string::npos) return;
                               json page = json::parse(a.body);
                               // The folder's own ID is what follows the prefix in the path,
                               // without the query: "/api/folders/ABC?offset=0" gives "ABC". Added
                               // as a member of type 8, it makes a walk come back to the folder it
                               // is in.
                               std::string self =
                                   r.path().substr(std::string("/api/folders/").size());
                               page.push_back(member(self, "Again", 8));
                               a.body = page.dump();
                               set_header(a, "X-MSTR-Total-Count", std::to_string(page.size()));
                             }),
                    1, "inside itself"},
        HostileCase{
            "session_that_always_expires", "generate",
            answering("GET", "/api/folders/",
                      [](const RawRequest&, HostileServer&) {
                        // The refusal does not depend on the session, so a new login cannot help.
                        // The tool may log in again once; the second refusal has to end the run,
                        // or it would go round for ever.
                        return answer(401, json{{"code", "ERR009"}, {"message", "expired"}}.dump())
                            .bytes();
                      }),
            1, "the server ended the session again after the new login (ERR009: expired)"},
        HostileCase{"connection_closed_mid_answer", "generate",
                    answering("GET", "/api/folders/",
                              [](const RawRequest&, HostileServer&) {
                                // The head promises 1002 bytes of body, and cutting 600 off the
                                // end leaves 402. The connection then closes, so the client sees
                                // an answer that stops short.
                                std::string bytes =
                                    answer(200, "[" + std::string(1000, ' ') + "]").bytes();
                                return bytes.substr(0, bytes.size() - 600);
                              }),
                    1, "-Error in"},
        HostileCase{"ancestors_that_do_not_chain",
                    "generate",
                    changing("GET", "/api/metadataSearches/results?searchId=",
                             [](RawAnswer& a, const RawRequest&) {
                               json page = json::parse(a.body);
                               for (json& m : page)
                                 m["ancestors"] = json::array({{{"name", "x"}, {"level", 7}}});
                               a.body = page.dump();
                             }),
                    1,
                    "do not form one chain up to the root folder",
                    {"--kinds", "tables"}},
        HostileCase{
            "formula_and_controls_in_names",
            "generate",
            reports_folder_holding(member("FORMULA1", "=HYPERLINK(\"http://x\")\u001b[2J\r\n", 3)),
            0,
            "",
            {"--kinds", "reports"}},
        // Exhaustion
        HostileCase{"login_answer_of_2_mb", "projects",
                    answering("POST", "/api/auth/login",
                              [](const RawRequest&, HostileServer&) {
                                // 2 MiB of blanks are too much for a login, although the test of
                                // long texts below reads a folder page of about 6 MiB: the bound
                                // depends on what was asked.
                                return answer(401, std::string(2 << 20, ' ')).bytes();
                              }),
                    1, "larger than any answer of this API"},
        HostileCase{"folder_page_of_17_mb", "generate", reports_folder_holding([] {
                      json m = member("BIG1", "big", 3);
                      // Passed as a function, so these 17 MiB are built only when the page is
                      // asked for and not in each test process that sets up the table.
                      m["description"] = std::string(17 << 20, 'd');
                      return m;
                    }),
                    1, "larger than any answer of this API"},
        HostileCase{"folder_page_of_half_a_million_values", "generate", reports_folder_holding([] {
                      json m = member("MANY1", "many", 3);
                      m["padding"] = json::array();
                      // Each empty object takes about three bytes of text, some 1.5 MB in all, far
                      // less than the page above. Only a bound on the number of values stops it,
                      // since every one costs memory once parsed.
                      for (int k = 0; k < 500000; ++k) m["padding"].push_back(json::object());
                      return m;
                    }),
                    1, "holds more values than any answer of this API"},
        HostileCase{"folders_that_go_ever_deeper",
                    "generate",
                    [](const RawRequest& r, HostileServer& server) -> std::optional<std::string> {
                      // Each made-up folder holds just the next one, so no ID comes twice and a
                      // check for folders inside themselves cannot end the walk; only a bound on
                      // the depth can.
                      static const std::string prefix = "/api/folders/DEEP";
                      if (r.target.rfind(prefix, 0) == 0) {
                        // stoi() stops at the '?' of the query: "4?offset=0" gives 4, and the page
                        // then holds DEEP5. The names of 100000 characters make any path put
                        // together from them grow by as much on each level.
                        int n = std::stoi(r.target.substr(prefix.size()));
                        json page = json::array(
                            {member("DEEP" + std::to_string(n + 1), std::string(100000, 'n'), 8)});
                        return answer(200, page.dump(), {{"X-MSTR-Total-Count", "1"}}).bytes();
                      }
                      // All other requests go to the rule that hangs DEEP0 into the Reports
                      // folder, which is where the descent begins.
                      return reports_folder_holding(member("DEEP0", "Deep", 8))(r, server);
                    },
                    1,
                    "go deeper than any project's",
                    {"--kinds", "reports"}},
        // Delays
        HostileCase{"logout_that_never_answers",
                    "projects",
                    answering("POST", "/api/auth/logout",
                              [](const RawRequest&, HostileServer& server) {
                                // The project list is already complete by then, so a logout
                                // without an answer must neither hold the run nor change its
                                // status of 0.
                                server.pause(std::chrono::seconds(300));
                                return answer(204, "").bytes();
                              }),
                    0,
                    "",
                    {},
                    kPassword,
                    {},
                    "Zeta Project\nAlpha Project\n"},
        HostileCase{"retry_after_past_the_request_time",
                    "generate",
                    answering("GET", "/api/folders/",
                              [](const RawRequest&, HostileServer&) {
                                // The wait of 60 s that is asked for does not fit into the request
                                // time of 3000 ms set in this row's environment, so the 503 itself
                                // is what gets reported.
                                return answer(503, "", {{"Retry-After", "60"}}).bytes();
                              }),
                    1,
                    "with HTTP 503",
                    {},
                    kPassword,
                    {{"VORPANE_REQUEST_TIMEOUT_MS", "3000"}}},
        HostileCase{"retry_after_once_is_told", "generate",
                    [gets = std::make_shared<std::atomic<int>>(0)](
                        const RawRequest& r, HostileServer&) -> std::optional<std::string> {
                      // Only folder requests are counted, since && stops at the first false part;
                      // the fourth one is refused, once. The counter sits behind a shared_ptr
                      // because a std::function must be copyable, which an atomic is not, and all
                      // copies of the rule have to count together.
                      if (r.target.rfind("/api/folders/", 0) == 0 && (*gets)++ == 3)
                        return answer(503, "", {{"Retry-After", "1"}}).bytes();
                      return std::nullopt;
                    },
                    0, "The server asked to wait 1 s before GET /api/folders/"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bounds that a listing reaches only after a million entries, with a smaller bound.
TEST(HostileListing, EndlessListingsEndAtTheirBound) {
  TempDir dir;
  make_repository(dir.path() / "small.sqlite");
  StubServer stub(dir.path() / "small.sqlite");
  // Atomic, because the rule runs on the server's side while the test goes on, and requests may
  // overlap.
  std::atomic<int> next{0};
  // No ID is given twice, so a listing cannot end because its members repeat.
  auto fresh_page = [&](int n) {
    json page = json::array();
    for (int k = 0; k < n; ++k) page.push_back(member("NEW" + std::to_string(next++), "new", 3));
    return page;
  };
  HostileServer hostile(
      stub.url(), [&](const RawRequest& r, HostileServer&) -> std::optional<std::string> {
        // Pages of new members for ever, without a total.
        if (r.target.rfind("/api/folders/", 0) == 0)
          return answer(200, fresh_page(10).dump()).bytes();
        // The search is accepted without a total, so nothing tells the tool beforehand how much is
        // to come.
        if (r.method == "POST" && r.path() == "/api/metadataSearches/results")
          return answer(200, json{{"id", "ENDLESS"}}.dump()).bytes();
        if (r.method == "GET" &&
            r.target.rfind("/api/metadataSearches/results?searchId=ENDLESS", 0) == 0) {
          json page = fresh_page(10);
          // Each entry gets a valid chain of one step up to the root folder; otherwise the list
          // would fail for its ancestors before it reached the bound.
          for (json& m : page)
            m["ancestors"] = json::array({{{"id", kRootId}, {"name", "root"}, {"level", 1}}});
          return answer(200, page.dump()).bytes();
        }
        return std::nullopt;
      });
  rest::RestTuning tuning;
  tuning.page_size = 10;
  // The pages are as full as page_size allows, so none looks like the last. Nine of them make 90
  // entries, within the bound of 95; the tenth would make 100.
  tuning.most_entries = 95;
  auto source = rest::make_source(hostile.url(), SourceOptions{}, tuning);
  source->connect("admin", kPassword);
  auto project = source->open_project("Zeta Project");
  ObjectSource& objects = project->objects();
  try {
    objects.contents(objects.root_folder());
    // Reached only when nothing was thrown, which would otherwise let the test pass without a
    // check.
    ADD_FAILURE() << "a folder without end was read whole";
  } catch (const MetadataError& e) {
    EXPECT_NE(std::string(e.what()).find("holds more members than a sheet has rows"),
              std::string::npos)
        << e.what();
  }
  int listed = 0;
  try {
    // Entries may be handed over before the error comes, so the count is checked against the bound
    // afterwards and not against zero.
    objects.for_each_schema_entry(SchemaList::tables, [&](const SchemaEntry&) { ++listed; });
    ADD_FAILURE() << "a schema list without end was read whole";
  } catch (const MetadataError& e) {
    EXPECT_NE(std::string(e.what()).find("holds more entries than a sheet has rows"),
              std::string::npos)
        << e.what();
  }
  EXPECT_LE(listed, 95);
}

// A name of megabytes is held only as far as a cell can show it.
TEST(HostileListing, TextsPastWhatACellShowsAreCutOnArrival) {
  TempDir dir;
  make_repository(dir.path() / "small.sqlite");
  StubServer stub(dir.path() / "small.sqlite");
  HostileServer hostile(
      stub.url(), [&](const RawRequest& r, HostileServer& server) -> std::optional<std::string> {
        // rfind() with position 0 looks only at the start, so this is a prefix test: the pages of
        // the root folder are changed, all else is the stub's.
        if (r.target.rfind(std::string("/api/folders/") + kRootId, 0) != 0) return std::nullopt;
        RawAnswer a = server.forward(r);
        json page = json::parse(a.body);
        // Two texts of 3 MiB make a page of about 6 MiB, which is still accepted, unlike the 17
        // MiB in the table above. So it is the texts that must be cut, not the answer refused.
        page[0]["name"] = std::string(3 << 20, 'n');
        page[0]["description"] = std::string(3 << 20, 'd');
        a.body = page.dump();
        return a.bytes();
      });
  auto source = rest::make_source(hostile.url(), SourceOptions{}, rest::RestTuning{});
  source->connect("admin", kPassword);
  auto project = source->open_project("Zeta Project");
  ObjectSource& objects = project->objects();
  std::vector<MetaObject> members = objects.contents(objects.root_folder());
  ASSERT_FALSE(members.empty());
  // A spreadsheet cell holds 32767 characters, and one takes at most 4 bytes in UTF-8: 4 * 32767 +
  // 4 = 131072 bytes leave room for one character more than fits. With one-byte letters the cut
  // shows as exactly that many.
  EXPECT_EQ(members[0].name, std::string(4 * 32767 + 4, 'n'));
  EXPECT_EQ(members[0].description, std::string(4 * 32767 + 4, 'd'));
}

// A long Retry-After waits its bound, and the user is told.
TEST(HostileListing, RetryAfterWaitsAtMostItsBoundAndIsTold) {
  TempDir dir;
  make_repository(dir.path() / "small.sqlite");
  StubServer stub(dir.path() / "small.sqlite");
  std::atomic<int> refused{0};
  HostileServer hostile(stub.url(),
                        [&](const RawRequest& r, HostileServer&) -> std::optional<std::string> {
                          // Only the first folder request is refused, with an hour to wait; the
                          // tries after it reach the stub.
                          if (r.target.rfind("/api/folders/", 0) == 0 && refused++ == 0)
                            return answer(503, "", {{"Retry-After", "3600"}}).bytes();
                          return std::nullopt;
                        });
  std::mutex m;
  std::vector<std::string> notices;
  SourceOptions options;
  options.notice = [&](const std::string& text) {
    // The callback may come from a thread that reads folders, so the list has a lock of its own.
    std::lock_guard lock(m);
    notices.push_back(text);
  };
  rest::RestTuning tuning;
  // Cuts the 3600 s that the server asks for down to 1 s, which is also the number the notice has
  // to give.
  tuning.longest_retry_after = std::chrono::seconds(1);
  auto source = rest::make_source(hostile.url(), options, tuning);
  source->connect("admin", kPassword);
  auto project = source->open_project("Zeta Project");
  ObjectSource& objects = project->objects();
  // The listing must succeed after the wait, so the refusal shows up only as a notice.
  EXPECT_FALSE(objects.contents(objects.root_folder()).empty());
  ASSERT_EQ(notices.size(), 1u);
  // Compared as a prefix, since the folder's ID and the query follow.
  EXPECT_EQ(notices[0].rfind("The server asked to wait 1 s before GET /api/folders/", 0), 0u)
      << notices[0];
}

// An answer that says the server is overloaded is tried three times in all, with waits between;
// another refusal is not tried again.
TEST(HostileListing, OverloadedAnswersAreTriedThreeTimesInAll) {
  // One server behaviour and its outcome. With 2 refusals the third try is answered and the folder
  // is listed; with 3 the last try is refused as well, and the listing fails after the same 3
  // requests.
  struct Case {
    int status;
    int refusals;  // of the root folder's GET, before it is answered
    bool listed;
    int tries;  // GETs of the root folder
  };
  const Case cases[] = {
      {503, 2, true, 3},  {503, 3, false, 3}, {429, 2, true, 3}, {429, 3, false, 3},
      {502, 1, true, 2},  {504, 1, true, 2},  {500, 1, false, 1},
  };
  TempDir dir;
  make_repository(dir.path() / "small.sqlite");
  StubServer stub(dir.path() / "small.sqlite");
  for (const Case& c : cases) {
    SCOPED_TRACE("HTTP " + std::to_string(c.status) + " " + std::to_string(c.refusals) + " times");
    // The counter and the server are new for each case, so refusals do not carry over; the stub is
    // shared.
    std::atomic<int> gets{0};
    HostileServer hostile(stub.url(),
                          [&](const RawRequest& r, HostileServer&) -> std::optional<std::string> {
                            // Requests for other folders pass uncounted, so reading ahead into
                            // subfolders does not change the number of tries.
                            if (r.target.rfind(std::string("/api/folders/") + kRootId, 0) != 0)
                              return std::nullopt;
                            // The old value is compared: with 2 refusals, requests 0 and 1 are
                            // refused and request 2 goes to the stub.
                            if (gets++ < c.refusals) return api_error(c.status, "overloaded");
                            return std::nullopt;
                          });
    rest::RestTuning tuning;
    // The waits between tries are cut to 1 ms, as the cases are about the number of tries and not
    // their timing.
    tuning.first_retry_delay = tuning.second_retry_delay = std::chrono::milliseconds(1);
    auto source = rest::make_source(hostile.url(), SourceOptions{}, tuning);
    source->connect("admin", kPassword);
    auto project = source->open_project("Zeta Project");
    ObjectSource& objects = project->objects();
    try {
      EXPECT_FALSE(objects.contents(objects.root_folder()).empty());
      // Reached when the listing came through, so a case that should have run out of tries fails
      // here; the handler below checks the opposite.
      EXPECT_TRUE(c.listed) << "listed after " << c.refusals << " refusals";
    } catch (const MetadataError& e) {
      EXPECT_FALSE(c.listed) << e.what();
      // The error must carry the server's own message, not just say that the tries ran out.
      EXPECT_NE(std::string(e.what()).find("overloaded"), std::string::npos) << e.what();
    }
    // Checked on both outcomes: one request too many would show a refusal such as the 500 being
    // tried again.
    EXPECT_EQ(gets, c.tries);
  }
}

}  // namespace
}  // namespace vorpane::test
