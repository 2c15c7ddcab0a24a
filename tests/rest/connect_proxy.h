// tests/rest/connect_proxy.h: an https proxy as companies run them: it opens CONNECT tunnels
// and relays their bytes, keeping a copy of every byte it saw.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "rest/loopback_listener.h"

namespace vorpane::test {

class ConnectProxy {
 public:
  //! Listens on a free port of 127.0.0.1; tunnels go to the host and port a CONNECT names.
  ConnectProxy();
  ~ConnectProxy() = default;
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  //! The request lines received ("CONNECT 127.0.0.1:4431 HTTP/1.1"; any other is refused).
  std::vector<std::string> request_lines() const;
  //! Every byte that went through the proxy, both ways, heads included.
  std::string seen() const;

 private:
  void serve(int client);

  mutable std::mutex mutex_;  // guards what follows
  std::vector<std::string> request_lines_;
  std::string seen_;
  LoopbackListener listener_;  // last: its connections end before what they use
};

}  // namespace vorpane::test
