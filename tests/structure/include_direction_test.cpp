// Includes run one way: a folder of src/ includes only the folders below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace vorpane {
namespace {

namespace fs = std::filesystem;

// What each folder of src/ may include (besides itself). common ← metadata ← collect ←
// workbook ← run ← cli, gui; compare reads workbooks; demo writes repositories.
const std::map<std::string, std::set<std::string>>& allowed() {
  // The sets are complete and are not followed further: compare may include workbook but not
  // collect, though workbook itself may. A new folder needs an entry here before the test lets it
  // in.
  static const std::map<std::string, std::set<std::string>> rules = {
      {"common", {}},
      {"metadata", {"common"}},
      {"collect", {"common", "metadata"}},
      {"workbook", {"common", "metadata", "collect"}},
      {"compare", {"common", "workbook"}},
      {"demo", {"common", "metadata"}},
      {"run", {"common", "metadata", "collect", "workbook", "compare"}},
      {"cli", {"common", "metadata", "collect", "workbook", "compare", "demo", "run"}},
      {"gui", {"common", "metadata", "collect", "workbook", "compare", "run"}},
  };
  return rules;
}

struct Include {
  std::string file;  // relative to src/
  int line;
  std::string target;
};

// Reads the text line by line without a preprocessor, so includes under an inactive #if are found
// too.
std::vector<Include> includes_under(const fs::path& src) {
  // The backslash keeps the closing bracket and the last quote from meeting, which would end the
  // raw string there; the pattern still matches a plain quote.
  static const std::regex quoted(R"(^\s*#\s*include\s*"([^"]+)\")");
  static const std::regex angled(R"(^\s*#\s*include\s*<([^>]+)>)");
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    std::ifstream in(entry.path());
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
      ++line;
      std::smatch m;
      std::string rel = fs::relative(entry.path(), src).string();
      // Angled targets keep their opening "<", by which the test later tells them from quoted
      // ones.
      if (std::regex_search(text, m, quoted)) found.push_back({rel, line, m[1]});
      else if (std::regex_search(text, m, angled)) found.push_back({rel, line, "<" + m[1].str() + ">"});
    }
  }
  return found;
}

// "metadata/repository/sqlite.h" gives "metadata". Without a slash find() returns npos and the
// whole text comes back, so a file directly in src/ counts as a folder of its own name, which has
// no rule.
std::string top_folder(const std::string& path) { return path.substr(0, path.find('/')); }

TEST(Structure, IncludesRunFromHigherFoldersToLowerOnes) {
  std::vector<Include> all = includes_under(VORPANE_SOURCE_DIR);
  // Without this, a scan that found nothing would pass with no include checked.
  ASSERT_FALSE(all.empty());
  for (const Include& inc : all) {
    std::string from = top_folder(inc.file);
    auto rule = allowed().find(from);
    ASSERT_NE(rule, allowed().end()) << "src/" << from << " has no place among the layers";
    if (inc.target.front() == '<') {
      // Qt belongs to the window alone: the core library links no Qt.
      bool qt = inc.target.rfind("<Q", 0) == 0 || inc.target.rfind("<qt", 0) == 0;
      EXPECT_TRUE(!qt || from == "gui") << inc.file << ":" << inc.line << " includes " << inc.target;
      continue;
    }
    std::string to = top_folder(inc.target);
    // A target without a slash names no folder to judge, so it is let through.
    if (to == from || inc.target.find('/') == std::string::npos) continue;
    EXPECT_TRUE(rule->second.count(to))
        << inc.file << ":" << inc.line << " includes \"" << inc.target << "\": src/" << from
        << " may not depend on src/" << to;
  }
}

}  // namespace
}  // namespace vorpane
