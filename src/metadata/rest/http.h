// metadata/rest/http.h: one HTTP request at a time over libcurl, for the REST backend.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorpane::rest {

//! An answer of the server, whatever its status.
struct HttpResponse {
  long status = 0;
  std::string body;
  //! Names in lower case; a header sent more than once holds its values joined by ", ", as
  //! HTTP reads such a list (Set-Cookie aside).
  std::map<std::string, std::string> headers;
  std::vector<std::string> set_cookies;  //!< the value of each cookie the answer sets

  std::optional<std::string> header(std::string_view lower_case_name) const;
};

//! No answer came: curl's code and text.
class TransferError : public std::runtime_error {
 public:
  TransferError(CURLcode code, const std::string& text) : std::runtime_error(text), code_(code) {}
  CURLcode code() const { return code_; }
  //! The connection failed or broke: another try may get through.
  bool connection_failed() const;

 private:
  CURLcode code_;
};

//! What every handle of a session shares: the cookie jar, resolved names and TLS sessions.
class HttpShare {
 public:
  HttpShare();
  ~HttpShare();
  HttpShare(const HttpShare&) = delete;
  HttpShare& operator=(const HttpShare&) = delete;
  CURLSH* handle() const { return share_; }
  //! Forgets every cookie (a new login starts a new jar).
  void clear_cookies();

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);
  CURLSH* share_ = nullptr;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
};

//! What one request may cost: its answer's size and its time.
struct RequestLimits {
  std::size_t max_body = std::size_t{256} * 1024 * 1024;
  std::optional<std::chrono::milliseconds> timeout;  //!< else the settings' request timeout
};

struct HttpSettings {
  std::string ca_file;  //!< extra certificate authorities; "" for the system's
  //! The proxy for every request; "" leaves it to libcurl's https_proxy, http_proxy, no_proxy.
  std::string proxy;
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds request_timeout{120000};
};

//! One easy handle: its own connection, the session's shared cookies. Not for two threads.
class HttpClient {
 public:
  HttpClient(HttpShare& share, const HttpSettings& settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  //! Sends one request and waits for its whole answer; throws TransferError without one, or
  //! when the answer is larger than `limits` allow.
  HttpResponse perform(const char* method, const std::string& url,
                       const std::vector<std::string>& headers, std::string_view body,
                       const RequestLimits& limits = {});

  //! The cookies the session's jar holds, as "name=value".
  std::vector<std::string> cookies();

  //! While *flag is true, transfers end at once (a run that stops does not wait for them).
  void set_abort_flag(const std::atomic<bool>* flag) { abort_ = flag; }
  bool aborted() const { return abort_ && abort_->load(); }

  //! Connections given up because bytes that no request asked for were waiting on them.
  int dropped_connections() const { return dropped_; }

 private:
  CURL* new_handle();
  //! Closes the kept connection: the handle is made anew.
  void drop_connection();
  //! Bytes wait on the kept connection of the last transfer: the server sent more than its
  //! answer, and libcurl would take them for the next request's answer.
  bool unread_bytes_waiting() const;

  HttpShare& share_;
  HttpSettings settings_;
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int on_prereq(void* self, char*, char*, int, int local_port);

  CURL* curl_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
  HttpResponse* current_ = nullptr;
  std::size_t max_body_ = 0;
  bool too_large_ = false;
  const std::atomic<bool>* abort_ = nullptr;
  curl_socket_t kept_socket_ = CURL_SOCKET_BAD;  // HTTP/1 only: later versions frame answers
  int kept_port_ = -1;                           // its local port: on_prereq tells it so
  bool stray_bytes_ = false;                     // a request stopped before it went
  int dropped_ = 0;
};

//! Starts libcurl once per process, before any thread uses it.
void init_curl_once();

}  // namespace vorpane::rest
