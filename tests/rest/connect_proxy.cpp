#include "rest/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


namespace vorpane::test {
namespace {

bool send_all(int fd, const char* data, std::size_t size) {
  for (std::size_t sent = 0; sent < size;) {
    ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

int connect_to(const std::string& host, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ConnectProxy::ConnectProxy() : listener_("proxy", [this](int fd) { serve(fd); }) {}

std::vector<std::string> ConnectProxy::request_lines() const {
  std::lock_guard lock(mutex_);
  return request_lines_;
}

std::string ConnectProxy::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void ConnectProxy::serve(int client) {
  std::string head;
  char buf[65536];
  while (!listener_.stopping() && head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t end = head.find("\r\n\r\n");
  std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mutex_);
    seen_ += head;
    if (!line.empty()) request_lines_.push_back(line);
  }
  int upstream = -1;
  // "CONNECT host:port HTTP/1.1"; nothing after the head: a client speaks once it is answered.
  if (end != std::string::npos && end + 4 == head.size() && line.rfind("CONNECT ", 0) == 0) {
    std::string authority = line.substr(8, line.find(' ', 8) - 8);
    std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos)
      upstream = connect_to(authority.substr(0, colon), std::stoi(authority.substr(colon + 1)));
  }
  if (upstream < 0) {
    static const char refused[] =
        "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send_all(client, refused, sizeof refused - 1);
    close(client);
    return;
  }
  static const char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  send_all(client, established, sizeof established - 1);
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  for (bool open = true; open && !listener_.stopping();) {
    if (poll(fds, 2, 50) <= 0) continue;
    for (int k = 0; k < 2 && open; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = recv(fds[k].fd, buf, sizeof buf, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      {
        std::lock_guard lock(mutex_);
        seen_.append(buf, static_cast<std::size_t>(n));
      }
      open = send_all(fds[1 - k].fd, buf, static_cast<std::size_t>(n));
    }
  }
  close(upstream);
  close(client);
}

}  // namespace vorpane::test
