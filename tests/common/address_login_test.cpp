#include "common/address_login.h"

#include <gtest/gtest.h>

namespace vorpane {
namespace {

// The login is what precedes the last "@" of the host part, whatever the path holds; a
// server name keeps everything but it.
TEST(AddressLogin, IsTheHostPartBeforeItsLastAtAndIsTakenOutOfServerNames) {
  struct Case {
    const char* address;
    bool login;
    const char* user;
    const char* password;  // nullptr: none given
    const char* without;
  } cases[] = {
      {"https://host/MicroStrategyLibrary", false, "", nullptr,
       "https://host/MicroStrategyLibrary"},
      {"https://admin:Secret123@host/MicroStrategyLibrary", true, "admin", "Secret123",
       "https://host/MicroStrategyLibrary"},
      {"https://admin@host:8443/Library", true, "admin", nullptr, "https://host:8443/Library"},
      {"HTTP://admin:@host", true, "admin", "", "HTTP://host"},
      // An "@" the user did not escape stays in the password; ":" after the first too.
      {"https://admin:p@ss:w@host/x", true, "admin", "p@ss:w", "https://host/x"},
      // After the host part an "@" is the path's, the query's or the fragment's.
      {"https://host/a@b", false, "", nullptr, "https://host/a@b"},
      {"https://host?u=a@b", false, "", nullptr, "https://host?u=a@b"},
      {"https://host#a@b", false, "", nullptr, "https://host#a@b"},
      // A proxy may be given without a scheme; a server name that is no web address is kept.
      {"jdoe:Pr0xy@127.0.0.1:3128", true, "jdoe", "Pr0xy", "jdoe:Pr0xy@127.0.0.1:3128"},
      {"repositories/a@b.sqlite", false, "", nullptr, "repositories/a@b.sqlite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::optional<AddressLogin> login = address_login(c.address);
    ASSERT_EQ(login.has_value(), c.login);
    if (login) {
      EXPECT_EQ(login->user, c.user);
      EXPECT_EQ(login->password.has_value(), c.password != nullptr);
      if (c.password) {
        EXPECT_EQ(*login->password, c.password);
      }
    }
    EXPECT_EQ(server_without_login(c.address), c.without);
  }
  EXPECT_TRUE(is_web_address("HtTpS://host"));
  EXPECT_FALSE(is_web_address("ftp://admin:x@host"));
  EXPECT_FALSE(is_web_address(" https://host"));
}

}  // namespace
}  // namespace vorpane
