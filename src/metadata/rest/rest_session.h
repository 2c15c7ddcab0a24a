// metadata/rest/rest_session.h: the login of the REST backend and every request made with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cell_text.h"
#include "metadata/metadata.h"
#include "metadata/rest/http.h"
#include "metadata/rest/server_text.h"

namespace vorpane::rest {

//! Settings of the REST backend beyond SourceOptions, fixed in normal use.
struct RestTuning {
  int page_size = 1000;  //!< members per page of a listing
  //! Most entries of one listing (a folder, a schema list): the rows of a sheet below its heading.
  std::int64_t most_entries = kSheetRows - 1;
  std::chrono::milliseconds first_retry_delay{300};
  std::chrono::milliseconds second_retry_delay{600};
  std::chrono::seconds longest_retry_after{30};  //!< a longer Retry-After waits this long
  std::chrono::milliseconds logout_timeout{
      5000};  //!< the logout is a courtesy: never the run's time
  std::chrono::seconds idle_before_keep_alive{60};  //!< idle this long: reset the timers first
};

//! Deepest nesting of arrays and objects in an answer: copying, printing or freeing a value
//! recurses once a level, and none of this API's answers goes past a handful.
inline constexpr int kDeepestAnswer = 64;

enum class AnswerFault { none, not_json, too_deep, too_many_values };
struct ParsedAnswer {
  nlohmann::json value;  //!< discarded (is_discarded()) unless fault is none
  AnswerFault fault;
};

//! `text` as JSON, unless it is not JSON, nests deeper than kDeepestAnswer or holds more than
//! about `most_values` values (each array, object and scalar counts one, string keys aside);
//! these are found before anything is built, so that a refused answer costs no memory.
ParsedAnswer parse_answer(std::string_view text, std::size_t most_values);

//! A count the server gives (X-MSTR-Total-Count, "totalItems") as a number of entries: nothing
//! when absent, a MetadataError naming `what` when it is not a whole number from 0 to 2^63 - 1.
std::optional<std::int64_t> server_total(const nlohmann::json* count, const std::string& what);
std::optional<std::int64_t> server_total(const std::optional<std::string>& header,
                                         const std::string& what);

//! The count of entries of a paged listing (a folder, a search's results): the first one stated
//! holds for every page, and a page that states another ends the listing with a MetadataError.
class ListingTotal {
 public:
  //! `what` names the listing; `known`: its count as stated before its first page (a search's
  //! "totalItems").
  explicit ListingTotal(std::string what, std::optional<std::int64_t> known = std::nullopt)
      : what_(std::move(what)), count_(known), stated_(known.has_value()) {}
  //! A page's own count (X-MSTR-Total-Count), when it states one.
  void page(const std::optional<std::int64_t>& stated);
  //! Nothing when the listing states no count: a short or empty page then ends it.
  const std::optional<std::int64_t>& count() const { return count_; }

 private:
  std::string what_;
  std::optional<std::int64_t> count_;
  bool stated_;  // the count was stated before this page or on an earlier one
};

//! A JSON answer.
struct Reply {
  nlohmann::json body;
  std::optional<std::int64_t> total;  //!< X-MSTR-Total-Count, when sent
};

//! The session was renewed while the request ran; requests bound to the old session (a
//! metadata search's results) must start over.
class SessionRenewed : public MetadataError {
 public:
  using MetadataError::MetadataError;
};

//! A request that timed out, on the way or at the server (its own timeout): a search may be
//! tried once more.
class RequestTimedOut : public MetadataError {
 public:
  using MetadataError::MetadataError;
};

//! Token, cookies and password of one login, shared by every thread of a run. Failures are
//! MetadataErrors whose text never holds the password or the token.
class RestSession {
 public:
  RestSession(std::string base_url, const SourceOptions& options, const RestTuning& tuning);
  ~RestSession();
  RestSession(const RestSession&) = delete;
  RestSession& operator=(const RestSession&) = delete;

  //! Logs in; fails with kIncorrectLogin, kIncorrectServer or the server's description. A user
  //! or password that is not UTF-8 fails before anything is sent, and the failure shows neither.
  //! A new login after the session died uses the same `mode`.
  void login(const std::string& user, const std::string& password,
             LoginMode mode = LoginMode::standard);
  //! Logs out if logged in; never fails, and forgets the password and token.
  void logout() noexcept;
  //! A new login of the same user in a session of its own (its own token and cookies), for work
  //! that the server does one at a time per session; fails once the password is forgotten (a
  //! renewed session) and as a login fails.
  std::unique_ptr<RestSession> another_login() const;
  bool logged_in() const;

  //! A handle for one thread, sharing the session's cookies.
  std::unique_ptr<HttpClient> new_client() const;
  //! The handle of the calling thread that logged in.
  HttpClient& main_client() { return *main_; }

  //! GET `path` (with its query) under the project `project_id` ("" for none); retried on
  //! connection failures and overload, within the request timeout, waits included.
  //! `restart_on_renewal`: throw SessionRenewed instead of repeating the request once a new
  //! login replaced the session.
  Reply get(HttpClient& client, const std::string& path, const std::string& project_id,
            bool restart_on_renewal = false);
  //! POST with an empty body; never repeated, except after a renewed session.
  Reply post(HttpClient& client, const std::string& path, const std::string& project_id);

  const RestTuning& tuning() const { return tuning_; }
  //! How many logins this session made: a change tells that the server's session was renewed.
  std::uint64_t login_count() const;

 private:
  struct Request {
    const char* method;  // "GET", "POST" or "PUT"
    const std::string& path;
    const std::string& project_id;
    bool restart_on_renewal;
    bool idempotent() const { return std::string_view(method) != "POST"; }
    std::string what() const;  // the method and the path without its query, for messages
  };
  struct Answer {
    std::string body;
    std::optional<std::string> total;
  };
  Reply request(HttpClient& client, const Request& request);
  //! A keep-alive first when the session idled, then the request.
  Answer send(HttpClient& client, const Request& request);
  //! Tries, waits before retries, and a new login when the session died.
  Answer exchange(HttpClient& client, const Request& request);
  //! One try with the session's token; `generation`: the login it used.
  HttpResponse try_once(HttpClient& client, const Request& request,
                        std::chrono::steady_clock::time_point deadline, std::uint64_t& generation);
  //! Waits before the retry after `retries` retries; false when none is left or the wait
  //! would pass the deadline.
  bool wait_to_retry(HttpClient& client, const Request& request, int& retries,
                     const std::optional<std::string>& retry_after,
                     std::chrono::steady_clock::time_point deadline);
  void keep_alive(HttpClient& client);
  //! A new login after the session died; false when one was made before.
  bool renew(HttpClient& client, std::uint64_t generation_seen);
  void login_with(HttpClient& client, const std::string& user, const std::string& password);
  //! Takes the session's token and cookie from a login's answer, refusing any that a header
  //! cannot carry as they are.
  void start_session(HttpClient& client, std::string token);
  void wipe_secrets() noexcept;
  //! Hides the values of the cookies that `response` sets, from now on.
  void hide_cookies(const HttpResponse& response);
  void sleep_before_retry(HttpClient& client, std::chrono::milliseconds delay) const;
  void notice(const std::string& text) const;

  std::string base_url_;
  HttpSettings settings_;
  RestTuning tuning_;
  std::unique_ptr<HttpShare> share_;
  std::unique_ptr<HttpClient> main_;
  std::vector<std::unique_ptr<HiddenSecret>> hidden_proxy_;  // the proxies' passwords

  mutable std::mutex mutex_;  // guards what follows
  std::string user_;
  std::string password_;  // kept for one new login only, then wiped
  int login_mode_ = 1;    // the API's loginMode
  bool may_renew_ = false;
  std::string token_;
  std::uint64_t generation_ = 0;  // counts logins: a request knows which one it used
  std::chrono::steady_clock::time_point last_request_;
  std::mutex renew_mutex_;  // one new login at a time
  std::function<void(const std::string&)> notice_;
  //! The password, every token and every cookie value of the session, until the logout.
  HiddenSecrets hidden_;
  SourceOptions options_;  // for another login
};

//! The server name as a base URL: without a trailing "/" or "/api".
std::string base_url_of(std::string server_name);

}  // namespace vorpane::rest
