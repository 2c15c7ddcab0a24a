/*
 * Builds demo repositories in temporary folders and reads the finished SQLite files back with
 * plain SQL, so the checks rest on what is stored and not on the builder's own code. The fixture's
 * tests share one file of 3000 objects that is built once and then only read. The tests outside
 * the fixture build their own files, because they vary the login, seed, object count or target
 * path. Most checks come down to one number per query, held against zero or a range, with the
 * query's label printed on failure. Type 8 stands for a folder throughout.
 */
#include "demo/demo_builder.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "metadata/repository/sqlite.h"
#include "support/fixture.h"

namespace vorpane {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// Handed to the database as its error handler. It must not return, so a failed read surfaces as an
// exception that names the file and ends the test, not as an empty result that a count of zero
// would accept.
[[noreturn]] void read_failure(sqlite::Step, int, const fs::path& file, const std::string& message) {
  throw std::runtime_error(file.string() + ": " + message);
}

//! A repository opened read-only, as the tool opens one.
class Repository {
 public:
  // Opening throws through read_failure when the database reports an error, so a constructed
  // object has an open database.
  explicit Repository(const fs::path& file)
      : db_(file, sqlite::Database::Access::read_outside_file, read_failure) {}

  //! The rows of `sql`, whose one parameter, if it has one, is `arg`.
  std::vector<std::vector<std::optional<std::string>>> rows(const std::string& sql,
                                                            const std::string& arg = {}) const {
    sqlite::Statement st(db_, sql);
    // The test for a question mark is purely textual, so a query must not contain one inside a
    // literal unless it also has a parameter. Without one, `arg` is ignored. A query may repeat
    // ?1, since one binding serves every occurrence.
    if (sql.find('?') != std::string::npos) st.bind(1, arg);
    std::vector<std::vector<std::optional<std::string>>> out;
    while (st.step()) {
      auto& row = out.emplace_back();
      // SQL NULL becomes nullopt and so stays distinct from the empty string. The checks depend on
      // that: an empty password hash is a value, while a missing one would make text() throw.
      for (int i = 0; i < st.column_count(); ++i)
        row.push_back(st.is_null(i) ? std::nullopt : std::optional<std::string>(st.text(i)));
    }
    return out;
  }

  std::int64_t number(const std::string& sql, const std::string& arg = {}) const {
    const auto r = rows(sql, arg);
    // Demands one row of one non-NULL column. An aggregate such as sum() or min() over no rows
    // yields NULL, so a check on an empty table fails loudly here and is not read as zero.
    if (r.size() != 1 || r[0].size() != 1 || !r[0][0])
      throw std::runtime_error("no number from " + sql);
    return std::stoll(*r[0][0]);
  }

  std::string text(const std::string& sql, const std::string& arg = {}) const {
    const auto r = rows(sql, arg);
    // The same strictness makes this an existence and uniqueness check: a lookup that finds no row
    // or two rows throws.
    if (r.size() != 1 || r[0].size() != 1 || !r[0][0])
      throw std::runtime_error("no text from " + sql);
    return *r[0][0];
  }

 private:
  sqlite::Database db_;
};

// A file that cannot be opened gives an empty string and no error, so a caller comparing two files
// must first check that one is not empty. Binary mode keeps the bytes unchanged on every platform.
std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Leaves `user` at its default. The password ends in a non-ASCII character, so each build with
// these options also takes UTF-8 through the hashing.
DemoOptions options_for(const fs::path& out, std::int64_t objects, std::uint64_t seed) {
  DemoOptions o;
  o.out = out;
  o.objects = objects;
  o.seed = seed;
  o.password = "correct horse ☃";
  return o;
}

bool verifies(const std::string& hash, const std::string& password) {
  // sodium_init returns 0 the first time and 1 when it has already run, so only a negative value
  // is a failure and repeated calls are fine.
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  // The salt and cost settings are read from the hash string itself. The password goes in with its
  // length in bytes, so an empty one can be checked too. A string that is not a valid hash counts
  // as a mismatch.
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// In parentheses so that it can be spliced into a larger query as a single value. The first
// project is the one whose size follows the requested object count; the others stay small.
constexpr const char* kFirstProject = "(SELECT id FROM projects ORDER BY position LIMIT 1)";

// Every kind folder of the first project with its tree; depth 1 is the kind folder's contents.
const std::string kKindTrees = std::string(R"sql(
WITH RECURSIVE
  first(id) AS )sql") + kFirstProject +
                               R"sql(,
  tops(id) AS (
    SELECT o.id FROM objects o JOIN projects p ON p.id = o.project_id AND o.parent_id = p.root_id
    WHERE p.id = (SELECT id FROM first) AND o.name IN ('Public Objects', 'Schema Objects')),
  tree(kind, id, type, depth) AS (
    SELECT o.name, o.id, o.type, 0 FROM objects o JOIN tops t ON o.parent_id = t.id
    WHERE o.project_id = (SELECT id FROM first)
    UNION ALL
    SELECT tree.kind, o.id, o.type, tree.depth + 1 FROM objects o JOIN tree ON o.parent_id = tree.id
    WHERE o.project_id = (SELECT id FROM first))
)sql";

// Owns the one repository that all tests of this suite read. Tests must not write to it, since
// their order and selection may vary. Each opens its own read-only connection with open().
class DemoRepositoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set in this order because the output path lies inside the temporary folder. The pointers are
    // static, as the suite-wide set-up runs before any test object exists.
    dir_ = new TempDir;
    options_ = new DemoOptions(options_for(dir_->path() / "demo.sqlite", 3000, 42));
    build_demo_repository(*options_);
  }
  static void TearDownTestSuite() {
    delete options_;
    delete dir_;
  }
  static Repository open() { return Repository(options_->out); }

  static inline TempDir* dir_ = nullptr;
  static inline DemoOptions* options_ = nullptr;
};

TEST_F(DemoRepositoryTest, IdentifiesAsFormatOneWithItsTablesAndIndex) {
  const Repository repo = open();
  EXPECT_EQ(repo.number("PRAGMA application_id"), 1448104525);
  EXPECT_EQ(repo.number("PRAGMA user_version"), 1);

  const std::vector<std::pair<std::string, std::string>> columns{
      {"users", "id,login,full_name,password_hash"},
      {"projects", "id,name,position,root_id"},
      {"objects",
       "project_id,id,parent_id,position,type,subtype,name,version,owner_id,created,modified,"
       "description,hidden"},
      {"schema_entries", "project_id,list,position,object_id"},
  };
  for (const auto& [table, expected] : columns) {
    EXPECT_EQ(repo.text("SELECT group_concat(name, ',') FROM pragma_table_info(?1)", table),
              expected)
        << table;
  }
  EXPECT_EQ(
      repo.text(
          "SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = 'objects_by_parent'"),
      "objects");
  // Column order matters in an index. With project and parent first and position last, a folder's
  // members can be found and read in order without a sort.
  EXPECT_EQ(repo.text("SELECT group_concat(name, ',') FROM pragma_index_info('objects_by_parent')"),
            "project_id,parent_id,position");
}

// Each query counts faults; a repository that a reader can trust has none.
TEST_F(DemoRepositoryTest, ReferencesAndValuesAreConsistent) {
  // GLOB is case-sensitive, so lowercase a to f count as faults. The length test is needed beside
  // it because a short string such as '0A' contains only permitted characters.
  auto bad_id = [](const std::string& c) {
    return "(length(" + c + ") <> 32 OR " + c + " GLOB '*[^0-9A-F]*')";
  };
  // Parses the date, writes it again and compares. '2024-01-05' comes back as
  // '2024-01-05T00:00:00Z' and so differs. Text that cannot be parsed makes strftime return NULL,
  // and IS NOT still reports that as a difference where <> would yield NULL and hide it.
  auto bad_date = [](const std::string& c) {
    return "(strftime('%Y-%m-%dT%H:%M:%S', " + c + ") || 'Z' IS NOT " + c + ")";
  };
  struct Case {
    const char* fault;
    std::string sql;
  };
  // The LEFT JOINs keep rows whose partner is missing, so a dangling reference is counted and not
  // dropped. The reachability case walks down from each root and subtracts what it met from all
  // objects. An object has one parent, so below a parentless root it is met at most once: of 10
  // objects with 2 in a detached cycle, 8 are reached and the result is 2.
  const std::vector<Case> cases{
      {"a parent that is not a folder of the same project",
       "SELECT count(*) FROM objects c LEFT JOIN objects p ON p.project_id = c.project_id AND "
       "p.id = c.parent_id WHERE c.parent_id IS NOT NULL AND (p.id IS NULL OR p.type <> 8)"},
      {"a root that is not a parentless folder named after its project",
       "SELECT count(*) FROM projects p LEFT JOIN objects o ON o.project_id = p.id AND o.id = "
       "p.root_id "
       "WHERE o.id IS NULL OR o.type <> 8 OR o.parent_id IS NOT NULL OR o.name IS NOT p.name"},
      {"an object that its project's root does not reach (a cycle or a second root)",
       "WITH RECURSIVE r(pid, id) AS (SELECT id, root_id FROM projects UNION ALL SELECT "
       "o.project_id, "
       "o.id FROM objects o JOIN r ON o.project_id = r.pid AND o.parent_id = r.id) "
       "SELECT (SELECT count(*) FROM objects) - (SELECT count(*) FROM r)"},
      {"a schema entry that names no object of its list's type",
       "SELECT count(*) FROM schema_entries e LEFT JOIN objects o ON o.project_id = e.project_id "
       "AND "
       "o.id = e.object_id WHERE o.id IS NULL OR (e.list = 'tables' AND NOT (o.type = 15 AND "
       "o.subtype = 3840)) OR (e.list = 'attributes' AND o.type <> 12) OR (e.list = 'facts' AND "
       "o.type <> 13)"},
      {"a table, attribute or fact missing from the schema lists",
       "SELECT count(*) FROM objects o WHERE ((o.type = 15 AND o.subtype = 3840) OR o.type IN (12, "
       "13)) "
       "AND NOT EXISTS (SELECT 1 FROM schema_entries e WHERE e.project_id = o.project_id AND "
       "e.object_id = o.id)"},
      {"a project with an empty schema list",
       "SELECT count(*) FROM projects p, (SELECT 'tables' AS l UNION SELECT 'attributes' UNION "
       "SELECT "
       "'facts') WHERE NOT EXISTS (SELECT 1 FROM schema_entries e WHERE e.project_id = p.id AND "
       "e.list = l)"},
      {"an owner that names no user",
       "SELECT count(*) FROM objects o WHERE o.owner_id IS NOT NULL AND NOT EXISTS "
       "(SELECT 1 FROM users u WHERE u.id = o.owner_id)"},
      {"an ID that is not 32 uppercase hex digits",
       "SELECT (SELECT count(*) FROM objects WHERE " + bad_id("id") + " OR " + bad_id("version") +
           " OR (parent_id IS NOT NULL AND " + bad_id("parent_id") +
           ") OR (owner_id IS NOT NULL AND " + bad_id("owner_id") +
           ")) + (SELECT count(*) FROM users WHERE " + bad_id("id") +
           ") + (SELECT count(*) FROM projects WHERE " + bad_id("id") + ")"},
      {"a date that is not ISO 8601 UTC, or modified before created",
       "SELECT count(*) FROM objects WHERE " + bad_date("created") + " OR " + bad_date("modified") +
           " OR modified < created"},
      {"two members at the same position",
       "SELECT count(*) FROM (SELECT 1 FROM objects GROUP BY project_id, parent_id, position "
       "HAVING count(*) > 1)"},
      {"a folder of more than 200 members",
       "SELECT count(*) FROM (SELECT 1 FROM objects GROUP BY project_id, parent_id HAVING count(*) "
       "> 200)"},
      {"a flag other than 0 or 1, or a description that is NULL",
       "SELECT count(*) FROM objects WHERE hidden NOT IN (0, 1) OR description IS NULL"},
  };
  const Repository repo = open();
  // Expectations rather than assertions, so one run reports every broken rule and not just the
  // first.
  for (const Case& c : cases) EXPECT_EQ(repo.number(c.sql), 0) << c.fault;
}

TEST_F(DemoRepositoryTest, EveryRootHoldsItsTopAndKindFoldersByExactName) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> tops{
      {"Public Objects",
       {"Reports", "Documents", "Templates", "Metrics", "Filters", "Prompts", "Custom Groups",
        "Consolidations", "Drill Maps", "AutoStyles", "Searches"}},
      {"Schema Objects",
       {"Hierarchies", "Partition Mappings", "Transformations", "Tables", "Attributes", "Facts"}},
  };
  const Repository repo = open();
  const auto projects = repo.rows("SELECT id FROM projects ORDER BY position");
  // Stops here on a wrong count, because with no projects the loop below would pass without
  // checking anything.
  ASSERT_EQ(projects.size(), 3u);
  int gaps = 0;
  for (std::size_t p = 0; p < projects.size(); ++p) {
    // Top folders are looked up with text(), which throws unless exactly one matches, so both are
    // required in every project. Kind folders are counted instead, since a small project may lack
    // some.
    const std::string pid = *projects[p][0];
    for (const auto& [top, kinds] : tops) {
      // Binary comparison: "reports" would not do for "Reports".
      const std::string top_id = repo.text(
          "SELECT o.id FROM objects o JOIN projects p ON p.id = o.project_id AND o.parent_id = "
          "p.root_id "
          "WHERE p.id = ?1 AND o.name = '" +
              top + "' AND o.type = 8",
          pid);
      for (const std::string& kind : kinds) {
        const std::int64_t found = repo.number(
            "SELECT count(*) FROM objects WHERE project_id = ?1 AND type = 8 AND parent_id = '" +
                top_id + "' AND name = '" + kind + "'",
            pid);
        // The first project must have every kind folder once. In the others a folder may be absent
        // but not doubled, and absences are added up over both projects.
        if (p == 0) {
          EXPECT_EQ(found, 1) << top << "\\" << kind << " in the first project";
        } else {
          EXPECT_LE(found, 1) << top << "\\" << kind;
          gaps += found == 0 ? 1 : 0;
        }
      }
    }
  }
  // Readers have to cope with an absent kind folder, so the demo must contain at least one such
  // case.
  EXPECT_GT(gaps, 0) << "no small project lacks a kind folder";
}

TEST_F(DemoRepositoryTest, KindTreesHoldTheirObjectTypes) {
  // Each rule is an SQL condition on the alias `o` of the query below. The numbers separate kinds
  // that share a type: filters and custom groups are both type 1, tables and partition mappings
  // both type 15, told apart by subtype.
  const std::vector<std::pair<std::string, std::string>> allowed{
      {"Reports", "(o.type = 3 AND o.subtype IN (768, 769, 774)) OR o.type = 55"},
      {"Documents", "o.type = 55"},
      {"Templates", "o.type = 2"},
      {"Metrics", "o.type = 4"},
      {"Filters", "o.type = 1 AND o.subtype = 256"},
      {"Prompts", "o.type = 10"},
      {"Custom Groups", "o.type = 1 AND o.subtype = 257"},
      {"Consolidations", "o.type = 47"},
      {"Drill Maps", "o.type = 56"},
      {"AutoStyles", "o.type = 6"},
      {"Searches", "o.type = 39"},
      {"Hierarchies", "o.type = 14"},
      {"Partition Mappings", "o.type = 15 AND o.subtype = 3841"},
      {"Transformations", "o.type = 43"},
      {"Tables", "o.type = 15 AND o.subtype = 3840"},
      {"Attributes", "o.type = 12"},
      {"Facts", "o.type = 13"},
  };
  const Repository repo = open();
  for (const auto& [kind, rule] : allowed) {
    // Depth 0 is the kind folder itself. Subfolders are left out as well, so only the objects
    // filed at any depth are held to the rule.
    const std::string members =
        kKindTrees +
        "SELECT count(*) FROM tree t JOIN objects o ON o.id = t.id AND o.project_id = "
        "(SELECT id FROM first) WHERE t.kind = ?1 AND t.depth > 0 AND o.type <> 8";
    // Without this, an empty kind folder would satisfy the next check trivially.
    EXPECT_GT(repo.number(members, kind), 0) << kind;
    // The parentheses around the rule are needed: the one for Reports contains OR, and NOT would
    // otherwise bind to its first half only.
    EXPECT_EQ(repo.number(members + " AND NOT (" + rule + ")", kind), 0) << kind;
  }
}

// The shapes a walk over a real server meets; each must occur at least `least` times.
TEST_F(DemoRepositoryTest, ContainsTheShapesAReaderMustHandle) {
  // Both bounds are inclusive. Leaving out `most` means the shape may occur any number of times.
  struct Case {
    const char* shape;
    std::string sql;
    std::int64_t least;
    std::int64_t most = INT64_MAX;
  };
  // A fragment for EXISTS that refers to the outer query's alias `f`. Its open end lets a caller
  // append a further condition on `c`.
  const std::string children =
      "SELECT 1 FROM objects c WHERE c.project_id = f.project_id AND c.parent_id = f.id";
  // Kind folders lie two levels below the root, so depth 10 is twelve levels down. Per-mille
  // figures multiply before the integer division: 60 hidden of 3000 gives 20, where dividing first
  // would give 0. A gap shows when the span exceeds the count: positions 0, 1 and 3 span 4 places
  // for 3 members. The GLOB class matches any character outside the range from space to tilde,
  // that is, outside printable ASCII.
  const std::vector<Case> cases{
      {"a Reports branch deeper than seven levels",
       kKindTrees + "SELECT count(*) FROM tree WHERE kind = 'Reports' AND depth >= 10", 1},
      {"another kind with a branch deeper than seven levels",
       kKindTrees + "SELECT count(DISTINCT kind) FROM tree WHERE kind <> 'Reports' AND depth >= 10",
       1},
      {"an empty folder",
       "SELECT count(*) FROM objects f WHERE type = 8 AND NOT EXISTS (" + children + ")", 1},
      {"a folder holding only folders",
       "SELECT count(*) FROM objects f WHERE type = 8 AND EXISTS (" + children +
           ") AND NOT EXISTS (" + children + " AND c.type <> 8)",
       1},
      {"hidden objects, a few in a thousand to a few percent (per mille)",
       std::string("SELECT 1000 * sum(hidden) / count(*) FROM objects WHERE project_id = ") +
           kFirstProject,
       5, 100},
      {"non-ASCII names", "SELECT count(DISTINCT name) FROM objects WHERE name GLOB '*[^ -~]*'", 5},
      {"names that look like a formula, a number and a date, and non-Latin names",
       "SELECT count(DISTINCT name) FROM objects WHERE name IN ('=SUM(A1)', '00123', '2024-01-05', "
       "'Umsatz März', 'Ventes été', '売上レポート', 'Ελληνικά')",
       7},
      {"empty descriptions", "SELECT count(*) FROM objects WHERE description = ''", 1},
      {"non-empty descriptions", "SELECT count(*) FROM objects WHERE description <> ''", 1},
      {"objects without an owner", "SELECT count(*) FROM objects WHERE owner_id IS NULL", 1},
      {"owners", "SELECT count(DISTINCT owner_id) FROM objects", 5},
      {"an owner with a non-ASCII full name",
       "SELECT count(*) FROM users u WHERE full_name GLOB '*[^ -~]*' AND EXISTS "
       "(SELECT 1 FROM objects o WHERE o.owner_id = u.id)",
       1},
      {"a user who cannot log in", "SELECT count(*) FROM users WHERE password_hash = ''", 1},
      {"years of creation", "SELECT count(DISTINCT substr(created, 1, 4)) FROM objects", 8},
      {"a time exactly at midnight",
       "SELECT count(*) FROM objects WHERE created GLOB '*T00:00:00Z'", 1},
      {"a change later on the day of creation",
       "SELECT count(*) FROM objects WHERE substr(created, 1, 10) = substr(modified, 1, 10) AND "
       "modified > created",
       1},
      {"a gap in a folder's positions",
       "SELECT count(*) FROM (SELECT 1 FROM objects GROUP BY project_id, parent_id "
       "HAVING max(position) - min(position) + 1 > count(*))",
       1},
      {"a gap in a schema list's positions",
       "SELECT count(*) FROM (SELECT 1 FROM schema_entries GROUP BY project_id, list "
       "HAVING max(position) - min(position) + 1 > count(*))",
       1},
      {"a schema object kept outside the schema's kind folders",
       kKindTrees +
           "SELECT count(*) FROM schema_entries e WHERE e.project_id = (SELECT id FROM first) "
           "AND e.object_id NOT IN (SELECT id FROM tree)",
       1},
  };
  const Repository repo = open();
  for (const Case& c : cases) {
    const std::int64_t n = repo.number(c.sql);
    EXPECT_GE(n, c.least) << c.shape;
    EXPECT_LE(n, c.most) << c.shape;
  }
}

// The uses are written apart from the tree; each must still name the objects of the tree.
TEST_F(DemoRepositoryTest, UsesAreThoseOfTheTreesObjects) {
  // Both bounds are always given here; 0 and 0 turn a case into a check that something never
  // occurs.
  struct Case {
    const char* what;
    std::string sql;
    std::int64_t least;
    std::int64_t most;
  };
  // Ends in an open comparison, so the caller appends the column to look up: d.object_id for the
  // user, d.component_id for what it uses. Folders are excluded, so a use by a folder counts as a
  // fault.
  const std::string leaf =
      "SELECT 1 FROM objects o WHERE o.project_id = d.project_id AND o.type <> 8 AND o.id = ";
  // The two ends of a use follow different rules. The user must exist, but 1 to 10 components in a
  // thousand must not, so that readers meet references to deleted objects while they stay rare. At
  // least half of the first project's objects other than folders must use something.
  const std::vector<Case> cases{
      {"a user that is not an object of the project other than a folder",
       "SELECT count(*) FROM dependencies d WHERE NOT EXISTS (" + leaf + "d.object_id)", 0, 0},
      {"a use of itself", "SELECT count(*) FROM dependencies WHERE object_id = component_id", 0, 0},
      {"a use in a project that does not exist",
       "SELECT count(*) FROM dependencies d WHERE d.project_id NOT IN (SELECT id FROM projects)", 0,
       0},
      {"uses in every project", "SELECT count(DISTINCT project_id) FROM dependencies", 3, 3},
      {"objects with uses, per mille of the first project's",
       std::string("SELECT 1000 * count(DISTINCT d.object_id) / (SELECT count(*) FROM objects "
                   "WHERE type <> 8 AND project_id = ") +
           kFirstProject + ") FROM dependencies d WHERE d.project_id = " + kFirstProject,
       500, 1000},
      {"components that name no object (deleted since), per mille",
       "SELECT 1000 * sum(NOT EXISTS (" + leaf + "d.component_id)) / count(*) FROM dependencies d",
       1, 10},
  };
  const Repository repo = open();
  for (const Case& c : cases) {
    const std::int64_t n = repo.number(c.sql);
    EXPECT_GE(n, c.least) << c.what;
    EXPECT_LE(n, c.most) << c.what;
  }
  // The index leads with project and component, which serves the reverse question of which objects
  // use a given one.
  EXPECT_EQ(
      repo.text(
          "SELECT group_concat(name, ',') FROM pragma_index_info('dependencies_by_component')"),
      "project_id,component_id");
}

TEST(DemoBuilder, LoginAcceptsOnlyTheGivenPassword) {
  TempDir dir;
  // Kept small because this test builds four repositories and verifies many deliberately slow
  // password hashes.
  const DemoOptions base = options_for(dir.path() / "base.sqlite", 200, 5);
  build_demo_repository(base);
  // A login that the demo also gives to someone else must not clash with it.
  const std::string taken = Repository(base.out).text(
      "SELECT min(login) FROM users WHERE login <> ?1 AND password_hash <> ''", base.user);

  struct Case {
    std::string user, password, wrong;
  };
  // Each wrong password is close to a plausible slip. 'correct horse' is the right one cut short,
  // a single space would pass for the empty password if blanks were trimmed, and an empty one must
  // not open an account that has a password.
  const std::vector<Case> cases{
      {base.user, base.password, "correct horse"},
      {"Ünïcødé admin", "", " "},
      {taken, "pa55word", ""},
  };
  for (const Case& c : cases) {
    // Count and seed stay those of `base`, since `taken` was read from that build and is a
    // meaningful clash only among the same generated users. The path is reused, so each round also
    // replaces the previous file.
    DemoOptions o = options_for(dir.path() / "login.sqlite", 200, 5);
    o.user = c.user;
    o.password = c.password;
    build_demo_repository(o);
    const Repository repo(o.out);
    // A clash would show as 2 here. It has to be ruled out first, as the lookups below throw when
    // a login has several rows.
    EXPECT_EQ(repo.number("SELECT count(*) FROM users WHERE login = ?1", c.user), 1) << c.user;
    EXPECT_EQ(repo.text("SELECT full_name FROM users WHERE login = ?1", c.user), "Administrator");
    const std::string hash = repo.text("SELECT password_hash FROM users WHERE login = ?1", c.user);
    // The prefix fixes the algorithm and its cost: Argon2id version 19 with 19456 KiB of memory, 2
    // passes and 1 lane. The salt and digest that follow are not compared.
    EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << hash;
    EXPECT_TRUE(verifies(hash, c.password)) << c.user;
    EXPECT_FALSE(verifies(hash, c.wrong)) << c.user;
    // Users with an empty hash cannot log in and are skipped. The condition also drops NULL, so
    // the value can be dereferenced.
    for (const auto& row : repo.rows(
             "SELECT password_hash FROM users WHERE login <> ?1 AND password_hash <> ''", c.user)) {
      EXPECT_FALSE(verifies(*row[0], c.password))
          << "another user shares the password of " << c.user;
    }
  }
}

TEST(DemoBuilder, SameOptionsGiveTheSameBytes) {
  TempDir dir;
  fs::create_directory(dir.path() / "elsewhere");
  const fs::path first = dir.path() / "first.sqlite";
  // A different folder and file name, so that a path finding its way into the contents would show
  // up as a difference.
  const fs::path again = dir.path() / "elsewhere" / "again.sqlite";
  const fs::path other = dir.path() / "other.sqlite";
  build_demo_repository(options_for(first, 1500, 7));
  build_demo_repository(options_for(again, 1500, 7));
  build_demo_repository(options_for(other, 1500, 8));
  const std::string bytes = bytes_of(first);
  // Two unreadable files would both come back empty and compare equal.
  ASSERT_FALSE(bytes.empty());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary files on failure.
  EXPECT_TRUE(bytes == bytes_of(again)) << "the same seed gave different files";
  EXPECT_FALSE(bytes == bytes_of(other)) << "another seed gave the same file";
}

TEST(DemoBuilder, FirstProjectGrowsWithTheObjectCountInBoundedFolders) {
  TempDir dir;
  std::int64_t folders_before = 0;
  // Ascending order matters: each round compares its folder count with that of the round before.
  for (const std::int64_t objects : {2000, 20000}) {
    const fs::path out = dir.path() / ("demo-" + std::to_string(objects) + ".sqlite");
    build_demo_repository(options_for(out, objects, 3));
    const Repository repo(out);
    // The inner join drops a project that has no objects, which the row count below then catches.
    // Rows follow project position, so index 0 is the project that grows.
    const auto counts = repo.rows(
        "SELECT count(o.id), sum(o.type = 8) FROM projects p JOIN objects o ON o.project_id = p.id "
        "GROUP BY p.id ORDER BY p.position");
    ASSERT_EQ(counts.size(), 3u);
    const std::int64_t first = std::stoll(*counts[0][0]);
    // Within five percent either way, in integer arithmetic: 1900 to 2100 for 2000 objects, 19000
    // to 21000 for 20000.
    EXPECT_GE(first, objects * 95 / 100) << objects;
    EXPECT_LE(first, objects * 105 / 100) << objects;
    // The other projects keep the same limits in both rounds; they do not grow with the requested
    // count.
    for (std::size_t p = 1; p < counts.size(); ++p) {
      EXPECT_GE(std::stoll(*counts[p][0]), 100) << "project " << p + 1;
      EXPECT_LE(std::stoll(*counts[p][0]), 1000) << "project " << p + 1;
    }
    EXPECT_LE(repo.number("SELECT max(n) FROM (SELECT count(*) AS n FROM objects GROUP BY "
                          "project_id, parent_id)"),
              200);
    // Ten times the objects in folders of bounded size takes several times the folders.
    const std::int64_t folders = std::stoll(*counts[0][1]);
    // In the first round this only asks for at least one folder. In the second, 150 folders before
    // would require more than 750 now.
    EXPECT_GT(folders, folders_before * 5) << objects;
    folders_before = folders;
  }
}

TEST(DemoBuilder, FailureLeavesNothingUnderTheTargetName) {
  TempDir dir;
  const fs::path occupied = dir.path() / "occupied.sqlite";
  // Serves as the obstacle for two cases and must be the only entry left in the folder at the end.
  fs::create_directory(occupied);
  struct Case {
    const char* why;
    fs::path out;
    std::int64_t objects;
    std::string want;
  };
  // The path with a trailing slash is a case of its own because its filename() is empty, so it
  // does not look like the plain folder path. The expected message repeats the path as given,
  // slash included.
  const std::vector<Case> cases{
      {"a missing folder", dir.path() / "missing" / "demo.sqlite", 100, "cannot create a file in "},
      {"a folder in the way", occupied, 100, occupied.string() + " names a folder, not a file"},
      {"a folder written with its slash", occupied.string() + "/", 100,
       occupied.string() + "/ names a folder, not a file"},
      {"a negative object count", dir.path() / "negative.sqlite", -1, "must not be negative"},
  };
  for (const Case& c : cases) {
    try {
      build_demo_repository(options_for(c.out, c.objects, 1));
      ADD_FAILURE() << c.why << ": built";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.want), std::string::npos) << c.why << ": " << e.what();
    }
  }
  EXPECT_TRUE(fs::is_directory(occupied));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    left.insert(entry.path().filename().string());
  // Comparing the whole listing also shows that the missing folder was not created and that the
  // negative count left no file.
  EXPECT_EQ(left, std::set<std::string>{"occupied.sqlite"}) << "a temporary file was left behind";

  // An existing file is replaced whole.
  const fs::path out = dir.path() / "demo.sqlite";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // build starts.
  std::ofstream(out) << "not a repository";
  build_demo_repository(options_for(out, 100, 1));
  EXPECT_EQ(Repository(out).number("PRAGMA application_id"), 1448104525);
}

}  // namespace
}  // namespace vorpane
