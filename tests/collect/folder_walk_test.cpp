/*
 * Checks the walk through a tree of folders and the listing of schema objects, both against a
 * MemorySource filled by hand and a RecordingSink that keeps the rows. The walk tests build their
 * tree with add(), whose returned object carries the id under which its members are hung, then run
 * walk_folder and compare rows, serials and paths. The failure tests catch a RunFailure and look
 * at its two parts: the log message, chosen by the place of the failure, and the detail, which
 * tells the cause. Rows written before a failure stay in the sink.
 */
#include "collect/folder_walk.h"

#include <gtest/gtest.h>

#include "collect/schema_listing.h"
#include "common/run_failure.h"
#include "support/memory_source.h"

namespace vorpane {
namespace {

using test::MemorySource;
using test::RecordingSink;

std::vector<std::string> names(const RecordingSink& sink) {
  std::vector<std::string> out;
  for (auto& r : sink.rows) out.push_back(r.name);
  return out;
}

TEST(FolderWalk, ListsDepthFirstInTheFoldersOrderAndNumbersWithoutGaps) {
  MemorySource src;
  MetaObject kind = src.add("", MemorySource::folder("Filters"));
  src.add(kind.id, MemorySource::object("A"));
  MetaObject f = src.add(kind.id, MemorySource::folder("F"));
  src.add(f.id, MemorySource::object("B"));
  MetaObject g = src.add(f.id, MemorySource::folder("G"));
  src.add(g.id, MemorySource::object("C"));
  src.add(f.id, MemorySource::folder("Empty"));
  src.add(kind.id, MemorySource::object("D"));

  RecordingSink sink;
  std::int64_t n = walk_folder(src, kind, "\\Public Objects\\Filters", WalkKind::folder_kind,
                               DateFilter::everything(), sink);
  // The count is of objects alone; F, G and Empty take no number. B and C come before D because F
  // is walked to its end when it is met, not after the kind folder's own objects.
  EXPECT_EQ(n, 4);
  EXPECT_EQ(names(sink), (std::vector<std::string>{"A", "B", "C", "D"}));
  for (std::size_t i = 0; i < sink.rows.size(); ++i) EXPECT_EQ(sink.rows[i].serial, static_cast<std::int64_t>(i + 1));
  EXPECT_EQ(sink.rows[2].path, "\\Public Objects\\Filters\\F\\G\\C");
  EXPECT_EQ(sink.rows[0].owner, "Owner");
  // Each folder is read once.
  for (auto& [id, count] : src.reads_) EXPECT_EQ(count, 1) << id;
}

TEST(FolderWalk, WalksEveryDepthAndFiltersOnTheWay) {
  MemorySource src;
  MetaObject kind = src.add("", MemorySource::folder("Metrics"));
  std::string parent = kind.id;
  Timestamp keep{std::chrono::seconds{1700000000}};  // 2023-11-14
  Timestamp skip = keep + std::chrono::days{3};
  for (int level = 1; level <= 12; ++level) {
    // Levels 3, 6, 9 and 12 hold an object dated three days too late, so 8 of 12 pass. A rejected
    // object takes no serial, which leaves the last row with 8, and the folder beside it is walked
    // all the same.
    src.add(parent, MemorySource::object("M" + std::to_string(level), level % 3 == 0 ? skip : keep));
    parent = src.add(parent, MemorySource::folder("L" + std::to_string(level + 1))).id;
  }
  DateFilter only_keep;
  only_keep.all_objects = false;
  only_keep.one_date = true;
  only_keep.by_modified = true;
  only_keep.to = local_day(keep);
  RecordingSink sink;
  EXPECT_EQ(walk_folder(src, kind, "\\P\\Metrics", WalkKind::folder_kind, only_keep, sink), 8);
  EXPECT_EQ(names(sink), (std::vector<std::string>{"M1", "M2", "M4", "M5", "M7", "M8", "M10", "M11"}));
  EXPECT_EQ(sink.rows.back().serial, 8);
}

TEST(FolderWalk, AHundredThousandLevelsNeedNoStackAndListEveryObject) {
  MemorySource src;
  MetaObject kind = src.add("", MemorySource::folder("Reports"));
  std::string parent = kind.id;
  const int depth = 100000;
  for (int level = 1; level <= depth; ++level) {
    MetaObject f = MemorySource::folder("L");
    // The ids must differ although the names are the same, since a folder met twice fails the
    // walk. `f` is moved from in the next step, so the id is built again for the parent.
    f.id = "F" + std::to_string(level);
    src.add(parent, std::move(f));
    parent = "F" + std::to_string(level);
  }
  src.add(parent, MemorySource::object("Bottom"));
  RecordingSink sink;
  // A walk that called itself for each folder would need 100000 nested calls here, so the open
  // folders have to be kept somewhere other than the call stack.
  EXPECT_EQ(walk_folder(src, kind, "\\Public Objects\\Reports", WalkKind::reports, DateFilter::everything(), sink), 1);
  ASSERT_EQ(sink.rows.size(), 1u);
  // The path is far longer than a cell holds: only the part a cell can show is handed on.
  EXPECT_LE(sink.rows[0].path.size(), 4 * 32767u + 16);
}

// Where a failure happens decides its log line: levels 1 to 4 have their own messages.
TEST(FolderWalk, FailuresNameTheDepthWhereTheyHappened) {
  enum class Fault { bad_date, bad_owner, write, folder_read };
  struct Case {
    Fault fault;
    int level;
    WalkKind kind;
    std::string want;
  };
  // From level 5 on the message depends on the kind of walk: folder_kind adds the detail to it,
  // reports does not. A folder that cannot be read gets this general message even at level 3.
  const Case cases[] = {
      {Fault::bad_date, 1, WalkKind::folder_kind, "-Error in A_Validate -"},
      {Fault::bad_date, 2, WalkKind::folder_kind, "-Error in B-V-"},
      {Fault::bad_date, 3, WalkKind::reports, "-Error in C-V-"},
      {Fault::bad_date, 4, WalkKind::folder_kind, "-Error in D_V-"},
      {Fault::bad_date, 5, WalkKind::folder_kind, "-Error in Gen -bad date"},
      {Fault::bad_date, 9, WalkKind::reports, "-Error in Getting Reports List-"},
      {Fault::bad_owner, 1, WalkKind::reports, "- Error A_Loop - "},
      {Fault::bad_owner, 2, WalkKind::folder_kind, "-Error in B-lp-"},
      {Fault::bad_owner, 3, WalkKind::folder_kind, "-Error in CC-LP-"},
      {Fault::bad_owner, 4, WalkKind::folder_kind, "-Error in D-Lp-"},
      {Fault::bad_owner, 6, WalkKind::folder_kind, "-Error in Gen -bad owner"},
      {Fault::write, 1, WalkKind::folder_kind, "- Error in Vali_Write - "},
      {Fault::write, 7, WalkKind::reports, "-Error in Getting Reports List-"},
      {Fault::folder_read, 3, WalkKind::folder_kind, "-Error in Gen -folder read failed"},
      {Fault::folder_read, 3, WalkKind::reports, "-Error in Getting Reports List-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want + " at level " + std::to_string(c.level));
    MemorySource src;
    MetaObject kind = src.add("", MemorySource::folder("Kind"));
    std::string parent = kind.id;
    RecordingSink sink;
    // Each level holds one object and then the folder of the next level, so the object at the
    // failing level is reached after c.level - 1 good ones.
    for (int level = 1; level <= c.level; ++level) {
      MetaObject obj = MemorySource::object("O" + std::to_string(level));
      bool here = level == c.level;
      if (here && c.fault == Fault::bad_date) obj.created = Checked<Timestamp>::failure("bad date");
      if (here && c.fault == Fault::bad_owner) obj.owner = Checked<std::string>::failure("bad owner");
      src.add(parent, obj);
      MetaObject f = src.add(parent, MemorySource::folder("L" + std::to_string(level + 1)));
      if (here && c.fault == Fault::folder_read) src.failing_folder = f.id;
      parent = f.id;
    }
    if (c.fault == Fault::write) sink.fail_at = c.level;
    try {
      walk_folder(src, kind, "\\K", c.kind, DateFilter::everything(), sink);
      ADD_FAILURE() << "no failure";
    } catch (const RunFailure& f) {
      EXPECT_EQ(f.log_message(), c.want);
      EXPECT_FALSE(f.detail().empty());
    }
    // Nothing is written for the object whose read failed.
    if (c.fault != Fault::folder_read) {
      // A failed folder read is left out of this check: the object beside that folder comes first
      // and has already been written.
      EXPECT_EQ(sink.rows.size(), static_cast<std::size_t>(c.level - 1));
    }
  }
}

// A folder's last member that is a folder with members of its own gets the folder's frame;
// the path of the folder's next sibling must still be the parent's.
TEST(FolderWalk, PathsAfterALastMemberThatIsAFolderWithMembers) {
  // P ends with Q, and Q holds nothing but R, so a frame is taken over twice in a row before Z is
  // reached. If the path were not cut back to the kind folder, Z would come out somewhere below P.
  MemorySource src;
  MetaObject kind = src.add("", MemorySource::folder("K"));
  MetaObject p = src.add(kind.id, MemorySource::folder("P"));
  src.add(p.id, MemorySource::object("A"));
  MetaObject q = src.add(p.id, MemorySource::folder("Q"));
  MetaObject r = src.add(q.id, MemorySource::folder("R"));
  src.add(r.id, MemorySource::object("B"));
  src.add(kind.id, MemorySource::object("Z"));
  MetaObject s = src.add(kind.id, MemorySource::folder("S"));
  src.add(s.id, MemorySource::object("C"));

  RecordingSink sink;
  walk_folder(src, kind, "\\Public Objects\\K", WalkKind::folder_kind, DateFilter::everything(), sink);
  std::vector<std::string> paths;
  for (auto& row : sink.rows) paths.push_back(row.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"\\Public Objects\\K\\P\\A", "\\Public Objects\\K\\P\\Q\\R\\B",
                                             "\\Public Objects\\K\\Z", "\\Public Objects\\K\\S\\C"}));
}

// The filter gets each date as what it is, and a doubly bad object fails on its modification
// date, which is read first.
TEST(FolderWalk, TheFilterSeesTheCreationAndModificationDatesApart) {
  Timestamp created{std::chrono::seconds{1700000000}};  // 2023-11-14
  Timestamp modified = created + std::chrono::days{5};
  struct Case {
    bool by_created;
    Timestamp day;
    bool listed;
  };
  // The object is created on one day and modified five days later. Each day is asked for under
  // both flags, so a walk that handed the two dates over in the wrong order would fail all four
  // rows.
  const Case cases[] = {{true, created, true}, {true, modified, false},
                        {false, modified, true}, {false, created, false}};
  for (const Case& c : cases) {
    MemorySource src;
    MetaObject kind = src.add("", MemorySource::folder("Filters"));
    MetaObject o = MemorySource::object("O", created);
    o.modified = modified;
    src.add(kind.id, o);
    DateFilter f;
    f.all_objects = false;
    f.one_date = true;
    f.by_created = c.by_created;
    f.by_modified = !c.by_created;
    f.to = local_day(c.day);
    RecordingSink sink;
    EXPECT_EQ(walk_folder(src, kind, "\\K", WalkKind::folder_kind, f, sink), c.listed ? 1 : 0)
        << (c.by_created ? "by creation date" : "by modification date");
  }

  MemorySource src;
  MetaObject kind = src.add("", MemorySource::folder("Filters"));
  MetaObject bad = MemorySource::object("Bad");
  bad.created = Checked<Timestamp>::failure("bad creation date");
  bad.modified = Checked<Timestamp>::failure("bad modification date");
  src.add(kind.id, bad);
  RecordingSink sink;
  try {
    // The filter lists everything, yet the dates are still read, so an unreadable one fails the
    // walk here too.
    walk_folder(src, kind, "\\K", WalkKind::folder_kind, DateFilter::everything(), sink);
    ADD_FAILURE() << "no failure";
  } catch (const RunFailure& e) {
    EXPECT_EQ(e.detail(), "bad modification date");
  }
}

// Whatever the source's checks let through, a folder met again ends the walk at that level.
TEST(FolderWalk, AFolderMetTwiceFailsItsLevelInsteadOfLoopingForEver) {
  struct Case {
    const char* name;
    int level;  // the depth at which the folder is met again
    WalkKind kind;
    const char* want;
  };
  // The repeated folder is reported with the messages that a bad owner gets at levels 1 to 4, and
  // with the general ones further down. Where the detail follows in the message, only the start is
  // given here.
  const Case cases[] = {
      {"the kind folder inside itself", 1, WalkKind::folder_kind, "- Error A_Loop - "},
      {"a folder inside itself", 2, WalkKind::folder_kind, "-Error in B-lp-"},
      {"a folder inside itself", 4, WalkKind::folder_kind, "-Error in D-Lp-"},
      {"a folder inside itself", 6, WalkKind::folder_kind, "-Error in Gen -"},
      {"a folder inside itself", 3, WalkKind::reports, "-Error in CC-LP-"},
      {"a folder inside itself", 7, WalkKind::reports, "-Error in Getting Reports List-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(c.level));
    MemorySource src;
    MetaObject kind = src.add("", MemorySource::folder("K"));
    // Holds the folders from the kind folder down, c.level of them in the end. For level 4 that is
    // K, F1, F2, F3, and F3 then gets F2 as a member; for level 1 it is K alone, which gets
    // itself.
    std::vector<MetaObject> chain{kind};
    for (int level = 1; level < c.level; ++level) {
      src.add(chain.back().id, MemorySource::object("O" + std::to_string(level)));
      chain.push_back(src.add(chain.back().id, MemorySource::folder("F" + std::to_string(level))));
    }
    // The deepest folder holds the one above it again (or the kind folder itself).
    const MetaObject& again = chain.size() > 1 ? chain[chain.size() - 2] : chain[0];
    src.add(chain.back().id, again);
    RecordingSink sink;
    try {
      walk_folder(src, kind, "\\P\\K", c.kind, DateFilter::everything(), sink);
      ADD_FAILURE() << "no failure";
    } catch (const RunFailure& e) {
      EXPECT_EQ(e.log_message().substr(0, std::string(c.want).size()), c.want);
      std::string path = "\\P\\K";
      for (std::size_t i = 1; i < chain.size(); ++i) path += "\\" + chain[i].name;
      // The detail gives the path of the second meeting, not the first: at level 4 it ends in
      // \F1\F2\F3\F2.
      EXPECT_EQ(e.detail(), "folder " + again.id + " (" + path + "\\" + again.name + ") lies inside itself");
    }
    EXPECT_EQ(sink.rows.size(), static_cast<std::size_t>(c.level - 1));
    // The repeat is found before its members are read again, so no folder is read a second time.
    for (auto& [id, count] : src.reads_) EXPECT_EQ(count, 1) << id;
  }

  // The same folder in two places is walked once; the second place fails.
  MemorySource src;
  // Here the repeated folder is not an ancestor, so there is no loop. It is refused all the same,
  // at level 2 as a member of Other, and the detail names both paths.
  MetaObject kind = src.add("", MemorySource::folder("K"));
  MetaObject shared = src.add(kind.id, MemorySource::folder("Shared"));
  src.add(shared.id, MemorySource::object("X"));
  MetaObject other = src.add(kind.id, MemorySource::folder("Other"));
  src.add(other.id, shared);
  RecordingSink sink;
  try {
    walk_folder(src, kind, "\\P\\K", WalkKind::folder_kind, DateFilter::everything(), sink);
    ADD_FAILURE() << "no failure";
  } catch (const RunFailure& e) {
    EXPECT_EQ(e.log_message(), "-Error in B-lp-");
    EXPECT_EQ(e.detail(),
              "folder ID-Shared is listed in two folders, as \\P\\K\\Shared and as "
              "\\P\\K\\Other\\Shared");
  }
  EXPECT_EQ(names(sink), (std::vector<std::string>{"X"}));
}

TEST(SchemaListing, NumbersTheEntriesThatPassAndFailsWithTheListsMessage) {
  MemorySource src;
  Timestamp d1{std::chrono::seconds{1700000000}};
  Timestamp d2 = d1 + std::chrono::days{10};
  src.folder_paths["F-Tables"] = "\\Schema Objects\\Tables";
  for (int i = 1; i <= 4; ++i)
    src.schema.push_back({MemorySource::object("T" + std::to_string(i), i % 2 == 0 ? d2 : d1), "F-Tables", {}});
  DateFilter f;
  f.all_objects = false;
  f.by_created = true;
  f.from = local_day(d2);
  f.to = local_day(d2);
  RecordingSink sink;
  EXPECT_EQ(list_schema(src, SchemaList::tables, f, sink), 2);
  EXPECT_EQ(names(sink), (std::vector<std::string>{"T2", "T4"}));
  EXPECT_EQ(sink.rows[1].serial, 2);
  EXPECT_EQ(sink.rows[0].path, "\\Schema Objects\\Tables");
  EXPECT_EQ(src.path_reads, 2) << "a path is asked for only for the entries that are listed";

  // A path given with the entry, and a path that cannot be found, which fails the list.
  src.schema[1].folder_path = Checked<std::string>(std::string("\\Elsewhere"));
  // T2 now brings its own path and T4 points to a folder without one. T2 is written first and
  // stays in the sink when T4 fails.
  src.schema[3].folder_id = "F-Gone";
  RecordingSink partial;
  try {
    list_schema(src, SchemaList::tables, f, partial);
    ADD_FAILURE() << "no failure";
  } catch (const RunFailure& e) {
    EXPECT_EQ(e.log_message(), "-Error in Getting Tables List-");
    EXPECT_EQ(e.detail(), "no folder F-Gone");
  }
  ASSERT_EQ(partial.rows.size(), 1u);
  EXPECT_EQ(partial.rows[0].path, "\\Elsewhere");

  // T3 fails before T4 and its lost folder are reached, so the detail is the bad date. The same
  // entries serve all three lists; only the log message changes with the list.
  src.schema[2].object.modified = Checked<Timestamp>::failure("bad date");
  for (auto [list, want] : {std::pair{SchemaList::tables, "-Error in Getting Tables List-"},
                            {SchemaList::attributes, "-Error in getting Attributes List - "},
                            {SchemaList::facts, "-Error in Getting Facts -"}}) {
    RecordingSink s;
    try {
      list_schema(src, list, DateFilter::everything(), s);
      ADD_FAILURE() << "no failure";
    } catch (const RunFailure& e) {
      EXPECT_EQ(e.log_message(), want);
      EXPECT_EQ(e.detail(), "bad date");
    }
  }
}

}  // namespace
}  // namespace vorpane
