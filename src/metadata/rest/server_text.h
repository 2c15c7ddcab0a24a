// metadata/rest/server_text.h: what the server sends, as it may go into a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorpane::rest {

//! Server text (an error message, a name, an ID, curl's description of an answer) as a message
//! or a log line may hold it: every hidden secret replaced by its placeholder, control
//! characters shown visibly, cut to kShownTextMax characters.
std::string shown(std::string_view server_text);

//! A secret this much long or longer is hidden wherever it stands; a shorter one only where it
//! is a word of its own (not inside a run of letters and digits), or a short password would
//! take every such letter out of every message.
inline constexpr std::size_t kShortSecret = 8;

//! The secrets of one session (its tokens, its cookies, the password) that no shown text may
//! hold while this lives, as a server that echoes one must not get it into the log. Each is
//! kept as a keyed digest, not as text: the password is recognised after it was wiped, and a
//! server that sets a new cookie on every answer costs a few bytes an answer. Thread-safe.
class HiddenSecrets {
 public:
  HiddenSecrets();
  ~HiddenSecrets();
  HiddenSecrets(const HiddenSecrets&) = delete;
  HiddenSecrets& operator=(const HiddenSecrets&) = delete;

  //! From now on `secret` is shown as `placeholder` (a text that lives as long as the program);
  //! false when this holds as many secrets as it may (kMostSecrets). An empty secret is none.
  bool add(std::string_view secret, const char* placeholder);
  //! Forgets every secret.
  void clear();

  static constexpr std::size_t kMostSecrets = 1'000'000;

 private:
  friend std::string shown(std::string_view);
  std::uint64_t digest(std::string_view text) const;

  unsigned char key_[16];
  std::size_t count_ = 0;
  // Guarded by the process's lock of secrets: length -> digest -> placeholder.
  std::map<std::size_t, std::unordered_map<std::uint64_t, const char*>, std::greater<>> by_length_;
};

//! One secret hidden while this lives.
class HiddenSecret {
 public:
  HiddenSecret(std::string secret, const char* placeholder);
  HiddenSecret(const HiddenSecret&) = delete;
  HiddenSecret& operator=(const HiddenSecret&) = delete;

 private:
  HiddenSecrets secrets_;
};

}  // namespace vorpane::rest
