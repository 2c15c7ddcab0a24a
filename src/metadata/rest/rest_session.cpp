#include "metadata/rest/rest_session.h"

#include <sodium.h>

#include <charconv>
#include <thread>
#include <utility>

namespace vorpane::rest {
namespace {

using nlohmann::json;

void wipe(std::string& s) noexcept {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

bool success(long status) { return status >= 200 && status < 300; }

bool overloaded(long status) { return status == 429 || status == 502 || status == 503 || status == 504; }

struct ApiError {
  std::string code;
  std::string message;
};

// The API's error body, bare or wrapped in "errors"; nothing when the answer is not the API's.
std::optional<ApiError> api_error(const std::string& body) {
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  if (j.is_object() && j.contains("errors") && j["errors"].is_array() && !j["errors"].empty())
    j = j["errors"][0];
  if (!j.is_object() || !j.contains("code") || !j["code"].is_string()) return std::nullopt;
  ApiError e{j["code"].get<std::string>(), ""};
  if (j.contains("message") && j["message"].is_string()) e.message = j["message"].get<std::string>();
  return e;
}

std::string without_query(const std::string& path) { return path.substr(0, path.find('?')); }

std::string describe(long status, const std::string& body, const std::string& what) {
  if (auto e = api_error(body)) return e->message.empty() ? e->code : e->code + ": " + e->message;
  return "the server answered " + what + " with HTTP " + std::to_string(status);
}

std::optional<std::int64_t> whole_number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || end != text->data() + text->size() || v < 0) return std::nullopt;
  return v;
}

}  // namespace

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

RestSession::RestSession(std::string base_url, const SourceOptions& options, const RestTuning& tuning)
    : base_url_(base_url_of(std::move(base_url))), tuning_(tuning) {
  settings_.ca_file = options.ca_file;
  settings_.connect_timeout = options.connect_timeout;
  settings_.request_timeout = options.request_timeout;
}

RestSession::~RestSession() { logout(); }

std::unique_ptr<HttpClient> RestSession::new_client() const {
  try {
    return std::make_unique<HttpClient>(*share_, settings_);
  } catch (const TransferError& e) {
    throw MetadataError(e.what());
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

void RestSession::login(const std::string& user, const std::string& password) {
  logout();
  try {
    if (!share_) share_ = std::make_unique<HttpShare>();
    share_->clear_cookies();
    main_ = std::make_unique<HttpClient>(*share_, settings_);
  } catch (const TransferError& e) {
    throw MetadataError(e.what());
  }
  if (sodium_init() < 0) throw MetadataError("cannot start the password library");
  login_with(*main_, user, password);
  std::lock_guard lock(mutex_);
  user_ = user;
  password_ = password;
  may_renew_ = true;
}

void RestSession::login_with(HttpClient& client, const std::string& user, const std::string& password) {
  json request = {{"username", user}, {"password", password}, {"loginMode", 1}};
  std::string body = request.dump();
  wipe(request["password"].get_ref<std::string&>());
  HttpResponse r;
  try {
    r = client.perform("POST", base_url_ + "/api/auth/login",
                       {"Accept: application/json", "Content-Type: application/json", "Expect:"}, body);
  } catch (const TransferError& e) {
    wipe(body);
    if (e.code() == CURLE_COULDNT_RESOLVE_HOST || e.code() == CURLE_URL_MALFORMAT ||
        e.code() == CURLE_UNSUPPORTED_PROTOCOL)
      throw MetadataError(kIncorrectServer);
    throw MetadataError(e.what());
  }
  wipe(body);
  if (success(r.status)) {
    std::optional<std::string> token = r.header("x-mstr-authtoken");
    if (!token || token->empty()) throw MetadataError(kIncorrectServer);
    std::lock_guard lock(mutex_);
    token_ = std::move(*token);
    ++generation_;
    last_request_ = std::chrono::steady_clock::now();
    return;
  }
  if (auto e = api_error(r.body)) {
    if (r.status == 401 && e->code == "ERR003") throw MetadataError(kIncorrectLogin);
    throw MetadataError(e->message.empty() ? e->code : e->code + ": " + e->message);
  }
  // An answer that is not this API's: another server, or a wrong path under it.
  if (r.status >= 500) throw MetadataError(describe(r.status, r.body, "the login"));
  throw MetadataError(kIncorrectServer);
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
      main_->perform("POST", base_url_ + "/api/auth/logout",
                     {"Accept: application/json", "X-MSTR-AuthToken: " + token, "Expect:"}, "");
    } catch (...) {
    }
  }
  wipe(token);
  if (share_) share_->clear_cookies();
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
  auto end = std::chrono::steady_clock::now() + delay;
  while (!client.aborted() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(50), end - std::chrono::steady_clock::now()));
}

void RestSession::keep_alive(HttpClient& client) {
  {
    std::lock_guard lock(mutex_);
    if (token_.empty() || std::chrono::steady_clock::now() - last_request_ < tuning_.idle_before_keep_alive)
      return;
  }
  try {
    send(client, "PUT", "/api/sessions", "", false);
  } catch (const SessionRenewed&) {
    throw;
  } catch (const MetadataError&) {
    // The request that follows tells what is wrong, if anything is.
  }
}

RestSession::Answer RestSession::send(HttpClient& client, const char* method, const std::string& path,
                                      const std::string& project_id, bool restart_on_renewal) {
  std::string_view m(method);
  if (m != "PUT") {
    std::uint64_t login = login_count();
    keep_alive(client);
    // The keep-alive found the session dead and logged in again.
    if (restart_on_renewal && login_count() != login)
      throw SessionRenewed("the session was renewed before " + std::string(method) + " " + without_query(path));
  }
  const bool idempotent = m != "POST";
  const std::string what = std::string(method) + " " + without_query(path);
  int retries = 0;
  bool renewed = false;
  for (;;) {
    std::string token;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      if (token_.empty()) throw MetadataError("not logged in");
      token = token_;
      generation = generation_;
      last_request_ = std::chrono::steady_clock::now();
    }
    std::vector<std::string> headers = {"Accept: application/json", "X-MSTR-AuthToken: " + token, "Expect:"};
    wipe(token);
    if (!project_id.empty()) headers.push_back("X-MSTR-ProjectID: " + project_id);
    HttpResponse r;
    try {
      r = client.perform(method, base_url_ + path, headers, "");
    } catch (const TransferError& e) {
      for (std::string& h : headers) wipe(h);
      if (idempotent && e.connection_failed() && retries < 2 && !client.aborted()) {
        sleep_before_retry(client, retries == 0 ? tuning_.first_retry_delay : tuning_.second_retry_delay);
        ++retries;
        continue;
      }
      throw MetadataError(e.what());
    }
    for (std::string& h : headers) wipe(h);
    if (idempotent && overloaded(r.status) && retries < 2 && !client.aborted()) {
      std::chrono::milliseconds delay = retries == 0 ? tuning_.first_retry_delay : tuning_.second_retry_delay;
      if (auto after = whole_number(r.header("retry-after")))
        delay = std::chrono::seconds(std::min<std::int64_t>(*after, tuning_.longest_retry_after.count()));
      sleep_before_retry(client, delay);
      ++retries;
      continue;
    }
    if (success(r.status)) return Answer{r.status, std::move(r.body), r.header("x-mstr-total-count")};
    if (r.status == 401) {
      auto e = api_error(r.body);
      if (e && e->code == "ERR009") {
        if (!renewed && renew(client, generation)) {
          renewed = true;
          if (restart_on_renewal) throw SessionRenewed("the session was renewed during " + what);
          continue;
        }
        // The password was wiped after the one new login a run makes.
        throw MetadataError("the server ended the session again after the new login (" +
                            describe(r.status, r.body, what) + ")");
      }
    }
    throw MetadataError(describe(r.status, r.body, what));
  }
}

namespace {

// Both methods' answers carry JSON; anything else is no answer of this API.
Reply json_reply(const char* method, const std::string& path, const std::string& body,
                 const std::optional<std::string>& total) {
  Reply reply;
  reply.body = json::parse(body, nullptr, false);
  if (reply.body.is_discarded())
    throw MetadataError(std::string("the server's answer to ") + method + " " + without_query(path) +
                        " is not valid JSON");
  reply.total = whole_number(total);
  return reply;
}

}  // namespace

Reply RestSession::get(HttpClient& client, const std::string& path, const std::string& project_id,
                       bool restart_on_renewal) {
  Answer a = send(client, "GET", path, project_id, restart_on_renewal);
  return json_reply("GET", path, a.body, a.total);
}

Reply RestSession::post(HttpClient& client, const std::string& path, const std::string& project_id) {
  Answer a = send(client, "POST", path, project_id, false);
  return json_reply("POST", path, a.body, a.total);
}

}  // namespace vorpane::rest
