#include "run/project_folders.h"

#include <gtest/gtest.h>

#include <set>

namespace vorpane {
namespace {

TEST(ProjectFolders, NamesBecomeOneSafeFolderName) {
  struct Case {
    std::string name, folder;
  };
  const std::string long_name = std::string(199, 'a') + "\xC3\xA9";  // 201 bytes, é across 200
  const Case cases[] = {
      {"MicroStrategy Tutorial", "MicroStrategy Tutorial"},
      {"Sales/EMEA", "Sales_EMEA"},
      {"..", "__"},
      {".", "_"},
      {".hidden.project", "_hidden.project"},
      {"../../etc", "___.._etc"},
      {"", "_"},
      {std::string("a\0b", 3), "a_b"},
      {"tab\there\nnew\x7f", "tab_here_new_"},
      {"c1\xC2\x85"
       "x",
       "c1_x"},  // NEL, a C1 control
      {"bad\xFF"
       "byte",
       "bad_byte"},                              // not UTF-8
      {"Umsatz März 売上", "Umsatz März 売上"},  // other letters stay
      {"back\\slash:colon", "back\\slash:colon"},
      {long_name, std::string(199, 'a')},
      {std::string(300, 'b'), std::string(200, 'b')},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_folder_name(c.name), c.folder) << c.name;
}

TEST(ProjectFolders, NoTwoProjectsShareAFolderAndEachKeepsItsOwnFromRunToRun) {
  const std::vector<std::string> names = {"Sales/EMEA",
                                          "Sales_EMEA",
                                          "Sales:EMEA",
                                          "ALPHA",
                                          "Alpha",
                                          "Sales\x01"
                                          "EMEA",
                                          "Solo",
                                          std::string(250, 'x'),
                                          std::string(201, 'x')};
  std::vector<std::string> folders = project_folder_names(names);
  ASSERT_EQ(folders.size(), names.size());
  std::set<std::string> folded;
  for (std::string f : folders) {
    EXPECT_LE(f.size(), kProjectFolderMax) << f;
    EXPECT_EQ(safe_folder_name(f), f);
    for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(folded.insert(f).second) << f << " twice (ignoring case)";
  }
  // A name that is its own safe form keeps it; the least of those that only differ in case.
  EXPECT_EQ(folders[1], "Sales_EMEA");
  EXPECT_EQ(folders[2], "Sales:EMEA");
  EXPECT_EQ(folders[3], "ALPHA");
  EXPECT_EQ(folders[6], "Solo");
  // The others: their safe form and a mark of their exact name.
  EXPECT_EQ(folders[0].substr(0, 11), "Sales_EMEA~");
  EXPECT_EQ(folders[0].size(), 19u);
  EXPECT_EQ(folders[4].substr(0, 6), "Alpha~");
  EXPECT_NE(folders[5], folders[0]);

  // The same folders in another order, and when the others are gone.
  std::vector<std::string> reversed(names.rbegin(), names.rend());
  std::vector<std::string> again = project_folder_names(reversed);
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(again[names.size() - 1 - i], folders[i]) << names[i];
  EXPECT_EQ(project_folder_names({"Sales/EMEA", "Sales_EMEA"})[0], folders[0]);
  // Alone too: a project called "Sales_EMEA" that comes later takes no folder from it.
  EXPECT_EQ(project_folder_names({"Sales/EMEA"})[0], folders[0]);
  for (const std::string& name : {std::string(".."), std::string(".hidden"), std::string(250, 'x')}) {
    std::string alone = project_folder_names({name})[0];
    EXPECT_EQ(project_folder_names({name, safe_folder_name(name)})[0], alone) << name;
    EXPECT_EQ(alone.substr(0, alone.size() - 9), safe_folder_name(name).substr(0, alone.size() - 9)) << name;
    EXPECT_EQ(alone[alone.size() - 9], '~') << name;
  }
}

TEST(ProjectFolders, TwoProjectsOfOneNameStillGetTwoFolders) {
  std::vector<std::string> folders = project_folder_names({"Twin", "Twin", "Twin"});
  EXPECT_EQ(folders[0], "Twin");
  EXPECT_NE(folders[1], folders[0]);
  EXPECT_NE(folders[2], folders[1]);
  EXPECT_NE(folders[2], folders[0]);
}

}  // namespace
}  // namespace vorpane
