#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "metadata/metadata.h"
#include "support/fixture.h"

namespace vorpane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ToolDirectory, BesideTheExecutableWhenItsFoldersAreThere) {
  for (const char* folder : {"Log", "VorpaneSheets"}) {
    SCOPED_TRACE(folder);
    TempDir t;
    fs::create_directories(t.path() / "bin" / folder);
    auto env = env_of({{"HOME", (t.path() / "home").string()}});
    EXPECT_EQ(tool_directory(t.path() / "bin", env), t.path() / "bin");
    EXPECT_FALSE(fs::exists(t.path() / "home"));
  }
}

TEST(ToolDirectory, PerUserFolderMadeWholeOnTheFirstStart) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;  // "@" stands for the temporary folder
    const char* want;                         // below the temporary folder
  };
  const Case cases[] = {
      {"XDG_DATA_HOME", {{"XDG_DATA_HOME", "@/data"}, {"HOME", "@/home"}}, "data/vorpane"},
      {"HOME", {{"HOME", "@/home"}}, "home/.local/share/vorpane"},
      {"empty XDG_DATA_HOME", {{"XDG_DATA_HOME", ""}, {"HOME", "@/home"}}, "home/.local/share/vorpane"},
      {"relative XDG_DATA_HOME", {{"XDG_DATA_HOME", "data"}, {"HOME", "@/home"}}, "home/.local/share/vorpane"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    fs::create_directories(t.path() / "bin");
    std::map<std::string, std::string> vars;
    for (auto [k, v] : c.env) {
      if (!v.empty() && v[0] == '@') v = t.path().string() + v.substr(1);
      vars[k] = v;
    }
    fs::path dir = tool_directory(t.path() / "bin", env_of(vars));
    EXPECT_EQ(dir, t.path() / c.want);
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"Log", "VorpaneSheets", "repositories"}));
    EXPECT_EQ(entries(dir / "Log"), (std::vector<std::string>{"VorpaneLog.log"}));
    EXPECT_EQ(fs::file_size(dir / "Log" / "VorpaneLog.log"), 0u);
    // Nothing is left of the folder it was filled in.
    EXPECT_EQ(entries(dir.parent_path()), (std::vector<std::string>{"vorpane"}));
    EXPECT_TRUE(entries(t.path() / "bin").empty());
  }
}

TEST(ToolDirectory, LaterStartsLeaveTheFolderAsItIs) {
  TempDir t;
  auto env = env_of({{"HOME", t.path().string()}});
  fs::path dir = tool_directory(t.path() / "bin", env);
  fs::remove(dir / "Log" / "VorpaneLog.log");
  std::ofstream(dir / "VorpaneSheets" / "kept.xls") << "x";
  EXPECT_EQ(tool_directory(t.path() / "bin", env), dir);
  EXPECT_FALSE(fs::exists(dir / "Log" / "VorpaneLog.log"));
  EXPECT_TRUE(fs::exists(dir / "VorpaneSheets" / "kept.xls"));

  // A folder someone made by hand is not filled in either.
  TempDir u;
  fs::create_directories(u.path() / ".local" / "share" / "vorpane");
  fs::path own = tool_directory(u.path() / "bin", env_of({{"HOME", u.path().string()}}));
  EXPECT_TRUE(entries(own).empty());
}

}  // namespace
}  // namespace vorpane
