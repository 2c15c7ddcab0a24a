/*
 * Builds the options a backend is opened with from the caller's arguments and a lookup function
 * for environment variables. source_options() reads variables only through that function, so it
 * runs on a made-up environment as well as on the one process_environment() wraps. A timeout that
 * is set but unusable throws before any options are returned.
 */
#include "run/source_options.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace vorpane {
namespace {

constexpr std::int64_t kLongestTimeoutMs = 24 * 60 * 60 * 1000;

// Zero is refused: libcurl takes it as no timeout at all.
std::chrono::milliseconds timeout_from_env(const Environment& env, const char* name,
                                           std::chrono::milliseconds fallback) {
  std::optional<std::string> text = env(name);
  if (!text) return fallback;
  std::int64_t ms = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
  // from_chars skips no blanks and stops at the first character it cannot use: "500ms" parses as
  // 500 but fails the end check, while " 500", an empty text and a number beyond 64 bits fail
  // through ec.
  if (ec != std::errc() || end != text->data() + text->size() || ms < 1 || ms > kLongestTimeoutMs)
    throw SettingError(std::string(name) + " takes a whole number of milliseconds from 1 to " +
                       std::to_string(kLongestTimeoutMs) + ", not \"" + *text + "\"");
  return std::chrono::milliseconds(ms);
}

}  // namespace

Environment process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

SourceOptions source_options(const Environment& env, std::filesystem::path app_dir,
                             std::string ca_file, int connections) {
  SourceOptions options;
  options.connect_timeout = timeout_from_env(env, "VORPANE_CONNECT_TIMEOUT_MS", options.connect_timeout);
  options.request_timeout = timeout_from_env(env, "VORPANE_REQUEST_TIMEOUT_MS", options.request_timeout);
  options.app_dir = std::move(app_dir);
  options.ca_file = ca_file.empty() ? env("VORPANE_CA_FILE").value_or("") : std::move(ca_file);
  options.connections = connections;
  return options;
}

}  // namespace vorpane
