/*
 * Binds and listens before starting the accept thread, so port() is valid once construction
 * succeeds, and ends by joining the acceptor before the connection threads it created.
 */
#include "rest/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace vorpane::test {

LoopbackListener::LoopbackListener(const char* who, std::function<void(int fd)> serve)
    : serve_(std::move(serve)) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0, so bind picks a free port and getsockname writes it back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error(std::string(who) + ": cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      // The 50 ms timeout lets the loop notice stopping_ even when nobody connects.
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve_(fd); });
    }
  });
}

LoopbackListener::~LoopbackListener() {
  stopping_ = true;
  acceptor_.join();
  // The acceptor has ended, so nothing can add to connections_ here.
  for (std::thread& t : connections_) t.join();
  close(listener_);
}

}  // namespace vorpane::test
