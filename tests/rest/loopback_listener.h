// tests/rest/loopback_listener.h: a socket listening on a free port of 127.0.0.1 that serves each
// connection on a thread of its own, for the tests' servers that speak raw bytes.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorpane::test {

class LoopbackListener {
 public:
  //! `serve` gets each accepted connection and closes it; `who` names the server in a failure.
  LoopbackListener(const char* who, std::function<void(int fd)> serve);
  //! Tells the connections to end (stopping()) and waits for them.
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  //! True once the listener is going: a connection's loop ends then.
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  std::function<void(int)> serve_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;  // guards connections_
  std::vector<std::thread> connections_;
};

}  // namespace vorpane::test
