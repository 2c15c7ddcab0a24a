#include "metadata/rest/rest_session.h"

#include <sodium.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <thread>
#include <utility>

#include "common/address_login.h"
#include "common/utf8.h"

namespace vorpane::rest {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

void wipe(std::string& s) noexcept {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

bool success(long status) { return status >= 200 && status < 300; }

bool overloaded(long status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The password of a proxy written [scheme://][user[:password]@]host[:port], as written.
std::string proxy_password(std::string_view proxy) {
  std::optional<AddressLogin> login = address_login(proxy);
  return login && login->password ? std::string(*login->password) : std::string();
}

// What each answer of this API can cost, whatever its status: a page of 1,000 members is a few
// MB of some 50,000 values, an object with its folders a few KB; the rest is smaller still.
// Parsed, a value takes up to some 80 bytes, so the values are bounded as well as the bytes.
struct AnswerLimits {
  std::size_t bytes;
  std::size_t values;
};

AnswerLimits answer_limits(std::string_view path) {
  if (starts_with(path, "/api/folders/") ||
      starts_with(path, "/api/metadataSearches/results?searchId=") || path == "/api/projects")
    return {16 * kMiB, 400000};
  if (starts_with(path, "/api/objects/")) return {4 * kMiB, 40000};
  return {1 * kMiB, 10000};
}

// An error body holds a code and a message.
constexpr std::size_t kErrorValues = 1000;

// Header values go on the wire as they are: only visible ASCII keeps a value one header.
bool header_safe(std::string_view value) {
  for (unsigned char c : value)
    if (c < 0x21 || c > 0x7E) return false;
  return !value.empty();
}

struct ApiError {
  std::string code;
  std::string message;
  std::optional<std::int64_t> iserver_code;
};

// The server's own code for a request it gave up on.
constexpr std::int64_t kServerTimeout = -2147206497;

// The API's error body, bare or wrapped in "errors"; nothing when the answer is not the API's.
std::optional<ApiError> api_error(const std::string& body) {
  const json j = parse_answer(body, kErrorValues).value;
  if (j.is_discarded()) return std::nullopt;
  const json* e = &j;
  if (auto errors = j.find("errors");
      j.is_object() && errors != j.end() && errors->is_array() && !errors->empty())
    e = &(*errors)[0];
  if (!e->is_object()) return std::nullopt;
  auto code = e->find("code");
  if (code == e->end() || !code->is_string()) return std::nullopt;
  ApiError error{code->get<std::string>(), "", std::nullopt};
  if (auto m = e->find("message"); m != e->end() && m->is_string())
    error.message = m->get<std::string>();
  if (auto c = e->find("iServerCode"); c != e->end() && c->is_number_integer())
    error.iserver_code = c->get<std::int64_t>();
  return error;
}

std::string without_query(const std::string& path) { return path.substr(0, path.find('?')); }

std::string describe(const ApiError& e) {
  return e.message.empty() ? shown(e.code) : shown(e.code) + ": " + shown(e.message);
}

std::string describe(long status, const std::string& body, const std::string& what) {
  if (auto e = api_error(body)) return describe(*e);
  return "the server answered " + what + " with HTTP " + std::to_string(status);
}

std::optional<std::int64_t> whole_seconds(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || end != text->data() + text->size() || v < 0) return std::nullopt;
  return v;
}

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

}  // namespace

namespace {

// The shape of the text without building anything: its depth, and its values counted by the
// brackets and commas outside strings (each value past the first of a list or an object follows
// a comma). A scan costs a small part of a parse.
AnswerFault shape_fault(std::string_view text, std::size_t most_values) {
  int depth = 0;
  std::size_t values = 1;
  const char* p = text.data();
  const char* end = p + text.size();
  for (; p < end; ++p) {
    switch (*p) {
      case '"':
        // To the closing quote, over escaped characters.
        for (++p; p < end && *p != '"'; ++p)
          if (*p == '\\' && p + 1 < end) ++p;
        break;
      case '[':
      case '{':
        if (++depth > kDeepestAnswer) return AnswerFault::too_deep;
        ++values;
        break;
      case ']':
      case '}':
        --depth;
        break;
      case ',':
        ++values;
        break;
      default:
        continue;
    }
    if (values > most_values) return AnswerFault::too_many_values;
  }
  return AnswerFault::none;
}

}  // namespace

ParsedAnswer parse_answer(std::string_view text, std::size_t most_values) {
  if (AnswerFault fault = shape_fault(text, most_values); fault != AnswerFault::none)
    return {json(json::value_t::discarded), fault};
  ParsedAnswer parsed{json::parse(text, nullptr, false), AnswerFault::none};
  if (parsed.value.is_discarded()) parsed.fault = AnswerFault::not_json;
  return parsed;
}

std::optional<std::int64_t> server_total(const nlohmann::json* count, const std::string& what) {
  if (!count || count->is_null()) return std::nullopt;
  if (count->is_number_unsigned() &&
      count->get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(count->get<std::uint64_t>());
  if (count->is_number_integer() && !count->is_number_unsigned() && count->get<std::int64_t>() >= 0)
    return count->get<std::int64_t>();
  std::string value =
      count->is_number_integer() ? count->dump() : "a " + std::string(count->type_name());
  throw MetadataError("the server gives " + what + " a total of " + value +
                      " entries, which is not a count of entries");
}

std::optional<std::int64_t> server_total(const std::optional<std::string>& header,
                                         const std::string& what) {
  if (!header) return std::nullopt;
  // A header sent twice comes as "a, b": the totals must agree.
  std::optional<std::int64_t> total;
  std::string_view rest = *header;
  for (;;) {
    std::string_view one = rest.substr(0, rest.find(','));
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    json count = parse_answer(one, 1).value;
    if (!count.is_number_integer())
      throw MetadataError("the server gives " + what + " a total of \"" + shown(*header) +
                          "\" entries, which is not a count of entries");
    std::optional<std::int64_t> n = server_total(&count, what);
    if (total && n != total)
      throw MetadataError("the server gives " + what + " two different totals: " +
                          std::to_string(*total) + " and " + std::to_string(*n) + " entries");
    total = n;
    if (one.size() == rest.size() || rest.find(',') == std::string_view::npos) break;
    rest.remove_prefix(rest.find(',') + 1);
  }
  return total;
}

void ListingTotal::page(const std::optional<std::int64_t>& stated) {
  if (!stated_) {
    stated_ = true;  // the first page sets the count, or that there is none
    count_ = stated;
    return;
  }
  if (!stated || stated == count_) return;
  if (!count_)
    throw MetadataError("the server gives " + what_ + " no total on its first page, then " +
                        std::to_string(*stated) + " entries on a later one");
  throw MetadataError("the server gives " + what_ + " a total of " + std::to_string(*count_) +
                      " entries, then " + std::to_string(*stated) + " on a page of it");
}

std::string base_url_of(std::string server_name) {
  auto drop_slashes = [&] {
    while (!server_name.empty() && server_name.back() == '/') server_name.pop_back();
  };
  drop_slashes();
  if (server_name.size() >= 4 && server_name.compare(server_name.size() - 4, 4, "/api") == 0) {
    server_name.resize(server_name.size() - 4);
    drop_slashes();
  }
  return server_name;
}

RestSession::RestSession(std::string base_url, const SourceOptions& options,
                         const RestTuning& tuning)
    : base_url_(base_url_of(std::move(base_url))), tuning_(tuning), notice_(options.notice), options_(options) {
  settings_.ca_file = options.ca_file;
  settings_.proxy = options.proxy;
  settings_.connect_timeout = options.connect_timeout;
  settings_.request_timeout = options.request_timeout;
  // libcurl quotes a proxy it cannot use whole, in messages that reach the log: the proxy's
  // password, given or from the variables libcurl reads, is never part of them.
  std::vector<std::string> proxies = {settings_.proxy};
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"})
    if (const char* value = std::getenv(name)) proxies.emplace_back(value);
  for (const std::string& proxy : proxies) {
    std::string password = proxy_password(proxy);
    if (password.empty()) continue;
    hidden_proxy_.push_back(std::make_unique<HiddenSecret>(std::move(password), "<proxy password>"));
  }
}

RestSession::~RestSession() { logout(); }

std::unique_ptr<RestSession> RestSession::another_login() const {
  std::string user, password;
  LoginMode mode = LoginMode::standard;
  {
    std::lock_guard lock(mutex_);
    if (!may_renew_) throw MetadataError("the login cannot be repeated for another session (the session was renewed)");
    user = user_;
    password = password_;
    if (login_mode_ == 16) mode = LoginMode::ldap;  // the same mode as this login's
  }
  auto session = std::make_unique<RestSession>(base_url_, options_, tuning_);
  try {
    session->login(user, password, mode);
  } catch (...) {
    wipe(password);
    throw;
  }
  wipe(password);
  return session;
}

std::unique_ptr<HttpClient> RestSession::new_client() const {
  try {
    return std::make_unique<HttpClient>(*share_, settings_);
  } catch (const TransferError& e) {
    throw MetadataError(shown(e.what()));
  }
}

bool RestSession::logged_in() const {
  std::lock_guard lock(mutex_);
  return !token_.empty();
}

std::uint64_t RestSession::login_count() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void RestSession::notice(const std::string& text) const {
  if (notice_) notice_(text);
}

void RestSession::login(const std::string& user, const std::string& password, LoginMode mode) {
  logout();
  {
    std::lock_guard lock(mutex_);
    login_mode_ = mode == LoginMode::ldap ? 16 : 1;
  }
  // The API's login body is JSON, which holds only UTF-8; the bytes themselves stay unsaid.
  if (!is_valid_utf8(user)) throw MetadataError("the user name is not UTF-8 text");
  if (!is_valid_utf8(password)) throw MetadataError("the password is not UTF-8 text");
  try {
    if (!share_) share_ = std::make_unique<HttpShare>();
    share_->clear_cookies();
    main_ = std::make_unique<HttpClient>(*share_, settings_);
  } catch (const TransferError& e) {
    throw MetadataError(shown(e.what()));
  }
  if (sodium_init() < 0) throw MetadataError("cannot start the password library");
  // A server may quote the login's body in its answer, or name the password in any message: as
  // typed, as the body writes it, and with its non-ASCII characters escaped.
  hidden_.add(password, "<password>");
  const json typed = password;
  for (std::string form : {typed.dump(), typed.dump(-1, ' ', true)}) {
    // The JSON string without its quotes; a password's own quotes are part of it.
    std::string inside = form.substr(1, form.size() - 2);
    hidden_.add(inside, "<password>");
    wipe(inside);
    wipe(form);
  }
  login_with(*main_, user, password);
  std::lock_guard lock(mutex_);
  user_ = user;
  password_ = password;
  may_renew_ = true;
}

void RestSession::login_with(HttpClient& client, const std::string& user,
                             const std::string& password) {
  int mode = 1;
  {
    std::lock_guard lock(mutex_);
    mode = login_mode_;
  }
  json request = {{"username", user}, {"password", password}, {"loginMode", mode}};
  std::string body = request.dump();
  wipe(request["password"].get_ref<std::string&>());
  HttpResponse r;
  try {
    r = client.perform("POST", base_url_ + "/api/auth/login",
                       {"Accept: application/json", "Content-Type: application/json", "Expect:"},
                       body, RequestLimits{answer_limits("/api/auth/login").bytes, {}});
  } catch (const TransferError& e) {
    wipe(body);
    if (e.code() == CURLE_LOGIN_DENIED)
      throw MetadataError(
          "the server's address holds a user name or password, which is never sent");
    if (e.code() == CURLE_COULDNT_RESOLVE_HOST || e.code() == CURLE_URL_MALFORMAT ||
        e.code() == CURLE_UNSUPPORTED_PROTOCOL)
      throw MetadataError(kIncorrectServer);
    throw MetadataError(shown(e.what()));
  }
  wipe(body);
  hide_cookies(r);
  if (success(r.status)) {
    std::optional<std::string> token = r.header("x-mstr-authtoken");
    if (!token || token->empty()) throw MetadataError(kIncorrectServer);
    start_session(client, std::move(*token));
    return;
  }
  if (auto e = api_error(r.body)) {
    if (r.status == 401 && e->code == "ERR003") throw MetadataError(kIncorrectLogin);
    throw MetadataError(describe(*e));
  }
  // An answer that is not this API's: another server, or a wrong path under it.
  if (r.status >= 500) throw MetadataError(describe(r.status, r.body, "the login"));
  throw MetadataError(kIncorrectServer);
}

void RestSession::start_session(HttpClient& client, std::string token) {
  if (!header_safe(token)) {
    wipe(token);
    throw MetadataError(
        "the server's session token holds characters that a request header cannot carry");
  }
  hidden_.add(token, "<session token>");
  for (std::string& cookie : client.cookies()) {
    std::size_t eq = cookie.find('=');
    std::string value = eq == std::string::npos ? std::string() : cookie.substr(eq + 1);
    bool safe = header_safe(cookie) ||
                (eq != std::string::npos && value.empty() && header_safe(cookie.substr(0, eq)));
    wipe(cookie);
    if (!safe) {
      wipe(value);
      wipe(token);
      throw MetadataError(
          "the server's session cookie holds characters that a request header cannot carry");
    }
    // A value this short keeps no session (a load balancer's "LB=1"): hiding it would take
    // every such digit out of every message.
    if (value.size() >= kShortSecret) hidden_.add(value, "<session cookie>");
    wipe(value);
  }
  std::lock_guard lock(mutex_);
  wipe(token_);
  token_ = std::move(token);
  ++generation_;
  last_request_ = Clock::now();
}

void RestSession::logout() noexcept {
  std::string token;
  {
    std::lock_guard lock(mutex_);
    token = std::move(token_);
    token_.clear();
    wipe(password_);
    may_renew_ = false;
  }
  if (!token.empty() && main_) {
    try {
      // A logout that fails leaves a session that the server times out: nothing to retry.
      main_->perform(
          "POST", base_url_ + "/api/auth/logout",
          {"Accept: application/json", "X-MSTR-AuthToken: " + token, "Expect:"}, "",
          RequestLimits{answer_limits("/api/auth/logout").bytes, tuning_.logout_timeout});
    } catch (...) {
    }
  }
  wipe(token);
  if (share_) share_->clear_cookies();
  hidden_.clear();
}

void RestSession::hide_cookies(const HttpResponse& response) {
  for (const std::string& value : response.set_cookies) {
    if (value.size() < kShortSecret) continue;
    if (!hidden_.add(value, "<session cookie>"))
      throw MetadataError("the server sets more cookies than any server of this API");
  }
}

void RestSession::wipe_secrets() noexcept {
  wipe(password_);
  may_renew_ = false;
}

bool RestSession::renew(HttpClient& client, std::uint64_t generation_seen) {
  std::lock_guard renewing(renew_mutex_);
  std::string user, password;
  {
    std::lock_guard lock(mutex_);
    if (generation_ != generation_seen) return true;  // another thread renewed it meanwhile
    if (!may_renew_) return false;
    user = user_;
    password = password_;
    wipe_secrets();
  }
  try {
    login_with(client, user, password);
  } catch (...) {
    wipe(password);
    throw;
  }
  wipe(password);
  return true;
}

void RestSession::sleep_before_retry(HttpClient& client, std::chrono::milliseconds delay) const {
  auto end = Clock::now() + delay;
  while (!client.aborted() && Clock::now() < end)
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(50), end - Clock::now()));
}

std::string RestSession::Request::what() const {
  return std::string(method) + " " + without_query(path);
}

void RestSession::keep_alive(HttpClient& client) {
  {
    std::lock_guard lock(mutex_);
    if (token_.empty() || Clock::now() - last_request_ < tuning_.idle_before_keep_alive) return;
  }
  static const std::string path = "/api/sessions";
  static const std::string no_project;
  try {
    exchange(client, Request{"PUT", path, no_project, false});
  } catch (const SessionRenewed&) {
    throw;
  } catch (const MetadataError&) {
    // The request that follows tells what is wrong, if anything is.
  }
}

RestSession::Answer RestSession::send(HttpClient& client, const Request& request) {
  std::uint64_t login = login_count();
  keep_alive(client);
  // The keep-alive found the session dead and logged in again.
  if (request.restart_on_renewal && login_count() != login)
    throw SessionRenewed("the session was renewed before " + request.what());
  return exchange(client, request);
}

HttpResponse RestSession::try_once(HttpClient& client, const Request& request,
                                   Clock::time_point deadline, std::uint64_t& generation) {
  std::string token;
  {
    std::lock_guard lock(mutex_);
    if (token_.empty()) throw MetadataError("not logged in");
    token = token_;
    generation = generation_;
    last_request_ = Clock::now();
  }
  std::vector<std::string> headers = {"Accept: application/json", "X-MSTR-AuthToken: " + token,
                                      "Expect:"};
  wipe(token);
  if (!request.project_id.empty()) headers.push_back("X-MSTR-ProjectID: " + request.project_id);
  // curl takes 0 for no limit: the last millisecond of the budget is still a limit.
  RequestLimits limits{answer_limits(request.path).bytes,
                       std::max(left_until(deadline), std::chrono::milliseconds(1))};
  try {
    HttpResponse r = client.perform(request.method, base_url_ + request.path, headers, "", limits);
    for (std::string& h : headers) wipe(h);
    hide_cookies(r);
    return r;
  } catch (...) {
    for (std::string& h : headers) wipe(h);
    throw;
  }
}

bool RestSession::wait_to_retry(HttpClient& client, const Request& request, int& retries,
                                const std::optional<std::string>& retry_after,
                                Clock::time_point deadline) {
  if (retries >= 2 || client.aborted()) return false;
  std::chrono::milliseconds delay =
      retries == 0 ? tuning_.first_retry_delay : tuning_.second_retry_delay;
  std::optional<std::int64_t> asked = whole_seconds(retry_after);
  if (asked)
    delay =
        std::chrono::seconds(std::min<std::int64_t>(*asked, tuning_.longest_retry_after.count()));
  // Waits count against the request's time: a run cannot be held past it.
  if (delay >= left_until(deadline)) return false;
  if (asked && *asked > 0)
    notice("The server asked to wait " + std::to_string(delay.count() / 1000) + " s before " +
           request.what() + " is tried again");
  sleep_before_retry(client, delay);
  ++retries;
  return true;
}

RestSession::Answer RestSession::exchange(HttpClient& client, const Request& request) {
  const Clock::time_point deadline = Clock::now() + settings_.request_timeout;
  int retries = 0;
  bool renewed = false;
  for (;;) {
    std::uint64_t generation = 0;
    HttpResponse r;
    try {
      r = try_once(client, request, deadline, generation);
    } catch (const TransferError& e) {
      if (request.idempotent() && e.connection_failed() &&
          wait_to_retry(client, request, retries, {}, deadline))
        continue;
      if (e.code() == CURLE_OPERATION_TIMEDOUT) throw RequestTimedOut(shown(e.what()));
      throw MetadataError(shown(e.what()));
    }
    if (request.idempotent() && overloaded(r.status) &&
        wait_to_retry(client, request, retries, r.header("retry-after"), deadline))
      continue;
    if (success(r.status)) return Answer{std::move(r.body), r.header("x-mstr-total-count")};
    auto e = r.status == 401 ? api_error(r.body) : std::nullopt;
    if (e && e->code == "ERR009") {
      if (!renewed && renew(client, generation)) {
        renewed = true;
        if (request.restart_on_renewal)
          throw SessionRenewed("the session was renewed during " + request.what());
        continue;
      }
      // The password was wiped after the one new login a run makes.
      throw MetadataError("the server ended the session again after the new login (" +
                          describe(*e) + ")");
    }
    if (auto failed = api_error(r.body); failed && failed->iserver_code == kServerTimeout)
      throw RequestTimedOut(describe(*failed));
    throw MetadataError(describe(r.status, r.body, request.what()));
  }
}

Reply RestSession::request(HttpClient& client, const Request& request) {
  Answer a = send(client, request);
  Reply reply;
  reply.total = server_total(a.total, request.what());
  ParsedAnswer parsed = parse_answer(a.body, answer_limits(request.path).values);
  // Both methods' answers carry JSON; anything else is no answer of this API.
  switch (parsed.fault) {
    case AnswerFault::none:
      break;
    case AnswerFault::not_json:
      throw MetadataError("the server's answer to " + request.what() + " is not valid JSON");
    case AnswerFault::too_deep:
      throw MetadataError("the server's answer to " + request.what() + " nests deeper than " +
                          std::to_string(kDeepestAnswer) + " levels");
    case AnswerFault::too_many_values:
      throw MetadataError("the server's answer to " + request.what() +
                          " holds more values than any answer of this API");
  }
  reply.body = std::move(parsed.value);
  return reply;
}

Reply RestSession::get(HttpClient& client, const std::string& path, const std::string& project_id,
                       bool restart_on_renewal) {
  return request(client, Request{"GET", path, project_id, restart_on_renewal});
}

Reply RestSession::post(HttpClient& client, const std::string& path,
                        const std::string& project_id) {
  return request(client, Request{"POST", path, project_id, false});
}

}  // namespace vorpane::rest
