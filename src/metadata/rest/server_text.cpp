#include "metadata/rest/server_text.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "common/visible_text.h"

namespace vorpane::rest {
namespace {

struct Secret {
  const std::string* text;
  const char* placeholder;
};

// Every thread of every session builds messages: one list for the process.
std::mutex secrets_mutex;
std::vector<Secret>& secrets() {
  static std::vector<Secret> list;
  return list;
}

}  // namespace

std::string shown(std::string_view server_text) {
  // The shown characters lie well inside this much of a long text (4 bytes a character at most).
  std::string text(server_text.substr(0, 64 * kShownTextMax));
  {
    std::lock_guard lock(secrets_mutex);
    for (const Secret& s : secrets()) {
      const std::string& secret = *s.text;
      for (std::size_t at = 0; (at = text.find(secret, at)) != std::string::npos;) {
        text.replace(at, secret.size(), s.placeholder);
        at += std::char_traits<char>::length(s.placeholder);
      }
    }
  }
  std::string out = visible_text(text, kShownTextMax);
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  return out;
}

HiddenSecret::HiddenSecret(std::string secret, const char* placeholder)
    : secret_(std::move(secret)) {
  if (secret_.empty()) return;
  std::lock_guard lock(secrets_mutex);
  secrets().push_back({&secret_, placeholder});
}

HiddenSecret::~HiddenSecret() {
  if (secret_.empty()) return;
  {
    std::lock_guard lock(secrets_mutex);
    auto& list = secrets();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Secret& s) { return s.text == &secret_; }),
               list.end());
  }
  sodium_memzero(secret_.data(), secret_.size());
}

}  // namespace vorpane::rest
