// The read-ahead of the walks: into the walks announced next, each folder read once, and no
// more requests at once than the connections (one fewer before the walks begin).
#include "metadata/rest/folder_prefetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>

namespace vorpane::rest {
namespace {

MetaObject member(const std::string& id, std::int64_t type) {
  MetaObject m;
  m.id = m.name = id;
  m.type = type;
  return m;
}

// Folders whose reads take a while and are counted: how often each, and how many at once.
class SlowTree {
 public:
  explicit SlowTree(std::map<std::string, std::vector<MetaObject>> tree) : tree_(std::move(tree)) {}

  std::vector<MetaObject> read(const std::string& id) {
    {
      std::lock_guard lock(mutex_);
      ++reads_[id];
      most_at_once_ = std::max(most_at_once_, ++at_once_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex_);
    --at_once_;
    changed_.notify_all();
    return tree_.at(id);
  }
  //! Waits until each of `ids` was read (at most 5 s); false when one was not.
  bool wait_read(const std::vector<std::string>& ids) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const std::string& id : ids)
        if (!reads_.count(id)) return false;
      return true;
    });
  }
  std::map<std::string, int> reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  int most_at_once() {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }

 private:
  std::map<std::string, std::vector<MetaObject>> tree_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> reads_;
  int at_once_ = 0, most_at_once_ = 0;
};

FolderPrefetch pool_over(SlowTree& tree, int connections) {
  static HttpShare share;
  static HttpSettings settings;
  return FolderPrefetch([&tree](HttpClient&, const std::string& id) { return tree.read(id); },
                        [] { return std::make_unique<HttpClient>(share, settings); }, connections);
}

TEST(FolderPrefetch, ReadsIntoTheWalksAnnouncedNextAndEachFolderOnce) {
  // H is walked first without being announced; then the announced walks A and B.
  SlowTree tree({{"H", {member("H1", 8)}},
                 {"H1", {}},
                 {"A", {member("A1", 8), member("a", 3)}},
                 {"A1", {}},
                 {"B", {member("B1", 8), member("B2", 8)}},
                 {"B1", {}},
                 {"B2", {member("B21", 8)}},
                 {"B21", {}}});
  FolderPrefetch pool = pool_over(tree, 3);
  pool.expect_walks({"A", "B"});
  // Before the first walk, one of the three connections is left to the caller.
  EXPECT_TRUE(tree.wait_read({"A", "B", "A1", "B1", "B2", "B21"}));
  EXPECT_LE(tree.most_at_once(), 2);
  EXPECT_EQ(pool.take("H", true).size(), 1u);
  EXPECT_TRUE(pool.take("H1", true).empty());
  // A walk that was not announced leaves the announced ones where they are.
  EXPECT_EQ(pool.take("A", true).size(), 2u);
  EXPECT_TRUE(pool.take("A1", true).empty());
  EXPECT_EQ(pool.take("B", true).size(), 2u);
  EXPECT_TRUE(pool.take("B1", true).empty());
  EXPECT_EQ(pool.take("B2", true).size(), 1u);
  EXPECT_TRUE(pool.take("B21", true).empty());
  for (const auto& [id, n] : tree.reads()) EXPECT_EQ(n, 1) << id;
  EXPECT_EQ(tree.reads().size(), 8u);
}

TEST(FolderPrefetch, WalksReadTheNextWalkWhileTheirOwnEnds) {
  // A's last folders are deep; B's are read while A's walk ends, with every connection.
  SlowTree tree({{"A", {member("A1", 8)}},
                 {"A1", {member("A2", 8)}},
                 {"A2", {}},
                 {"B", {member("B1", 8), member("B2", 8), member("B3", 8)}},
                 {"B1", {}},
                 {"B2", {}},
                 {"B3", {}}});
  FolderPrefetch pool = pool_over(tree, 4);
  EXPECT_EQ(pool.take("A", true).size(), 1u);  // a walk has begun: all four connections
  pool.expect_walks({"B"});
  EXPECT_TRUE(tree.wait_read({"A1", "A2", "B", "B1", "B2", "B3"}));
  EXPECT_EQ(pool.take("A1", true).size(), 1u);
  EXPECT_TRUE(pool.take("A2", true).empty());
  EXPECT_EQ(pool.take("B", true).size(), 3u);
  for (const char* id : {"B1", "B2", "B3"}) EXPECT_TRUE(pool.take(id, true).empty());
  for (const auto& [id, n] : tree.reads()) EXPECT_EQ(n, 1) << id;
  EXPECT_LE(tree.most_at_once(), 4);
}

}  // namespace
}  // namespace vorpane::rest
