// The index of the "Schema Objects" tree on trees a server should never send: a folder inside
// itself and a folder or a member listed twice.
#include "metadata/rest/schema_index.h"

#include <gtest/gtest.h>

#include <map>

namespace vorpane::rest {
namespace {

MetaObject member(const std::string& id, std::int64_t type, const std::string& name = "") {
  MetaObject m;
  m.id = id;
  m.name = name.empty() ? id : name;
  m.type = type;
  return m;
}

TEST(SchemaIndex, ReadsEachFolderOnceAndLeavesOutWhatIsNotSure) {
  // S: "Schema Objects". A holds B, B holds A again; C is listed in S and in D; t3 is in two
  // folders.
  std::map<std::string, std::vector<MetaObject>> tree = {
      {"S", {member("A", 8), member("C", 8), member("D", 8), member("t1", 15)}},
      {"A", {member("B", 8), member("t2", 15)}},
      {"B", {member("A", 8), member("t4", 12)}},
      {"C", {member("t5", 13)}},
      {"D", {member("C", 8), member("t3", 15), member("E", 8)}},
      {"E", {member("t3", 15), member("t6", 15)}},
  };
  std::map<std::string, int> reads;
  std::mutex mutex;
  HttpShare share;
  HttpSettings settings;
  auto read = [&](HttpClient&, const std::string& id) {
    std::lock_guard lock(mutex);
    ++reads[id];
    return tree.at(id);
  };
  FolderPrefetch pool(
      read, [&] { return std::make_unique<HttpClient>(share, settings); }, 3);
  SchemaIndex index(read);
  index.start({member("S", 8, "Schema Objects"), member("r1", 12)}, false, nullptr);
  EXPECT_FALSE(index.complete(pool, 2)) << "more than two folders are known at once";
  EXPECT_TRUE(index.complete(pool, -1));
  for (const auto& [id, n] : reads) EXPECT_EQ(n, 1) << id;
  EXPECT_EQ(reads.size(), tree.size());
  struct Case {
    const char* id;
    std::optional<std::string> path;
  } cases[] = {
      {"r1", "\\"},
      {"t1", "\\Schema Objects"},
      {"t2", std::nullopt},  // A is met again inside B: what lies below A is not sure
      {"t4", std::nullopt},
      {"t5", std::nullopt},  // C is listed twice
      {"t3", std::nullopt},  // in D and in E
      {"t6", "\\Schema Objects\\D\\E"},
      {"nowhere", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(index.path_of(c.id), c.path) << c.id;
}

}  // namespace
}  // namespace vorpane::rest
