// demo/demo_builder.h: writes seeded demo repositories.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorpane {

struct DemoOptions {
  std::filesystem::path out;              //!< the repository file to write (replaced whole)
  std::int64_t objects = 5000;            //!< size of the first project (all rows of objects)
  int projects = 3;                       //!< number of projects; the others stay small
  std::uint64_t seed = 1;                 //!< same seed, same options: the same file, byte for byte
  std::string user = "Administrator";     //!< the login that the demo accepts
  std::string password;                   //!< its password (may be empty)
};

//! Builds a realistic repository (shared format version 1). Throws std::runtime_error with a
//! clear description on failure and leaves no file under `out` then.
void build_demo_repository(const DemoOptions& options);

}  // namespace vorpane
