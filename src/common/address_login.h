// common/address_login.h: the login written into an address ("user:password@" in
// "https://user:password@host/path"). A proxy's address may carry its own login; a server's
// never does: the tool logs in with its own user name and password.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorpane {

//! The login of an address written [scheme://][user[:password]@]host[:port][/path], as written.
struct AddressLogin {
  std::string_view user;
  std::optional<std::string_view> password;  //!< after the user's first ":", when there is one
};

//! The login of `address`: what comes before the last "@" of its host part; nothing without one.
std::optional<AddressLogin> address_login(std::string_view address);

//! Whether `server` is a REST server's address: http:// or https://, in any case.
bool is_web_address(std::string_view server);

//! A server name with the login of a web address taken out ("https://host/path"); any other
//! server name as it is. For server names read back from files written before logins in
//! addresses were refused.
std::string server_without_login(std::string_view server);

}  // namespace vorpane
