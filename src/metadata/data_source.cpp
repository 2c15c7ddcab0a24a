#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "common/address_login.h"
#include "metadata/metadata.h"
#include "metadata/repository/repository.h"

namespace vorpane {

std::unique_ptr<DataSource> make_rest_source(const std::string& base_url, const SourceOptions& options);

namespace {

std::filesystem::path executable_directory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

// $XDG_DATA_HOME when it is an absolute path (the base directory rules ignore others), else
// ~/.local/share; empty when there is no home at all.
std::filesystem::path user_data_home(const EnvLookup& env) {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return std::filesystem::path(*xdg);
  std::string home;
  if (auto h = env("HOME"); h && !h->empty() && h->front() == '/') {
    home = *h;
  } else {
    passwd pw{};
    passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  if (home.empty()) return {};
  return std::filesystem::path(home) / ".local" / "share";
}

// Fills a fresh folder beside `dir` and renames it into place, so that a start that is cut
// short never leaves a tool folder without its log (a later start would not make it).
void make_tool_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  std::string pattern = (dir.parent_path() / ".vorpane-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return;
  std::filesystem::path fresh(pattern);
  bool ok = std::filesystem::create_directory(fresh / "Log", ec) &&
            std::filesystem::create_directory(fresh / "VorpaneSheets", ec) &&
            std::filesystem::create_directory(fresh / "repositories", ec);
  if (ok) ok = static_cast<bool>(std::ofstream(fresh / "Log" / "VorpaneLog.log", std::ios::binary));
  if (ok) std::filesystem::rename(fresh, dir, ec);
  // Not made, or another start made it first: keep that one.
  if (!ok || ec) std::filesystem::remove_all(fresh, ec);
}

}  // namespace

std::unique_ptr<DataSource> make_data_source(const std::string& server_name,
                                             const SourceOptions& options) {
  if (is_web_address(server_name)) return make_rest_source(server_name, options);
  std::error_code ec;
  if (!server_name.empty() && std::filesystem::is_regular_file(server_name, ec))
    return make_repository_source(std::filesystem::path(server_name), options.threads);
  // A plain name picks a file of the server folder; it must not reach outside it.
  if (server_name.empty() || server_name == "." || server_name == ".." ||
      server_name.find('/') != std::string::npos || server_name.find('\0') != std::string::npos)
    return make_repository_source(std::nullopt);
  for (const auto& folder : {options.app_dir / "repositories", options.package_repositories}) {
    if (folder.empty()) continue;
    auto file = folder / (server_name + ".sqlite");
    if (std::filesystem::is_regular_file(file, ec)) return make_repository_source(file, options.threads);
  }
  return make_repository_source(std::nullopt);
}

std::filesystem::path package_repository_directory() {
  return executable_directory() / VORPANE_SHARE_FROM_BIN / "repositories";
}

std::filesystem::path tool_directory(const std::filesystem::path& exe_dir, const EnvLookup& env) {
  std::error_code ec;
  if (std::filesystem::is_directory(exe_dir / "Log", ec) ||
      std::filesystem::is_directory(exe_dir / "VorpaneSheets", ec))
    return exe_dir;
  auto base = user_data_home(env);
  if (base.empty()) return exe_dir;
  auto dir = base / "vorpane";
  if (!std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) make_tool_directory(dir);
  return dir;
}

std::filesystem::path application_directory() {
  return tool_directory(executable_directory(), [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

}  // namespace vorpane
