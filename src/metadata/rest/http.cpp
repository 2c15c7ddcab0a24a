#include "metadata/rest/http.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

namespace vorpane::rest {
namespace {

template <class T>
void set(CURL* curl, CURLoption option, T value) {
  CURLcode rc = curl_easy_setopt(curl, option, value);
  if (rc != CURLE_OK) throw TransferError(rc, curl_easy_strerror(rc));
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view lower_case_name) const {
  auto it = headers.find(std::string(lower_case_name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

bool TransferError::connection_failed() const {
  switch (code_) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpShare::HttpShare() {
  init_curl_once();
  share_ = curl_share_init();
  if (!share_) throw TransferError(CURLE_OUT_OF_MEMORY, "cannot start an HTTP session");
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HttpShare::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HttpShare::unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpShare::~HttpShare() { curl_share_cleanup(share_); }

void HttpShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<HttpShare*>(self)->locks_[data].lock();
}

void HttpShare::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<HttpShare*>(self)->locks_[data].unlock();
}

void HttpShare::clear_cookies() {
  CURL* curl = curl_easy_init();
  if (!curl) return;
  curl_easy_setopt(curl, CURLOPT_SHARE, share_);
  curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
  curl_easy_cleanup(curl);
}

HttpClient::HttpClient(HttpShare& share, const HttpSettings& settings)
    : share_(share), settings_(settings) {
  init_curl_once();
  curl_ = new_handle();
}

CURL* HttpClient::new_handle() {
  CURL* curl = curl_easy_init();
  if (!curl) throw TransferError(CURLE_OUT_OF_MEMORY, "cannot start an HTTP connection");
  try {
    set(curl, CURLOPT_SHARE, share_.handle());
    set(curl, CURLOPT_COOKIEFILE, "");  // the cookie engine, with no file behind it
    set(curl, CURLOPT_NOSIGNAL, 1L);    // timeouts without signals: several threads use curl
    set(curl, CURLOPT_ERRORBUFFER, error_);
    set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.ca_file.empty()) {
      set(curl, CURLOPT_CAINFO, settings_.ca_file.c_str());
      // An in-house authority often signs the company's https proxy too.
      set(curl, CURLOPT_PROXY_CAINFO, settings_.ca_file.c_str());
    }
    // No proxy option otherwise: libcurl then follows the environment's proxy variables.
    // https:// goes through a proxy as a CONNECT tunnel, verified as without one.
    if (!settings_.proxy.empty()) {
      set(curl, CURLOPT_PROXY, settings_.proxy.c_str());
      set(curl, CURLOPT_NOPROXY, "");  // the given proxy counts for every host
    }
    set(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    set(curl, CURLOPT_FOLLOWLOCATION, 0L);  // a redirect is not an answer of this API
    // A login in the server's address would go out as HTTP Basic credentials: the front ends
    // refuse one, and libcurl never sends one (a proxy's own login is its CURLOPT_PROXY's).
    set(curl, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
    set(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    set(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    set(curl, CURLOPT_ACCEPT_ENCODING,
        "gzip");  // what servers of this API send; listings shrink tenfold
    set(curl, CURLOPT_WRITEFUNCTION, &HttpClient::on_body);
    set(curl, CURLOPT_WRITEDATA, this);
    set(curl, CURLOPT_HEADERFUNCTION, &HttpClient::on_header);
    set(curl, CURLOPT_HEADERDATA, this);
    set(curl, CURLOPT_XFERINFOFUNCTION, &HttpClient::on_progress);
    set(curl, CURLOPT_XFERINFODATA, this);
    set(curl, CURLOPT_NOPROGRESS, 0L);
#if LIBCURL_VERSION_NUM >= 0x075000
    set(curl, CURLOPT_PREREQFUNCTION, &HttpClient::on_prereq);
    set(curl, CURLOPT_PREREQDATA, this);
#endif
  } catch (...) {
    curl_easy_cleanup(curl);
    throw;
  }
  return curl;
}

bool HttpClient::unread_bytes_waiting() const {
  if (kept_socket_ == CURL_SOCKET_BAD) return false;
  pollfd p{kept_socket_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
  // Readable with nothing to read is the peer's end of the connection, which libcurl notices.
  char byte;
  return recv(kept_socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

HttpClient::~HttpClient() { curl_easy_cleanup(curl_); }

size_t HttpClient::on_body(char* data, size_t size, size_t count, void* self) {
  auto* c = static_cast<HttpClient*>(self);
  size_t n = size * count;
  if (c->current_->body.size() + n > c->max_body_) {
    c->too_large_ = true;
    return 0;
  }
  c->current_->body.append(data, n);
  return n;
}

size_t HttpClient::on_header(char* data, size_t size, size_t count, void* self) {
  auto* c = static_cast<HttpClient*>(self);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    c->current_->headers.clear();  // a new status line: interim answers' headers do not count
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name = lower(trim(line.substr(0, colon)));
  std::string_view value = trim(line.substr(colon + 1));
  if (name == "set-cookie") {
    // "name=value; attributes": the value alone.
    std::string_view cookie = value.substr(0, value.find(';'));
    std::size_t eq = cookie.find('=');
    if (eq != std::string_view::npos)
      c->current_->set_cookies.emplace_back(trim(cookie.substr(eq + 1)));
  }
  auto [it, added] = c->current_->headers.try_emplace(std::move(name), value);
  if (!added) {
    it->second += ", ";
    it->second += value;
  }
  return n;
}

std::vector<std::string> HttpClient::cookies() {
  std::vector<std::string> out;
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(curl_, CURLINFO_COOKIELIST, &list) != CURLE_OK) return out;
  for (curl_slist* c = list; c; c = c->next) {
    // Netscape's form: domain, flag, path, secure, expiry, name, value, split by tabs.
    std::string_view line(c->data);
    std::size_t field = 0, at = 0;
    for (; field < 5 && at != std::string_view::npos; ++field) {
      at = line.find('\t', at);
      if (at != std::string_view::npos) ++at;
    }
    if (at == std::string_view::npos) continue;
    std::string cookie(line.substr(at));
    std::size_t tab = cookie.find('\t');
    if (tab != std::string::npos) cookie[tab] = '=';
    out.push_back(std::move(cookie));
  }
  curl_slist_free_all(list);
  return out;
}

int HttpClient::on_prereq(void* self, char*, char*, int, int local_port) {
  // Called once libcurl holds the connection, right before the request goes: the last moment at
  // which bytes waiting on the kept connection cannot be the answer to this request.
  auto* c = static_cast<HttpClient*>(self);
  if (local_port != c->kept_port_ || !c->unread_bytes_waiting()) return 0;  // go on
  c->stray_bytes_ = true;
  return 1;  // CURL_PREREQFUNC_ABORT
}

void HttpClient::drop_connection() {
  // A fresh handle holds no connection: the next answer comes on a connection of its own.
  CURL* fresh = new_handle();
  curl_easy_cleanup(curl_);
  curl_ = fresh;
  kept_socket_ = CURL_SOCKET_BAD;
  kept_port_ = -1;
  ++dropped_;
}

int HttpClient::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HttpClient*>(self)->aborted() ? 1 : 0;
}

HttpResponse HttpClient::perform(const char* method, const std::string& url,
                                 const std::vector<std::string>& headers, std::string_view body,
                                 const RequestLimits& limits) {
  HttpResponse response;
  current_ = &response;
  max_body_ = limits.max_body;
  too_large_ = false;
  error_[0] = '\0';
  curl_slist* list = nullptr;
  for (const std::string& h : headers) {
    curl_slist* next = curl_slist_append(list, h.c_str());
    if (!next) {
      curl_slist_free_all(list);
      throw TransferError(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    list = next;
  }
  CURLcode rc = CURLE_OK;
  try {
#if LIBCURL_VERSION_NUM < 0x075000
    if (unread_bytes_waiting()) drop_connection();  // without on_prereq, the last moment here
#endif
    auto set_request = [&] {
      std::string_view m(method);
      set(curl_, CURLOPT_URL, url.c_str());
      set(curl_, CURLOPT_TIMEOUT_MS,
          static_cast<long>(limits.timeout.value_or(settings_.request_timeout).count()));
      set(curl_, CURLOPT_HTTPHEADER, list);
      if (m == "GET") {
        set(curl_, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
        set(curl_, CURLOPT_HTTPGET, 1L);
      } else {
        set(curl_, CURLOPT_POST, 1L);
        set(curl_, CURLOPT_POSTFIELDS, body.data());
        set(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        set(curl_, CURLOPT_CUSTOMREQUEST,
            m == "POST" ? static_cast<const char*>(nullptr) : method);
      }
    };
    set_request();
    stray_bytes_ = false;
    rc = curl_easy_perform(curl_);
    if (rc == CURLE_ABORTED_BY_CALLBACK && stray_bytes_) {
      // Nothing was sent yet: the request goes once more, on a fresh connection.
      drop_connection();
      set_request();
      rc = curl_easy_perform(curl_);
    }
    kept_socket_ = CURL_SOCKET_BAD;
    kept_port_ = -1;
    // The request's buffers are the caller's: no pointer to them outlives this call.
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  } catch (...) {
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(list);
    current_ = nullptr;
    throw;
  }
  curl_slist_free_all(list);
  current_ = nullptr;
  if (too_large_)
    throw TransferError(CURLE_WRITE_ERROR,
                        "the server's answer is larger than any answer of this API");
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    if (error_[0] != '\0') {
      std::string detail = error_;
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
      if (detail != text) text += " (" + detail + ")";
    }
    throw TransferError(rc, text);
  }
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response.status);
  // The connection libcurl keeps for the next request, when it keeps one. Over HTTP/2 and later
  // every answer names its request, and frames of the connection's own may come at any time.
  long version = 0;
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(curl_, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
      (version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1) &&
      curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
      socket != CURL_SOCKET_BAD) {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
      kept_socket_ = socket;
      kept_port_ = ntohs(local.ss_family == AF_INET6
                             ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    }
  }
  return response;
}

}  // namespace vorpane::rest
