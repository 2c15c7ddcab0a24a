#include "common/address_login.h"

#include <cctype>

namespace vorpane {
namespace {

// Where the host part of `address` begins and ends.
std::pair<std::size_t, std::size_t> host_part(std::string_view address) {
  std::size_t begin = address.find("://");
  begin = begin == std::string_view::npos ? 0 : begin + 3;
  std::size_t end = address.find_first_of("/?#", begin);
  return {begin, end == std::string_view::npos ? address.size() : end};
}

}  // namespace

std::optional<AddressLogin> address_login(std::string_view address) {
  auto [begin, end] = host_part(address);
  std::string_view host = address.substr(begin, end - begin);
  std::size_t at = host.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view login = host.substr(0, at);
  std::size_t colon = login.find(':');
  if (colon == std::string_view::npos) return AddressLogin{login, std::nullopt};
  return AddressLogin{login.substr(0, colon), login.substr(colon + 1)};
}

bool is_web_address(std::string_view server) {
  auto starts = [&](std::string_view scheme) {
    if (server.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(server[i])) != scheme[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

std::string server_without_login(std::string_view server) {
  if (!is_web_address(server)) return std::string(server);
  auto [begin, end] = host_part(server);
  std::size_t at = server.substr(begin, end - begin).rfind('@');
  if (at == std::string_view::npos) return std::string(server);
  return std::string(server.substr(0, begin)) + std::string(server.substr(begin + at + 1));
}

}  // namespace vorpane
