// bench_history: `vorpane-cli history` over a folder of weekly inventories of one project,
// against its baseline measured in the same run: the compares of each two neighbours, one
// `vorpane-cli compare` after the other. Prints both times, their ratio, and the history's
// peak memory beside the largest of the compares'.
//
// make-demo builds the project; each week a few objects are added, removed and renamed, and
// `generate --kinds all --full` lists it into a folder of that week's own. The repositories and
// inventories stay in the work folder for the next run.
//
//   bench_history [--objects 100000] [--weeks 52] [--work DIR]
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "demo/demo_builder.h"
#include "measure.h"

namespace fs = std::filesystem;

namespace {

using bench::exec_cli;
using bench::in_child;
using bench::Measure;

// One week's changes: a few objects in a thousand added, removed and renamed (new IDs are
// 32 hex digits of their own per week).
bool change_week(const fs::path& repo, int week) {
  char sql[2048];
  std::snprintf(sql, sizeof sql, R"(
BEGIN;
INSERT INTO objects SELECT project_id, printf('%%032X', rowid + 1000000000000 + %d * 100000000), parent_id,
  position, type, subtype, name || ' new', version, owner_id, created, modified, description, hidden
  FROM objects WHERE type <> 8 AND rowid %% 997 = %d;
DELETE FROM schema_entries WHERE object_id IN (SELECT id FROM objects WHERE type <> 8 AND rowid %% 997 = %d);
DELETE FROM objects WHERE type <> 8 AND rowid %% 997 = %d;
UPDATE objects SET name = name || ' w%d' WHERE type <> 8 AND rowid %% 997 = %d;
COMMIT;
)",
                week, week, 300 + week, 300 + week, week, 600 + week);
  sqlite3* db = nullptr;
  if (sqlite3_open(repo.c_str(), &db) != SQLITE_OK) return false;
  char* error = nullptr;
  bool ok = sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "week %d's changes: %s\n", week, error ? error : "?");
  sqlite3_free(error);
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  long long objects = 100000;
  int weeks = 52;
  fs::path work = fs::temp_directory_path() / "vorpane-bench-history";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--objects")
      objects = std::stoll(argv[i + 1]);
    else if (a == "--weeks")
      weeks = std::stoi(argv[i + 1]);
    else if (a == "--work")
      work = argv[i + 1];
  }
  fs::path cli = fs::read_symlink("/proc/self/exe").parent_path() / "vorpane-cli";
  fs::path repo = work / ("project-" + std::to_string(objects) + ".sqlite");
  fs::path folder = work / ("weeks-" + std::to_string(objects));
  fs::create_directories(folder);
  std::printf("%d cores, %lld objects, %d weekly inventories\n",
              static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), objects, weeks);

  // The inventories, made once and kept.
  std::vector<fs::path> books;
  for (int w = 0; w < weeks; ++w) {
    char name[32];
    std::snprintf(name, sizeof name, "week-%02d", w + 1);
    fs::path out = folder / name;
    if (fs::exists(out) && !fs::is_empty(out)) {
      books.push_back(fs::directory_iterator(out)->path());
      continue;
    }
    if (w == 0) {
      fs::remove(repo);
      Measure m = in_child([&] {
        vorpane::DemoOptions demo;
        demo.out = repo;
        demo.objects = objects;
        demo.projects = 1;
        vorpane::build_demo_repository(demo);
        return 0;
      });
      if (m.status != 0) return 1;
    } else if (!fs::exists(repo) || !change_week(repo, w)) {
      std::fprintf(stderr,
                   "the repository of the earlier weeks is gone: remove %s and start again\n",
                   folder.c_str());
      return 1;
    }
    fs::create_directories(out);
    Measure g = in_child([&] {
      return exec_cli(
          cli, {"generate", "--server", repo.string(), "--user", "Administrator", "--project",
                "MicroStrategy Tutorial", "--kinds", "all", "--full", "--out", out.string()});
    });
    if (g.status != 0 || fs::is_empty(out)) {
      std::fprintf(stderr, "generate failed for week %d (status %d)\n", w + 1, g.status);
      return 1;
    }
    books.push_back(fs::directory_iterator(out)->path());
  }

  fs::path reports = work / "reports";
  double compares = 0, compare_peak = 0;
  for (std::size_t i = 0; i + 1 < books.size(); ++i) {
    fs::remove_all(reports);
    fs::create_directories(reports);
    Measure m = in_child([&] {
      return exec_cli(
          cli, {"compare", books[i].string(), books[i + 1].string(), "--out", reports.string()});
    });
    if (m.status != 0) {
      std::fprintf(stderr, "compare %zu failed (status %d)\n", i + 1, m.status);
      return 1;
    }
    compares += m.seconds;
    compare_peak = std::max(compare_peak, m.peak_mb);
  }
  fs::remove_all(reports);
  fs::create_directories(reports);
  Measure history = in_child([&] {
    return exec_cli(cli, {"history", folder.string(), "--out", reports.string()});
  });
  if (history.status != 0) {
    std::fprintf(stderr, "history failed (status %d)\n", history.status);
    return 1;
  }
  std::printf("%14s %12s %8s %16s %14s %8s\n", "compares (s)", "history (s)", "ratio",
              "compare max (MB)", "history (MB)", "ratio");
  std::printf("%14.2f %12.2f %8.2f %16.1f %14.1f %8.2f\n", compares, history.seconds,
              history.seconds / compares, compare_peak, history.peak_mb,
              history.peak_mb / compare_peak);
  return 0;
}
