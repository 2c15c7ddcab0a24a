// metadata/rest/rest_session.h: the login of the REST backend and every request made with it.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "metadata/metadata.h"
#include "metadata/rest/http.h"

namespace vorpane::rest {

//! Settings of the REST backend beyond SourceOptions, fixed in normal use.
struct RestTuning {
  int page_size = 1000;  //!< members per page of a listing
  std::chrono::milliseconds first_retry_delay{300};
  std::chrono::milliseconds second_retry_delay{600};
  std::chrono::seconds longest_retry_after{60};    //!< a longer Retry-After waits this long
  std::chrono::seconds idle_before_keep_alive{60};  //!< idle this long: reset the timers first
};

//! A JSON answer.
struct Reply {
  nlohmann::json body;
  std::optional<std::int64_t> total;  //!< X-MSTR-Total-Count, when sent and readable
};

//! The session was renewed while the request ran; requests bound to the old session (a
//! metadata search's results) must start over.
class SessionRenewed : public MetadataError {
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

  //! Logs in; fails with kIncorrectLogin, kIncorrectServer or the server's description.
  void login(const std::string& user, const std::string& password);
  //! Logs out if logged in; never fails, and forgets the password and token.
  void logout() noexcept;
  bool logged_in() const;

  //! A handle for one thread, sharing the session's cookies.
  std::unique_ptr<HttpClient> new_client() const;
  //! The handle of the calling thread that logged in.
  HttpClient& main_client() { return *main_; }

  //! GET `path` (with its query) under the project `project_id` ("" for none); retried on
  //! connection failures and overload. `restart_on_renewal`: throw SessionRenewed instead of
  //! repeating the request once a new login replaced the session.
  Reply get(HttpClient& client, const std::string& path, const std::string& project_id,
            bool restart_on_renewal = false);
  //! POST with an empty body; never repeated, except after a renewed session.
  Reply post(HttpClient& client, const std::string& path, const std::string& project_id);

  const RestTuning& tuning() const { return tuning_; }
  //! How many logins this session made: a change tells that the server's session was renewed.
  std::uint64_t login_count() const;

 private:
  struct Answer {
    long status;
    std::string body;
    std::optional<std::string> total;
  };
  Answer send(HttpClient& client, const char* method, const std::string& path,
              const std::string& project_id, bool restart_on_renewal);
  void keep_alive(HttpClient& client);
  //! A new login after the session died; false when one was made before.
  bool renew(HttpClient& client, std::uint64_t generation_seen);
  void login_with(HttpClient& client, const std::string& user, const std::string& password);
  void wipe_secrets() noexcept;
  void sleep_before_retry(HttpClient& client, std::chrono::milliseconds delay) const;

  std::string base_url_;
  HttpSettings settings_;
  RestTuning tuning_;
  std::unique_ptr<HttpShare> share_;
  std::unique_ptr<HttpClient> main_;

  mutable std::mutex mutex_;  // guards what follows
  std::string user_;
  std::string password_;  // kept for one new login only, then wiped
  bool may_renew_ = false;
  std::string token_;
  std::uint64_t generation_ = 0;  // counts logins: a request knows which one it used
  std::chrono::steady_clock::time_point last_request_;
  std::mutex renew_mutex_;  // one new login at a time
};

//! The server name as a base URL: without a trailing "/" or "/api".
std::string base_url_of(std::string server_name);

}  // namespace vorpane::rest
