#include <unistd.h>

#include <system_error>

#include "metadata/metadata.h"
#include "metadata/repository/repository.h"

namespace vorpane {

std::unique_ptr<DataSource> make_rest_source(const std::string& base_url, const SourceOptions& options);

namespace {

bool starts_with_ci(const std::string& s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::unique_ptr<DataSource> make_data_source(const std::string& server_name,
                                             const SourceOptions& options) {
  if (starts_with_ci(server_name, "http://") || starts_with_ci(server_name, "https://"))
    return make_rest_source(server_name, options);
  std::error_code ec;
  if (!server_name.empty() && std::filesystem::is_regular_file(server_name, ec))
    return make_repository_source(std::filesystem::path(server_name));
  // A plain name picks a file of the server folder; it must not reach outside it.
  if (server_name.empty() || server_name == "." || server_name == ".." ||
      server_name.find('/') != std::string::npos || server_name.find('\0') != std::string::npos)
    return make_repository_source(std::nullopt);
  auto file = options.app_dir / "repositories" / (server_name + ".sqlite");
  if (std::filesystem::is_regular_file(file, ec)) return make_repository_source(file);
  return make_repository_source(std::nullopt);
}

std::filesystem::path application_directory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

}  // namespace vorpane
