/*
 * Checks what a RunLog leaves on disk, byte for byte. The tests write through the log with a fixed
 * clock and compare the raw file, so the time stamp, the CRLF endings, the cut and the escaping
 * all show. Each test works in a temporary folder of its own, and a log that is absent must stay
 * absent.
 */
#include "run/run_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/fixed_clock.h"
#include "support/fixture.h"

namespace vorpane {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const test::FixedClock kClock(Timestamp{std::chrono::seconds{1766390400}});  // 2025-12-22 08:00 UTC

TEST(RunLog, AppendsOneLinePerMessageCutAtFourThousandCharacters) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "Log");
  const fs::path file = RunLog::default_file(dir.path());
  std::ofstream(file, std::ios::binary) << "earlier\r\n";
  RunLog log(file, kClock);
  // 4,000 characters in 5,000 bytes ("é" is two), then more.
  std::string kept = "-Error in X-";
  for (int i = 0; i < 1000; ++i) kept += "\xC3\xA9";
  // 12 + 1,000 + 2,988 is 4,000 characters, in 12 + 2,000 + 2,988 = 5,000 bytes: a cut that
  // counted bytes would come too early.
  kept += std::string(2988, 'a');
  const std::string long_text = kept + "tail";
  log.write("-LoginSuccessfull-");
  log.write(long_text);
  log.write("two\r\nlines");
  // Read while the log still lives, so each write must have reached the file without waiting for
  // the destructor.
  EXPECT_EQ(read(file), "earlier\r\n"
                        "2025-12-22 08:00:00-LoginSuccessfull-\r\n"
                        "2025-12-22 08:00:00" + kept + "\xE2\x80\xA6\r\n"
                        "2025-12-22 08:00:00two\\r\\nlines\r\n");
}

TEST(RunLog, AMissingLogIsNeverMade) {
  struct Case {
    const char* name;
    bool folder;  // Log/ is there, its file deleted
  };
  for (const Case& c : {Case{"no Log folder", false}, Case{"the log deleted", true}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    if (c.folder) fs::create_directories(dir.path() / "Log");
    const fs::path file = RunLog::default_file(dir.path());
    RunLog(file, kClock).write("-LoginSuccessfull-");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(fs::exists(dir.path() / "Log"), c.folder);
  }
}

}  // namespace
}  // namespace vorpane
