// tests/rest/hostile_server.h: a server that answers as a broken or hostile one (or a man in the
// middle of http://) would. It passes each request on to the stub and lets a test's rule answer
// instead, with any bytes at all: deep nesting, endless pages, headers that no server should send.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rest/loopback_listener.h"

namespace vorpane::test {

struct RawRequest {
  std::string method;
  std::string target;  //!< the path with its query, as sent
  std::string head;    //!< the request line and the headers, as sent
  std::string body;
  std::map<std::string, std::string> headers;  //!< names in lower case
  std::string path() const { return target.substr(0, target.find('?')); }
  std::string header(const std::string& lower_case_name) const;
};

//! An answer to send: Content-Length and, unless the connection is kept, "Connection: close"
//! are added to `headers`.
struct RawAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const;  //!< any case
  std::string bytes(bool close = true) const;
};

class HostileServer {
 public:
  //! The bytes to send for a request, or nothing to send the stub's own answer.
  using Rule = std::function<std::optional<std::string>(const RawRequest&, HostileServer&)>;

  HostileServer(std::string upstream_url, Rule rule);

  //! Bytes sent on a kept connection that idles after an answer, as if answering a request
  //! nobody made (`answered`: the bytes of that answer); nothing to send none.
  using Extra = std::function<std::optional<std::string>(const RawRequest& request,
                                                         const std::string& answered)>;
  struct KeptAlive {
    Extra extra;
    std::chrono::milliseconds idle{20};  //!< no request this long after an answer: idle
  };
  //! A server that keeps its connections open: the stub's answers go without
  //! "Connection: close", and a rule's bytes as they are.
  HostileServer(std::string upstream_url, Rule rule, KeptAlive kept);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  //! The stub's answer to `request`.
  RawAnswer forward(const RawRequest& request) const;
  //! Every request received so far.
  std::vector<RawRequest> requests() const;
  //! Waits, but no longer than the server lives.
  void pause(std::chrono::milliseconds how_long) const;
  //! The connections accepted so far.
  int connections() const;
  //! How many times bytes nobody asked for were sent.
  int extras_sent() const { return extras_; }

 private:
  void serve(int fd);

  void serve_kept(int fd);

  std::string upstream_;
  Rule rule_;
  std::optional<KeptAlive> kept_;
  std::atomic<int> extras_{0};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;  // guards requests_ and kept_
  std::vector<RawRequest> requests_;
  LoopbackListener listener_;  // last: its connections end before what they use
};

}  // namespace vorpane::test
