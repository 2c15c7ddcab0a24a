// tests/rest/cli_runner.h: vorpane-cli run in-process, and workbooks compared by an
// independent reader.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_install.h"

namespace vorpane::test {

//! The comparison of two workbooks by an independent reader: "" when they agree on every cell
//! but `skipped` ("General!E4"), else what differs.
inline std::string workbook_differences(const std::filesystem::path& left,
                                        const std::filesystem::path& right,
                                        const std::string& skipped) {
  TempDir tmp;
  std::filesystem::path report = tmp.path() / "report.txt";
  std::string command = std::string(VORPANE_PYTHON3) + " " + VORPANE_COMPARE_SCRIPT + " '" +
                        left.string() + "' '" + right.string() + "' '" + skipped + "' > '" +
                        report.string() + "' 2>&1";
  int rc = std::system(command.c_str());
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  return rc == 0 ? std::string() : text.str() + "(status " + std::to_string(rc) + ")";
}

}  // namespace vorpane::test
