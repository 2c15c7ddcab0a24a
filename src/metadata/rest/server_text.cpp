/*
 * Swaps known secrets in server text for placeholders before the text goes into a message. Each
 * HiddenSecrets joins one process-wide list when built and leaves it when destroyed; shown()
 * checks the text against the sets in that list. One mutex guards the list and each set's map and
 * count. Secrets are matched by length and keyed digest, so add() keeps no plain text.
 */
#include "metadata/rest/server_text.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/visible_text.h"

namespace vorpane::rest {
namespace {

static_assert(crypto_shorthash_KEYBYTES == 16 && crypto_shorthash_BYTES == 8);

// Every thread of every session builds messages: one list for the process.
std::mutex secrets_mutex;
// Callers hold secrets_mutex. The list is built inside the first set's constructor, so it outlives
// even a set with static storage.
std::vector<HiddenSecrets*>& live_sets() {
  static std::vector<HiddenSecrets*> list;
  return list;
}

// Letters, digits and the bytes of non-ASCII characters make words.
bool word_byte(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

// A short secret at `at` counts only as a word of its own: it neither continues a word before
// it nor one after it.
bool stands_alone(std::string_view text, std::size_t at, std::size_t length) {
  // With the secret "pw1", "pw1," matches but "pw12" does not. A secret that starts or ends with
  // punctuation ignores its neighbour on that side.
  if (word_byte(text[at]) && at > 0 && word_byte(text[at - 1])) return false;
  std::size_t end = at + length;
  return !(word_byte(text[end - 1]) && end < text.size() && word_byte(text[end]));
}

}  // namespace

HiddenSecrets::HiddenSecrets() {
  // A repeated sodium_init() returns 1, not an error, so each set may call it.
  if (sodium_init() < 0) throw std::runtime_error("cannot start the password library");
  crypto_shorthash_keygen(key_);
  std::lock_guard lock(secrets_mutex);
  live_sets().push_back(this);
}

HiddenSecrets::~HiddenSecrets() {
  {
    // Leaving the list first keeps shown() from using a wiped key or a destroyed map.
    std::lock_guard lock(secrets_mutex);
    auto& list = live_sets();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  sodium_memzero(key_, sizeof key_);
}

std::uint64_t HiddenSecrets::digest(std::string_view text) const {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key_);
  std::uint64_t d = 0;
  for (unsigned char b : out) d = (d << 8) | b;
  return d;
}

bool HiddenSecrets::add(std::string_view secret, const char* placeholder) {
  if (secret.empty()) return true;
  // Needs no lock: key_ stays the same from construction to destruction.
  std::uint64_t d = digest(secret);
  std::lock_guard lock(secrets_mutex);
  auto& same_length = by_length_[secret.size()];
  // A repeated secret keeps its first placeholder and succeeds even in a full set.
  if (same_length.count(d)) return true;
  if (count_ >= kMostSecrets) return false;
  same_length.emplace(d, placeholder);
  ++count_;
  return true;
}

void HiddenSecrets::clear() {
  std::lock_guard lock(secrets_mutex);
  by_length_.clear();
  count_ = 0;
}

std::string shown(std::string_view server_text) {
  // The shown characters lie well inside this much of a long text (4 bytes a character at most).
  std::string_view text = server_text.substr(0, 64 * kShownTextMax);
  std::string hidden;
  {
    std::lock_guard lock(secrets_mutex);
    const auto& sets = live_sets();
    bool any =
        std::any_of(sets.begin(), sets.end(), [](const HiddenSecrets* s) { return s->count_ > 0; });
    if (!any) return visible_text(text, kShownTextMax);
    hidden.reserve(text.size());
    // The longest match at a position wins, over all sets: with "abcdefgh" and "abcdefghij" both
    // hidden, the text "abcdefghij" leaves no "ij" behind.
    for (std::size_t at = 0; at < text.size();) {
      std::size_t longest = 0;
      const char* placeholder = nullptr;
      for (const HiddenSecrets* s : sets) {
        for (const auto& [length, digests] : s->by_length_) {
          if (length <= longest) break;  // lengths come longest first
          if (digests.empty() || at + length > text.size()) continue;
          if (length < kShortSecret && !stands_alone(text, at, length)) continue;
          // Each set has its own random key, so the piece is digested anew for each.
          auto it = digests.find(s->digest(text.substr(at, length)));
          if (it == digests.end()) continue;
          longest = length;
          placeholder = it->second;
        }
      }
      if (placeholder) {
        hidden += placeholder;
        at += longest;
      } else {
        hidden += text[at++];
      }
    }
  }
  // Comes after the replacing, as escaped or cut text might no longer match a secret.
  std::string out = visible_text(hidden, kShownTextMax);
  if (!hidden.empty()) sodium_memzero(hidden.data(), hidden.size());
  return out;
}

HiddenSecret::HiddenSecret(std::string secret, const char* placeholder) {
  // A new set is empty, so add() cannot refuse for lack of room.
  secrets_.add(secret, placeholder);
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
}

}  // namespace vorpane::rest
