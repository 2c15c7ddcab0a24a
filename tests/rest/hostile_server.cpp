/*
 * Accepts loopback connections, takes each HTTP request apart byte by byte, and replies with the
 * bytes of a test's rule or, when the rule gives none, with the upstream server's answer. The
 * listener hands each socket to serve(), which reads and records a request, asks the rule, writes
 * the reply and closes; with KeptAlive set, serve_kept() repeats these steps on one socket until
 * the peer goes or the listener stops. The recorded requests are shared between the connections
 * and the test under mutex_. The listener's stopping flag ends reads and pauses early, so that
 * destroying the server does not wait for a silent client.
 */
#include "rest/hostile_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace vorpane::test {
namespace {

std::string lower(std::string s) {
  // tolower() is undefined for a negative char, so bytes above 0x7F go through unsigned char
  // first.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Reads until the head is whole and the body has its Content-Length; false when the peer goes.
bool read_request(int fd, const std::atomic<bool>& stopping, RawRequest& r) {
  std::string data;
  char buf[65536];
  std::size_t head_end = std::string::npos, need = 0;
  while (!stopping) {
    if (head_end != std::string::npos && data.size() >= need) break;
    pollfd p{fd, POLLIN, 0};
    // Polls in steps of 50 ms, so that a client which sends nothing cannot keep this thread from
    // seeing `stopping`.
    int n = poll(&p, 1, 50);
    if (n <= 0) continue;
    ssize_t got = recv(fd, buf, sizeof buf, 0);
    if (got <= 0) return false;
    data.append(buf, static_cast<std::size_t>(got));
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      r.head = data.substr(0, head_end);
      std::size_t line_end = r.head.find("\r\n");
      std::string line = r.head.substr(0, line_end);
      std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
      r.method = line.substr(0, sp1);
      r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      // `at` stands on the line break before the next header, and `at + 2` skips it; a line
      // without a colon is left out.
      for (std::size_t at = line_end; at != std::string::npos && at < r.head.size();) {
        std::size_t next = r.head.find("\r\n", at + 2);
        std::string h =
            r.head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        if (std::size_t colon = h.find(':'); colon != std::string::npos)
          r.headers[lower(trim(h.substr(0, colon)))] = trim(h.substr(colon + 1));
        at = next;
      }
      // The size of the whole request: a head of 100 bytes and a Content-Length of 20 need 100 + 4
      // + 20 = 124 bytes. Without the header the body counts as empty.
      need = head_end + 4 +
             static_cast<std::size_t>(std::stoull(
                 r.header("content-length").empty() ? "0" : r.header("content-length")));
    }
  }
  if (stopping) return false;
  // Bytes past `need` are dropped along with `data`, so a client on a kept connection must wait
  // for its answer before it sends the next request.
  r.body = data.substr(head_end + 4, need - head_end - 4);
  return true;
}

void write_all(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    // send() may take only part of the bytes, hence the loop; MSG_NOSIGNAL keeps a closed peer
    // from ending the test process with SIGPIPE.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client gave up: its limits at work
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string RawRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::optional<std::string> RawAnswer::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) return v;
  return std::nullopt;
}

// The length is taken from the body as it is now, so a rule may change the body without touching
// any header.
std::string RawAnswer::bytes(bool close) const {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  return out + "\r\n" + body;
}

HostileServer::HostileServer(std::string upstream_url, Rule rule, KeptAlive kept)
    : HostileServer(std::move(upstream_url), std::move(rule)) {
  std::lock_guard lock(mutex_);  // before the first connection is served
  kept_ = std::move(kept);
}

HostileServer::HostileServer(std::string upstream_url, Rule rule)
    : upstream_(std::move(upstream_url)),
      rule_(std::move(rule)),
      listener_("hostile server", [this](int fd) { serve(fd); }) {}

HostileServer::~HostileServer() = default;

void HostileServer::serve(int fd) {
  ++connections_;
  bool kept = false;
  {
    std::lock_guard lock(mutex_);
    kept = kept_.has_value();
  }
  if (kept) {
    serve_kept(fd);
    return;
  }
  RawRequest request;
  if (read_request(fd, listener_.stopping(), request)) {
    {
      std::lock_guard lock(mutex_);
      // The lock ends before the rule runs, so a rule may call requests(), which takes the same
      // mutex, or wait for long.
      requests_.push_back(request);
    }
    std::optional<std::string> bytes = rule_ ? rule_(request, *this) : std::nullopt;
    write_all(fd, bytes ? *bytes : forward(request).bytes());
  }
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

void HostileServer::serve_kept(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // each write its own segment
  RawRequest request;
  while (read_request(fd, listener_.stopping(), request)) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    std::optional<std::string> rule_bytes = rule_ ? rule_(request, *this) : std::nullopt;
    std::string bytes = rule_bytes ? *rule_bytes : forward(request).bytes(false);
    write_all(fd, bytes);
    pollfd p{fd, POLLIN, 0};
    // A result of 0 means that the client stayed silent for the whole idle time; a next request or
    // a closed connection makes poll() return at once, and no extra bytes go out.
    if (kept_->extra && poll(&p, 1, static_cast<int>(kept_->idle.count())) == 0) {
      if (std::optional<std::string> extra = kept_->extra(request, bytes)) {
        write_all(fd, *extra);
        ++extras_;
      }
    }
    // read_request() adds to the header map, so without a fresh request the headers of the last
    // one would linger.
    request = RawRequest{};
  }
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

int HostileServer::connections() const { return connections_; }

RawAnswer HostileServer::forward(const RawRequest& request) const {
  httplib::Client client(upstream_);
  httplib::Headers headers;
  // Only these headers go upstream; the names are in lower case because read_request() stores them
  // so.
  for (const char* name :
       {"x-mstr-authtoken", "x-mstr-projectid", "cookie", "accept", "content-type"})
    if (auto it = request.headers.find(name); it != request.headers.end())
      headers.emplace(name, it->second);
  httplib::Request req;
  req.method = request.method;
  req.path = request.target;
  req.headers = headers;
  req.body = request.body;
  httplib::Result res = client.send(req);
  RawAnswer answer;
  if (!res) {
    answer.status = 502;
    return answer;
  }
  answer.status = res->status;
  answer.body = res->body;
  for (const auto& [name, value] : res->headers) {
    std::string n = lower(name);
    // These describe the upstream transfer, not the body held here; bytes() writes its own length
    // and connection headers.
    if (n == "content-length" || n == "transfer-encoding" || n == "connection" ||
        n == "keep-alive" || n == "content-encoding")
      continue;
    answer.headers.emplace_back(name, value);
  }
  return answer;
}

std::vector<RawRequest> HostileServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HostileServer::pause(std::chrono::milliseconds how_long) const {
  auto end = std::chrono::steady_clock::now() + how_long;
  // Sleeps in short steps, so that a pause of minutes ends soon after the listener begins to stop.
  while (!listener_.stopping() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace vorpane::test
