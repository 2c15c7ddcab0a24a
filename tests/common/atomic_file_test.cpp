#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/fixture.h"

namespace vorpane {
namespace {

using Naming = AtomicFile::Naming;

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const AtomicFile& f, std::string_view text) {
  ASSERT_EQ(::write(f.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// The pid of a process that has ended.
long ended_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::string host_part() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  std::string out;
  for (const char* c = name; *c && out.size() < 32; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) out += *c;
  return out.empty() ? "host" : out;
}

class AtomicFileTest : public ::testing::TestWithParam<Naming> {
 protected:
  test::TempDir dir_;
};

TEST_P(AtomicFileTest, NothingIsLeftUntilCommitAndCommitReplacesWhole) {
  const auto target = dir_.path() / "book.xls";
  {
    std::ofstream(target) << "old";
  }
  {
    AtomicFile f(dir_.path(), GetParam());
    put(f, "unsaved");
    // Dropped without commit: the old file stays and nothing else is there.
  }
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"book.xls"});

  AtomicFile f(dir_.path(), GetParam());
  EXPECT_EQ(f.unnamed(), GetParam() == Naming::unnamed_if_possible);
  put(f, "new");
  // A library reaches the same file by its path.
  std::ofstream(f.path(), std::ios::app) << " and more";
  f.commit(target);
  EXPECT_EQ(f.fd(), -1);
  EXPECT_EQ(read(target), "new and more");
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"book.xls"});

  AtomicFile fresh(dir_.path(), GetParam());
  put(fresh, "first");
  fresh.commit(dir_.path() / "other.xls");
  EXPECT_EQ(read(dir_.path() / "other.xls"), "first");
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"book.xls", "other.xls"}));
}

TEST_P(AtomicFileTest, TheSavedFileGetsTheNormalModeWhateverTheUmask) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  for (Case c : {Case{022, 0644}, Case{002, 0664}, Case{077, 0600}, Case{0, 0666}}) {
    mode_t old = ::umask(c.umask);
    AtomicFile f(dir_.path(), GetParam());
    put(f, "x");
    auto target = dir_.path() / ("mode" + std::to_string(c.umask));
    f.commit(target);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << "umask " << std::oct << c.umask;
  }
}

TEST_P(AtomicFileTest, AFailedCommitLeavesNothingAndTheNameUnchanged) {
  std::filesystem::create_directory(dir_.path() / "book.xls");
  AtomicFile f(dir_.path(), GetParam());
  put(f, "x");
  try {
    f.commit(dir_.path() / "book.xls");
    FAIL() << "a folder was replaced by a file";
  } catch (const AtomicFileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("cannot save " + (dir_.path() / "book.xls").string() + ": ", 0), 0u)
        << e.what();
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "book.xls"));
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"book.xls"});
}

// Given who may be replaced, a name is taken only while it is free or allowed, whichever way
// the file has no name until then; a kept file is never touched.
TEST_P(AtomicFileTest, ACommitWithItsRuleTakesTheNextFreeNameAndReplacesOnlyWhatItAllows) {
  const auto wanted = dir_.path() / "book.xls", second = dir_.path() / "book_2.xls";
  std::ofstream(wanted) << "kept";
  std::ofstream(second) << "old of this project";
  auto rule = [&](const std::filesystem::path& p) { return p == second; };
  AtomicFile f(dir_.path(), GetParam());
  put(f, "new");
  EXPECT_EQ(f.commit(wanted, rule), second);
  EXPECT_EQ(read(wanted), "kept");
  EXPECT_EQ(read(second), "new");
  AtomicFile g(dir_.path(), GetParam());
  put(g, "next");
  EXPECT_EQ(g.commit(wanted, [](const std::filesystem::path&) { return false; }), dir_.path() / "book_3.xls");
  EXPECT_EQ(read(dir_.path() / "book_3.xls"), "next");
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"book.xls", "book_2.xls", "book_3.xls"}));
}

// A companion's name goes with the file's: a name is taken only when the companion's is free
// too, or holds the replaced file's own companion. A name taken between the choice and the
// placing (here by the name's maker, as another process would) withdraws what was placed.
TEST_P(AtomicFileTest, ACommitWithACompanionTakesANameOnlyWhereBothNamesAreFreeOrItsOwn) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> there;  // files there first
    bool replace, own;
    std::string planted;  // made when the companion's name is asked for the second time
    std::string taken;
    std::set<std::string> names;
  } cases[] = {
      {"a user's file under the companion's name", {{"book.csv.rec", "mine"}}, false, false, "", "book_2.csv",
       {"book.csv.rec", "book_2.csv", "book_2.csv.rec"}},
      {"the companion's name taken after the choice", {}, false, false, "book.csv.rec", "book_2.csv",
       {"book.csv.rec", "book_2.csv", "book_2.csv.rec"}},
      {"the replaced file's own companion", {{"book.csv", "old"}, {"book.csv.rec", "old"}}, true, true, "",
       "book.csv", {"book.csv", "book.csv.rec"}},
      {"beside a replaceable file, a companion that is not its own", {{"book.csv", "old"}, {"book.csv.rec", "mine"}},
       true, false, "", "book_2.csv", {"book.csv", "book.csv.rec", "book_2.csv", "book_2.csv.rec"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const auto& [name, text] : c.there) std::ofstream(dir.path() / name) << text;
    AtomicFile f(dir.path(), GetParam()), companion(dir.path(), GetParam());
    put(f, "new");
    put(companion, "new record");
    std::map<std::filesystem::path, int> asked;
    auto name_of = [&](const std::filesystem::path& p) {
      std::filesystem::path name = p;
      name += ".rec";
      if (++asked[name] == 2 && name.filename() == c.planted) std::ofstream(name) << "mine";
      return name;
    };
    std::vector<Companion> companions{
        {&companion, name_of, [&](const std::filesystem::path&) { return c.own; }}};
    auto rule = [&](const std::filesystem::path&) { return c.replace; };
    EXPECT_EQ(f.commit(dir.path() / "book.csv", rule, companions), dir.path() / c.taken);
    EXPECT_EQ(names_in(dir.path()), c.names);
    EXPECT_EQ(read(dir.path() / c.taken), "new");
    EXPECT_EQ(read(dir.path() / (c.taken + ".rec")), "new record");
    for (const auto& [name, text] : c.there) {
      if (name != c.taken && name != c.taken + ".rec") {
        EXPECT_EQ(read(dir.path() / name), text) << name;
      }
    }
    if (!c.planted.empty()) {
      EXPECT_EQ(read(dir.path() / c.planted), "mine");
    }
  }
}

TEST_P(AtomicFileTest, AMissingFolderIsACreationFailure) {
  try {
    AtomicFile f(dir_.path() / "nope", GetParam());
    FAIL() << "a file was created in a missing folder";
  } catch (const AtomicFileError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot create a file in " + (dir_.path() / "nope").string() +
                                         ": No such file or directory");
  }
}

INSTANTIATE_TEST_SUITE_P(Both, AtomicFileTest,
                         ::testing::Values(Naming::unnamed_if_possible, Naming::hidden_name),
                         [](const auto& info) {
                           return info.param == Naming::hidden_name ? "HiddenName" : "Unnamed";
                         });

TEST(AtomicFile, RemovesHiddenFilesOfEndedProcessesOfThisMachineOnly) {
  test::TempDir dir;
  const std::string host = host_part();
  const std::string ended = ".vorpane-" + host + "-" + std::to_string(ended_pid()) + "-abc123.part";
  const std::string running = ".vorpane-" + host + "-" + std::to_string(::getppid()) + "-abc123.part";
  const std::string elsewhere = ".vorpane-" + host + "x-" + std::to_string(ended_pid()) + "-abc123.part";
  const std::string other = ".vorpane-" + host + "-" + std::to_string(ended_pid()) + "-abc123.xls";
  for (const auto& n : {ended, running, elsewhere, other}) std::ofstream(dir.path() / n) << "x";
  AtomicFile f(dir.path(), Naming::hidden_name);
  std::set<std::string> left = names_in(dir.path());
  left.erase(f.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{running, elsewhere, other}));
}

TEST(AtomicFile, UmaskIsReadWithoutChangingIt) {
  mode_t old = ::umask(027);
  EXPECT_EQ(current_umask(), 027u);
  EXPECT_EQ(::umask(old), 027u);
}

}  // namespace
}  // namespace vorpane
