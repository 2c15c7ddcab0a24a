/*
 * Checks the reading of a metadata repository, an SQLite file, from login down to single rows of
 * folders and schema lists. A test builds a file, often changes it with SQL, and then goes the way
 * a run goes: a source is made, connect logs in, open_project gives a connection, and its objects
 * are looked up or walked. Faults are expected as exceptions at a stated step and, for the most
 * part, with a stated text. Where reading may be spread over threads, the result with one thread
 * is taken first and the other thread counts must repeat it exactly, faults included.
 */
#include "metadata/repository/repository.h"

#include <gtest/gtest.h>

#include <fstream>

#include "collect/folder_walk.h"
#include "common/run_failure.h"
#include "metadata/folder_lookup.h"
#include "support/fixture.h"

namespace vorpane {
namespace {

using test::TempDir;

// Turns the outcome of a login into text that can stand in a table of cases: the message of the
// MetadataError, or an empty string when connect returns. Other exceptions pass through and fail
// the test.
std::string login_error(DataSource& src, const std::string& user, const std::string& password) {
  try {
    src.connect(user, password);
    return "";
  } catch (const MetadataError& e) {
    return e.what();
  }
}

// GoogleTest builds a new fixture object for each test, so a test gets a whole repository of its
// own and may damage the file freely. Within one test the damage stays, so tests that damage it
// case by case rebuild or restore the file themselves.
class Repository : public ::testing::Test {
 protected:
  void SetUp() override { test::make_repository(file()); }
  std::filesystem::path file() const { return dir_.path() / "server.sqlite"; }
  std::unique_ptr<DataSource> logged_in() {
    auto src = make_repository_source(file());
    src->connect("admin", "secret");
    return src;
  }
  TempDir dir_;
};

TEST_F(Repository, LogsInWithExactLoginsAndPasswords) {
  struct Case {
    const char* user;
    const char* password;
    std::string want;  // "" = logged in
  };
  // Logins and passwords must match byte for byte: a capital letter or a space at the end is
  // enough to be refused. An unknown login and a wrong password are expected to give the same
  // message. The name in the third case is spelled in UTF-8 bytes; the escape \xB6 ends before r
  // because r is no hexadecimal digit.
  const Case cases[] = {
      {"admin", "secret", ""},
      {"Administrator", "", ""},
      {"j\xC3\xB6rg", "secret", ""},
      {"admin", "Secret", kIncorrectLogin},
      {"admin", "", kIncorrectLogin},
      {"Admin", "secret", kIncorrectLogin},
      {"admin ", "secret", kIncorrectLogin},
      {"nobody-at-all", "secret", kIncorrectLogin},
      {"Nobody", "", kIncorrectLogin},  // a user without a password hash cannot log in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    auto src = make_repository_source(file());
    EXPECT_EQ(login_error(*src, c.user, c.password), c.want);
  }
}

// A hash's costs are read before anything is computed: above libsodium's "moderate" the login
// is refused at once; at it the hash is computed (and here does not match).
TEST_F(Repository, RefusesPasswordHashesThatCostMoreThanALoginMayTake) {
  struct Case {
    const char* costs;
    std::string want;
  };
  const std::string limit = "; a login may take at most 262144 KiB and 3 passes";
  // The first case stands exactly at both limits, the next two pass one limit each by the least
  // step, and the fourth passes both. The last number does not fit into 64 bits: it must be held
  // at the greatest value, 18446744073709551615, since wrapping round could turn it into a small
  // cost that is let through.
  const Case cases[] = {
      {"m=262144,t=3", kIncorrectLogin},
      {"m=262145,t=1", "the password hash of this login asks for 262145 KiB and 1 passes" + limit},
      {"m=32,t=4", "the password hash of this login asks for 32 KiB and 4 passes" + limit},
      {"m=1048576,t=64", "the password hash of this login asks for 1048576 KiB and 64 passes" + limit},
      {"m=99999999999999999999999,t=1",
       "the password hash of this login asks for 18446744073709551615 KiB and 1 passes" + limit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.costs);
    // Only the cost part of the stored text changes; the rest stays as made for m=32,t=1. That is
    // why the first case ends as a wrong login although the password is right.
    test::exec_sql(file(), std::string("UPDATE users SET password_hash = replace(password_hash, 'm=32,t=1', '") +
                               c.costs + "') WHERE login = 'admin';");
    auto src = make_repository_source(file());
    EXPECT_EQ(login_error(*src, "admin", "secret"), c.want);
    // Puts the old costs back, as the next case's replace looks for m=32,t=1 and would change
    // nothing without it.
    test::exec_sql(file(), std::string("UPDATE users SET password_hash = replace(password_hash, '") + c.costs +
                               "', 'm=32,t=1') WHERE login = 'admin';");
  }
}

TEST_F(Repository, ChoosesTheBackendByServerName) {
  SourceOptions options;
  options.app_dir = dir_.path();
  std::filesystem::create_directories(dir_.path() / "repositories");
  std::filesystem::copy_file(file(), dir_.path() / "repositories" / "demo.sqlite");
  struct Case {
    std::string server;
    std::string want;
  };
  // A path names the file itself; a plain name stands for repositories/NAME.sqlite in the tool
  // folder. The name ../repositories/demo would lead back to the copied file if it were simply
  // joined to that folder, so its refusal shows that the name is judged and not just the file's
  // presence.
  const Case cases[] = {
      {file().string(), ""},
      {"demo", ""},
      {"nosuchserver", kIncorrectServer},
      {"../repositories/demo", kIncorrectServer},
      {"", kIncorrectServer},
      {(dir_.path() / "missing.sqlite").string(), kIncorrectServer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    // Made outside login_error's try block: an unknown server has to be reported by connect, as an
    // exception here would fail the test.
    auto src = make_data_source(c.server, options);
    EXPECT_EQ(login_error(*src, "admin", "secret"), c.want);
  }
}

TEST_F(Repository, LooksUpPlainNamesInTheToolFolderThenInThePackage) {
  SourceOptions options;
  options.app_dir = dir_.path() / "tool";
  options.package_repositories = dir_.path() / "share" / "repositories";
  std::filesystem::create_directories(options.app_dir / "repositories");
  std::filesystem::create_directories(options.package_repositories);
  std::filesystem::copy_file(file(), options.package_repositories / "demo.sqlite");
  std::ofstream(options.app_dir / "repositories" / "demo.sqlite") << "not a repository";

  // The tool folder's file wins, even when it is not a repository.
  auto shadowed = make_data_source("demo", options);
  // Two checks are needed: the login fails, but not as for an unknown server, which shows that the
  // tool folder's file was found and refused for its contents.
  EXPECT_NE(login_error(*shadowed, "admin", "secret"), "");
  EXPECT_NE(login_error(*shadowed, "admin", "secret"), kIncorrectServer);

  std::filesystem::remove(options.app_dir / "repositories" / "demo.sqlite");
  EXPECT_EQ(login_error(*make_data_source("demo", options), "admin", "secret"), "");
  EXPECT_EQ(login_error(*make_data_source("other", options), "admin", "secret"), kIncorrectServer);
  // A name never reaches outside the package's folder either.
  EXPECT_EQ(login_error(*make_data_source("../repositories/demo", options), "admin", "secret"),
            kIncorrectServer);
}

TEST_F(Repository, RefusesFilesThatAreNotRepositories) {
  struct Case {
    const char* name;
    std::string sql;  // applied to a good repository; empty: the file is plain text
    std::string want_prefix;
  };
  // The application ID and the format number (user_version) are fields of SQLite's file header; a
  // number of 0 is what SQLite gives a file that never set one. The view case leaves both fields
  // good, so it is refused as damaged and not as a foreign file.
  const Case cases[] = {
      {"plain text", "", "not a metadata repository: "},
      {"another application", "PRAGMA application_id = 7;", "not a metadata repository: "},
      {"a newer format", "PRAGMA user_version = 2;", "repository format 2 is newer than this tool reads"},
      {"no format", "PRAGMA user_version = 0;", "not a metadata repository: "},
      {"objects is a view", "DROP TABLE objects; CREATE VIEW objects AS SELECT 1 AS id;", "damaged metadata repository"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path f = dir_.path() / "bad.sqlite";
    if (c.sql.empty()) {
      std::filesystem::remove(f);
      std::ofstream(f) << "this is not a database, just some text that is long enough to matter\n";
    } else {
      test::make_repository(f, {c.sql});
    }
    auto src = make_repository_source(f);
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with want_prefix; what follows the prefix is left open.
    EXPECT_EQ(login_error(*src, "admin", "secret").rfind(c.want_prefix, 0), 0u)
        << login_error(*src, "admin", "secret");
  }
}

TEST_F(Repository, ListsProjectsInServerOrderAndOpensOnlyExactNames) {
  auto src = logged_in();
  EXPECT_EQ(src->project_names(), (std::vector<std::string>{"Zeta Project", "Alpha Project"}));
  EXPECT_NO_THROW(src->open_project("Zeta Project"));
  // The names differ by case, by a space at the end and by being cut short. The last would match
  // every row if it were pasted into the SQL text instead of being bound as a value.
  for (const char* name : {"zeta project", "Zeta Project ", "Zeta", "' OR 1=1 --"})
    EXPECT_THROW(src->open_project(name), MetadataError) << name;
}

TEST_F(Repository, FindsKindFoldersByExactNameAndTheLastOfTwo) {
  auto src = logged_in();
  auto conn = src->open_project("Zeta Project");
  KindFolders folders = find_kind_folders(conn->objects());
  const MetaObject* reports = folders.find(kPublicObjects, "Reports");
  ASSERT_NE(reports, nullptr);
  EXPECT_EQ(reports->name, "Reports");  // not the later "reports"
  const MetaObject* prompts = folders.find(kPublicObjects, "Prompts");
  ASSERT_NE(prompts, nullptr);
  auto members = conn->objects().contents(*prompts);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "Region Prompt");

  // A project without most kind folders still has its two top folders.
  auto alpha = src->open_project("Alpha Project");
  // A missing kind folder is no error: find returns null and the caller has to check it. A missing
  // top folder, by contrast, makes find_kind_folders throw, as the next test shows.
  KindFolders few = find_kind_folders(alpha->objects());
  EXPECT_NE(few.find(kPublicObjects, "Reports"), nullptr);
  EXPECT_EQ(few.find(kPublicObjects, "Metrics"), nullptr);
  EXPECT_EQ(few.find(kSchemaObjects, "Hierarchies"), nullptr);
}

TEST_F(Repository, MissingTopFolderFailsTheLookup) {
  test::exec_sql(file(), "UPDATE objects SET name = 'Schema Stuff' WHERE name = 'Schema Objects' AND project_id = 'P1';");
  auto src = logged_in();
  auto conn = src->open_project("Zeta Project");
  try {
    find_kind_folders(conn->objects());
    FAIL();
  } catch (const MetadataError& e) {
    EXPECT_STREQ(e.what(), "no folder named \"Schema Objects\" in the project's root folder");
  }
}

TEST_F(Repository, DamagedTreesAreRefusedWhenTheProjectOpens) {
  struct Case {
    const char* name;
    std::string sql;
    std::string want_part;
  };
  // CREATE TABLE AS copies rows but no keys or indexes, which is what allows the doubled rows. In
  // a cycle each parent exists, so looking up parents one by one would not find the fault; it
  // shows only when the way up never reaches the root. In the last two cases the order of rows
  // decides: a doubled row is added at the table's end, so Basic Grid is met first, until rowid =
  // 100000 moves it behind the added row.
  const Case cases[] = {
      {"parent_that_does_not_exist",
       "UPDATE objects SET parent_id = 'FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF' WHERE name = 'Basic Grid';",
       "that does not exist"},
      {"cycle_in_folder_tree",
       "UPDATE objects SET parent_id = (SELECT id FROM objects WHERE name = 'Level 3' AND project_id = 'P1')"
       " WHERE name = 'Level 2' AND project_id = 'P1';",
       "lies inside itself, not under the root folder"},
      {"root_inside_its_own_tree",
       "UPDATE objects SET parent_id = '536F07A342CA5864518A51F34D8B9198' WHERE id = '5F2B9323C39EE3C861A7B382D205C3D3';",
       "the project's root folder 5F2B9323C39EE3C861A7B382D205C3D3 has a parent 536F07A342CA5864518A51F34D8B9198"},
      {"report_under_a_report",
       "UPDATE objects SET parent_id = 'E70A3BC7130B836A4F874ABE8A7C4E7F' WHERE name = 'Basic Grid';",
       "object 82A86E448B35A9028306E89C8E1EC1F3 has a parent E70A3BC7130B836A4F874ABE8A7C4E7F that is not a folder"},
      {"folder_under_a_report",
       "UPDATE objects SET parent_id = 'E70A3BC7130B836A4F874ABE8A7C4E7F' WHERE name = 'Empty Folder';",
       "object 192E80253E6936AC82EAEB308D611123 has a parent E70A3BC7130B836A4F874ABE8A7C4E7F that is not a folder"},
      // Without the file's keys and indexes the check must see the same.
      {"folder_twice_in_a_file_without_keys",
       "CREATE TABLE bare AS SELECT * FROM objects; DROP TABLE objects; ALTER TABLE bare RENAME TO objects;"
       "INSERT INTO objects SELECT * FROM objects WHERE name = 'Sales';",
       "folder 5600976F2025790230C7D6C22930BA58 occurs twice in the project"},
      {"report_twice_in_a_file_without_keys",
       "CREATE TABLE bare AS SELECT * FROM objects; DROP TABLE objects; ALTER TABLE bare RENAME TO objects;"
       "INSERT INTO objects SELECT * FROM objects WHERE name = 'Revenue by Region';",
       "object E70A3BC7130B836A4F874ABE8A7C4E7F occurs twice in the project"},
      {"user_twice_in_a_file_without_keys",
       "CREATE TABLE bare AS SELECT * FROM users; DROP TABLE users; ALTER TABLE bare RENAME TO users;"
       "INSERT INTO users SELECT * FROM users WHERE login = 'jörg';",
       "user DE655412DBA22997D612DD51D0865B11 occurs twice in the repository"},
      {"cycle_in_a_file_without_keys",
       "CREATE TABLE bare AS SELECT * FROM objects; DROP TABLE objects; ALTER TABLE bare RENAME TO objects;"
       "UPDATE objects SET parent_id = 'B418F92AF395A04A66350AD33FC8B85A' WHERE name = 'Sales';",
       "lies inside itself, not under the root folder"},
      {"root_names_no_object", "UPDATE projects SET root_id = 'NOPE' WHERE id = 'P1';", "names no object"},
      {"root_is_not_a_folder",
       "UPDATE projects SET root_id = (SELECT id FROM objects WHERE name = 'Basic Grid') WHERE id = 'P1';",
       "is not a folder"},
      {"second_root", "UPDATE objects SET parent_id = NULL WHERE name = 'Basic Grid';", "has no parent folder"},
      {"second_root_without_an_id", "UPDATE objects SET parent_id = NULL, id = '' WHERE name = 'Basic Grid';",
       "object with an empty ID has no parent folder"},
      // Two faults: the first in the table's order of rows is named.
      {"second_root_before_a_folder_twice",
       "CREATE TABLE bare AS SELECT * FROM objects; DROP TABLE objects; ALTER TABLE bare RENAME TO objects;"
       "INSERT INTO objects SELECT * FROM objects WHERE name = 'Sales';"
       "UPDATE objects SET parent_id = NULL WHERE name = 'Basic Grid';",
       "object 82A86E448B35A9028306E89C8E1EC1F3 has no parent folder"},
      {"folder_twice_before_a_second_root",
       "CREATE TABLE bare AS SELECT * FROM objects; DROP TABLE objects; ALTER TABLE bare RENAME TO objects;"
       "INSERT INTO objects SELECT * FROM objects WHERE name = 'Sales';"
       "UPDATE objects SET parent_id = NULL, rowid = 100000 WHERE name = 'Basic Grid';",
       "folder 5600976F2025790230C7D6C22930BA58 occurs twice in the project"},
  };
  // The table is read in ranges of rows on threads of their own, or in one pass on the
  // caller's: the same tree is refused with the same words.
  auto refusal = [&](int threads) {
    auto src = make_repository_source(file(), threads);
    src->connect("admin", "secret");
    try {
      src->open_project("Zeta Project");
      // Opening without an error gives a text that contains none of the expected parts, so the
      // case fails.
      return std::string("opened");
    } catch (const MetadataError& e) {
      return std::string(e.what());
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::make_repository(file(), {c.sql});
    // One thread sets the wording, checked against want_part; the others must give the same full
    // message, even where two faults lie in ranges read at the same time.
    const std::string alone = refusal(1);
    EXPECT_NE(alone.find(c.want_part), std::string::npos) << alone;
    for (int threads : {2, 3, 4}) EXPECT_EQ(refusal(threads), alone) << threads;
  }
}

TEST_F(Repository, AnIndexThatDisagreesWithItsTableIsRefused) {
  const std::string damaged = "damaged metadata repository (the objects table and its index disagree)";
  struct Case {
    const char* name;
    std::string sql;
    bool at_open;  // else when the folder is read
  };
  // A moved row leaves the number of rows as it was and is to be noticed when the folder is read.
  // A lost or an added row changes the number and must already stop open_project.
  const Case cases[] = {
      {"row moved", "UPDATE objects SET parent_id = '536F07A342CA5864518A51F34D8B9198' WHERE name = 'Basic Grid';", false},
      {"row gone", "DELETE FROM objects WHERE name = 'Basic Grid';", true},
      {"row added",
       "INSERT INTO objects SELECT project_id, 'ABCDEF', parent_id, 9, type, subtype, 'Copy', version, owner_id,"
       " created, modified, description, hidden FROM objects WHERE name = 'Basic Grid';",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::make_repository(file());
    test::change_behind_the_index(file(), c.sql);
    auto src = logged_in();
    try {
      auto conn = src->open_project("Zeta Project");
      EXPECT_FALSE(c.at_open) << "opened";
      KindFolders folders = find_kind_folders(conn->objects());
      conn->objects().contents(*folders.find(kPublicObjects, "Templates"));
      ADD_FAILURE() << "read";
    } catch (const MetadataError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, damaged.size()), damaged) << e.what();
    }
  }
}

// Every member of every folder, depth first, as "depth name".
void read_tree(ObjectSource& objects, const MetaObject& folder, int depth, std::vector<std::string>& out) {
  // contents gives the members in their listing order and a folder is followed at once by its own
  // members, so comparing two results compares the order too. The recursion ends because
  // open_project refuses a project with a folder inside itself.
  for (const MetaObject& m : objects.contents(folder)) {
    out.push_back(std::to_string(depth) + " " + m.name);
    if (m.is_folder()) read_tree(objects, m, depth + 1, out);
  }
}

// A hand-made file may lack the index that finds a folder's members or the key that finds an
// object by ID (both are then read through temporary indexes of our own): it lists the same,
// in the same order.
TEST_F(Repository, WithoutItsKeysAndIndexesAFileListsTheSame) {
  auto tree = [&] {
    auto src = logged_in();
    auto conn = src->open_project("Zeta Project");
    std::vector<std::string> out;
    read_tree(conn->objects(), conn->objects().root_folder(), 1, out);
    for (SchemaList list : {SchemaList::tables, SchemaList::attributes, SchemaList::facts})
      conn->objects().for_each_schema_entry(list, [&](const SchemaEntry& e) {
        out.push_back(e.object.name + " in " + conn->objects().schema_folder_path(e));
      });
    return out;
  };
  // Two members of one folder at the same position keep the table's order.
  test::exec_sql(file(), "UPDATE objects SET position = 1 WHERE name IN ('Sales', 'Sales Dashboard');");
  const std::vector<std::string> want = tree();
  // Guards the comparisons below: two empty lists would be equal as well.
  ASSERT_GT(want.size(), 40u);
  test::exec_sql(file(), "DROP INDEX objects_by_parent;");
  EXPECT_EQ(tree(), want) << "without objects_by_parent";
  // Builds on the step before: the index is already gone, and the copied table loses its key too.
  test::exec_sql(file(), "CREATE TABLE bare AS SELECT * FROM objects; DROP TABLE objects; ALTER TABLE bare RENAME TO objects;");
  EXPECT_EQ(tree(), want) << "without any key";
}

// Rows as the walks of a run give them, then the run's failure.
class Transcript final : public RowSink {
 public:
  // The serial number is part of the line, so a row that is skipped, doubled or out of place
  // changes the result. The line is a copy, so nothing of the row is kept after the call.
  void write(const ObjectRow& row) override {
    lines.push_back(std::to_string(row.serial) + " " + row.object.id + " " + std::string(row.path));
  }
  std::vector<std::string> lines;
};

Transcript walk_kinds(const std::filesystem::path& file, int threads) {
  auto src = make_repository_source(file, threads);
  src->connect("admin", "secret");
  auto conn = src->open_project("Zeta Project");
  KindFolders folders = find_kind_folders(conn->objects());
  Transcript out;
  // The three kinds share one sink and must exist in the project, as the result of find is
  // dereferenced directly.
  for (const char* kind : {"Templates", "Reports", "Prompts"}) {
    try {
      walk_folder(conn->objects(), *folders.find(kPublicObjects, kind), std::string("\\Public Objects\\") + kind,
                  WalkKind::folder_kind, DateFilter::everything(), out);
    } catch (const RunFailure& e) {
      // The failure becomes the last line and ends the walks, so comparing the lines also compares
      // after which row it came.
      out.lines.push_back(e.log_message());
      break;
    }
  }
  return out;
}

// Folders read ahead on their own thread give the walks the rows, the order and the failure,
// at the same point, that reading on the run's thread gives.
TEST_F(Repository, ReadingAheadChangesNoRowAndNoFailure) {
  // A tree of 300 folders under Templates, each holding a report, the positions mixed.
  const std::string tree =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
      " INSERT INTO objects SELECT g.project_id, printf('F%04d', i),"
      " CASE WHEN i = 1 THEN g.parent_id ELSE printf('F%04d', i / 2) END, i % 7, 8, g.subtype,"
      " printf('Folder %d', i), g.version, g.owner_id, g.created, g.modified, '', 0"
      " FROM n, objects g WHERE g.name = 'Basic Grid' AND g.project_id = 'P1';"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
      " INSERT INTO objects SELECT g.project_id, printf('R%04d', i), printf('F%04d', i), i % 5, g.type,"
      " g.subtype, printf('Report %d', i), g.version, g.owner_id, g.created, g.modified, '', 0"
      " FROM n, objects g WHERE g.name = 'Basic Grid' AND g.project_id = 'P1';";
  struct Case {
    const char* name;
    std::string sql;            // run on the file
    std::string behind_index;   // run behind the back of objects_by_parent
    std::string last_line;      // "" when every walk ends well
  };
  // Folder i hangs under folder i / 2, so the folders form a binary tree nine levels deep, and
  // report i lies in folder i. R0233 is reached through folders 1, 3, 7, 14, 29, 58, 116 and 233.
  // R0150 was indexed at position 0 (150 % 5), while the table says 99 after the change.
  const Case cases[] = {
      {"whole", "", "", ""},
      // Read through a temporary index of the main connection's own.
      {"without the index of the folders' members", "DROP INDEX objects_by_parent;", "", ""},
      {"a deep report with a bad date",
       "UPDATE objects SET created = 'yesterday' WHERE id = 'R0233' AND project_id = 'P1';", "",
       "-Error in Gen -creation date \"yesterday\" of object R0233 is not an ISO 8601 UTC date"},
      {"a deep report's place changed behind its index", "",
       "UPDATE objects SET position = 99 WHERE id = 'R0150' AND project_id = 'P1';",
       "-Error in Gen -damaged metadata repository (the objects table and its index disagree): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::make_repository(file(), {tree, c.sql});
    if (!c.behind_index.empty()) test::change_behind_the_index(file(), c.behind_index);
    Transcript alone = walk_kinds(file(), 1);
    ASSERT_GT(alone.lines.size(), 50u);  // the failures come deep in the walk
    if (c.last_line.empty()) {
      EXPECT_EQ(alone.lines.back().find("-Error"), std::string::npos) << alone.lines.back();
    } else {
      EXPECT_EQ(alone.lines.back().substr(0, c.last_line.size()), c.last_line);
    }
    // 4 threads read ahead on two connections.
    for (int threads : {0, 2, 4}) EXPECT_EQ(walk_kinds(file(), threads).lines, alone.lines) << threads;
  }
}

// A schema list's entries as for_each_schema_entry gives them, then its failure; the caller
// stops by throwing at entry `stop_at` when it is not 0.
std::vector<std::string> list_tables(const std::filesystem::path& file, int threads, std::size_t stop_at = 0) {
  auto src = make_repository_source(file, threads);
  src->connect("admin", "secret");
  auto conn = src->open_project("Zeta Project");
  std::vector<std::string> out;
  try {
    conn->objects().for_each_schema_entry(SchemaList::tables, [&](const SchemaEntry& e) {
      // size() + 1 is the number of the entry now being given, so stop_at 300 keeps 299 entries
      // and then the message, and 0 never matches. The exception has to come out of
      // for_each_schema_entry with its text unchanged.
      if (out.size() + 1 == stop_at) throw std::runtime_error("the caller stops");
      // created.get() throws on a bad date, so that fault arises in this callback and not in the
      // reading of the list; the entry then leaves no line of its own.
      out.push_back(e.object.id + " " + e.object.name + " " +
                    std::to_string(e.object.created.get().time_since_epoch().count()) + " in " +
                    conn->objects().schema_folder_path(e));
    });
  } catch (const std::exception& e) {
    // The message takes the place of the entry that failed, which fixes the point of the failure
    // for the comparison.
    out.push_back(e.what());
  }
  return out;
}

// Schema lists read ahead on their own thread give the entries, their order and the failure,
// after the same entries, that reading on the caller's thread gives.
TEST_F(Repository, ReadingSchemaListsAheadChangesNoEntryAndNoFailure) {
  // 900 tables in a folder of their own, listed in an order of their own (positions 100 to
  // 999): more than a few batches of what is read ahead, in more than one range of positions.
  const std::string tables =
      "INSERT INTO objects SELECT project_id, 'TF', parent_id, 99, 8, subtype, 'More Tables', version, owner_id,"
      " created, modified, '', 0 FROM objects WHERE name = 'LU_STORE';"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 900)"
      " INSERT INTO objects SELECT g.project_id, printf('T%04d', i), 'TF', i, g.type, g.subtype,"
      " printf('LU_%d', i), g.version, g.owner_id, g.created, g.modified, '', 0"
      " FROM n, objects g WHERE g.name = 'LU_STORE';"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 900)"
      " INSERT INTO schema_entries SELECT 'P1', 'tables', 100 + (i * 7919) % 900, printf('T%04d', i) FROM n;";
  struct Case {
    const char* name;
    std::string sql;           // run on the file
    std::string behind_index;  // run behind the back of the index schema_by_position
    std::string last_part;     // in the last line; "" when the list ends well
    std::size_t stop_at = 0;
  };
  // 7919 and 900 have no common factor, so the 900 entries get the positions 100 to 999 once each,
  // in mixed order: table 1 gets 100 + 7919 % 900 = 819. T0613 stands at 747, so the bad date is
  // met after some 650 entries. SQLite sorts text after numbers, so the entry with position x
  // moves to the end of the list and none is lost.
  const Case cases[] = {
      {"whole", "", "", ""},
      {"an entry deep in the list names no object", "UPDATE schema_entries SET object_id = 'GONE' WHERE position = 700;", "",
       "schema entry GONE of the tables list names no object"},
      {"a deep object with a bad date", "UPDATE objects SET created = 'yesterday' WHERE id = 'T0613';", "",
       "creation date \"yesterday\" of object T0613 is not an ISO 8601 UTC date"},
      {"an entry moved behind its index",
       "CREATE TABLE bare AS SELECT * FROM schema_entries; DROP TABLE schema_entries;"
       "ALTER TABLE bare RENAME TO schema_entries;"
       "CREATE INDEX schema_by_position ON schema_entries (project_id, list, position);",
       "UPDATE schema_entries SET position = 5000 WHERE position = 640;",
       "damaged metadata repository (the schema_entries table and its index disagree)"},
      // Read ahead in 2 or 4 ranges of positions, 500 ends one: the next range must see it.
      {"the last entry of a range moved behind its index",
       "CREATE TABLE bare AS SELECT * FROM schema_entries; DROP TABLE schema_entries;"
       "ALTER TABLE bare RENAME TO schema_entries;"
       "CREATE INDEX schema_by_position ON schema_entries (project_id, list, position);",
       "UPDATE schema_entries SET position = 5000 WHERE position = 500;",
       "damaged metadata repository (the schema_entries table and its index disagree)"},
      {"the caller stops", "", "", "the caller stops", 300},
      // Not whole numbers each once: no ranges of positions can hold them.
      {"a position that is text", "UPDATE schema_entries SET position = 'x' WHERE position = 300;", "", ""},
      // Found through a temporary table of the main connection's own.
      {"without the objects' key",
       "CREATE TABLE bare AS SELECT * FROM objects; DROP TABLE objects; ALTER TABLE bare RENAME TO objects;", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::make_repository(file(), {tables, c.sql});
    if (!c.behind_index.empty()) test::change_behind_the_index(file(), c.behind_index, "schema_by_position");
    const std::vector<std::string> alone = list_tables(file(), 1, c.stop_at);
    ASSERT_GT(alone.size(), 250u);  // the failures come after a few batches
    if (c.last_part.empty()) {
      // The 900 added tables and the 4 of the fixture's own list.
      EXPECT_EQ(alone.size(), 904u);
      // Folder paths spell Schema with a capital letter, so the small spelling can only come from
      // an error message.
      EXPECT_EQ(alone.back().find("schema"), std::string::npos) << alone.back();
    } else {
      EXPECT_NE(alone.back().find(c.last_part), std::string::npos) << alone.back();
    }
    for (int threads : {0, 2, 4}) EXPECT_EQ(list_tables(file(), threads, c.stop_at), alone) << threads;
  }
}

TEST_F(Repository, BadValuesFailWhereTheyAreRead) {
  // The three values are broken in different ways: a date without the T and Z of ISO 8601, an
  // owner that no user has, and a name with the byte FF, which UTF-8 never uses.
  test::make_repository(file(), {"UPDATE objects SET created = '2024-01-10 09:00:00' WHERE name = 'Basic Grid';"
                                 "UPDATE objects SET owner_id = 'GONE' WHERE name = 'Geo Drill';"
                                 "UPDATE objects SET name = CAST(X'41FF42' AS TEXT) WHERE name = 'Find Revenue';"});
  auto src = logged_in();
  auto conn = src->open_project("Zeta Project");
  ObjectSource& objects = conn->objects();
  KindFolders folders = find_kind_folders(objects);
  auto templates = objects.contents(*folders.find(kPublicObjects, "Templates"));
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_TRUE(templates[0].modified.ok());
  // The folder is listed in spite of the bad date: the field keeps its failure until get is
  // called, and the fields beside it stay usable.
  EXPECT_FALSE(templates[0].created.ok());
  EXPECT_THROW(templates[0].created.get(), MetadataError);
  auto drill = objects.contents(*folders.find(kPublicObjects, "Drill Maps"));
  EXPECT_THROW(drill[0].owner.get(), MetadataError);
  // Bytes come through as they are; the workbook repairs them.
  auto searches = objects.contents(*folders.find(kPublicObjects, "Searches"));
  // The literal is split because B is a hexadecimal digit and would otherwise be read as part of
  // the \xFF escape.
  EXPECT_EQ(searches[0].name, "A\xFF" "B");
}

TEST_F(Repository, SchemaListsKeepTheirOrderAndGiveTheFolderPath) {
  auto src = logged_in();
  auto conn = src->open_project("Zeta Project");
  std::vector<std::string> tables, paths;
  conn->objects().for_each_schema_entry(SchemaList::tables, [&](const SchemaEntry& e) {
    tables.push_back(e.object.name);
    paths.push_back(conn->objects().schema_folder_path(e));
  });
  EXPECT_EQ(tables, (std::vector<std::string>{"LU_STORE", "LU_DAY", "LU_REGION", "FACT_SALES"}));
  EXPECT_EQ(paths[0], "\\Schema Objects\\Tables");
  std::vector<std::string> attr_paths;
  conn->objects().for_each_schema_entry(SchemaList::attributes, [&](const SchemaEntry& e) {
    attr_paths.push_back(conn->objects().schema_folder_path(e));
  });
  // Both attributes lie in a folder below Attributes, so the path has to go through it rather than
  // stop at the list's top folder.
  EXPECT_EQ(attr_paths, (std::vector<std::string>{"\\Schema Objects\\Attributes\\Geography",
                                                  "\\Schema Objects\\Attributes\\Geography"}));

  // The root folder as a schema entry: no folder holds it, and its path is the root's own.
  test::exec_sql(file(), "INSERT INTO schema_entries VALUES ('P1', 'facts', 8, '5F2B9323C39EE3C861A7B382D205C3D3');");
  {
    auto src_root = logged_in();
    auto conn_root = src_root->open_project("Zeta Project");
    std::vector<std::string> fact_paths;
    conn_root->objects().for_each_schema_entry(SchemaList::facts, [&](const SchemaEntry& e) {
      fact_paths.push_back(conn_root->objects().schema_folder_path(e));
    });
    ASSERT_FALSE(fact_paths.empty());
    // The root was added at position 8 to come last, so back() is its path.
    EXPECT_EQ(fact_paths.back(), "\\");
  }
  test::exec_sql(file(), "INSERT INTO schema_entries VALUES ('P1', 'facts', 9, 'MISSING');");
  auto src2 = logged_in();
  auto conn2 = src2->open_project("Zeta Project");
  // The callback does nothing, so the exception must come from the reading of the list: entry
  // MISSING names no object.
  EXPECT_THROW(conn2->objects().for_each_schema_entry(SchemaList::facts, [](const SchemaEntry&) {}),
               MetadataError);
}

TEST_F(Repository, NeverWritesTheFile) {
  auto before = std::filesystem::last_write_time(file());
  auto size = std::filesystem::file_size(file());
  {
    // The block closes the connection and the source before the file is looked at again, so a
    // write made on closing would be noticed too.
    auto src = logged_in();
    auto conn = src->open_project("Zeta Project");
    find_kind_folders(conn->objects());
  }
  EXPECT_EQ(std::filesystem::last_write_time(file()), before);
  // The size is compared as well, since a write within one step of the file system's clock could
  // leave the time unchanged.
  EXPECT_EQ(std::filesystem::file_size(file()), size);
}

}  // namespace
}  // namespace vorpane
