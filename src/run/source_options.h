// run/source_options.h: the backend options, from the environment, for both front ends.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "metadata/metadata.h"

namespace vorpane {

//! A variable's value, or nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string&)>;

//! The process's own environment.
Environment process_environment();

//! A setting from the environment that cannot be used; what() names it and says why.
class SettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

//! The options of the backend that a login opens: `ca_file` (empty: VORPANE_CA_FILE), the
//! timeouts VORPANE_CONNECT_TIMEOUT_MS and VORPANE_REQUEST_TIMEOUT_MS (unset: the defaults),
//! `connections` concurrent requests. A timeout that is not a whole number of milliseconds
//! from 1 to a day is a SettingError.
SourceOptions source_options(const Environment& env, std::filesystem::path app_dir,
                             std::string ca_file, int connections);

}  // namespace vorpane
