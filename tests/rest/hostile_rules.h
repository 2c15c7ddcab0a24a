// tests/rest/hostile_rules.h: the rules of a hostile server's tests: answers of its own, or the
// stub's answers changed.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rest/hostile_server.h"

namespace vorpane::test {

using Rule = HostileServer::Rule;

inline RawAnswer answer(int status, std::string body,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
  headers.emplace_back("Content-Type", "application/json");
  return RawAnswer{status, std::move(headers), std::move(body)};
}

inline std::string api_error(int status, const std::string& message) {
  return answer(status, nlohmann::json{{"code", "ERR001"}, {"message", message}}.dump()).bytes();
}

inline nlohmann::json member(const std::string& id, const std::string& name, int type) {
  return {{"id", id},
          {"name", name},
          {"type", type},
          {"dateCreated", "2024-01-01T00:00:00Z"},
          {"dateModified", "2024-01-02T00:00:00Z"}};
}

// The stub's answer to requests for `method path...`, changed by `change`; others pass.
inline Rule changing(const std::string& method, const std::string& path_prefix,
                     std::function<void(RawAnswer&, const RawRequest&)> change) {
  return [=](const RawRequest& r, HostileServer& server) -> std::optional<std::string> {
    if (r.method != method || r.target.rfind(path_prefix, 0) != 0) return std::nullopt;
    RawAnswer a = server.forward(r);
    change(a, r);
    return a.bytes();
  };
}

// Bytes of our own for requests for `method path...`.
inline Rule answering(const std::string& method, const std::string& path_prefix,
                      std::function<std::string(const RawRequest&, HostileServer&)> bytes) {
  return [=](const RawRequest& r, HostileServer& server) -> std::optional<std::string> {
    if (r.method != method || r.target.rfind(path_prefix, 0) != 0) return std::nullopt;
    return bytes(r, server);
  };
}

inline void set_header(RawAnswer& a, const std::string& name, const std::string& value) {
  for (auto& [n, v] : a.headers)
    if (n == name) v = value;
}

}  // namespace vorpane::test
