// bench_make_demo: `vorpane-cli make-demo --objects N` against a floor measured in the same run:
// SQLite copying the demo just made into an empty file of the same tables and indexes (every
// table and index written in key order, the file flushed to disk as make-demo's is), the least
// any writer of that file pays. Prints both times, their ratio, make-demo's CPU time (all its
// threads) and both peaks of memory; with --runs the two alternate, each run on its own line.
//
//   bench_make_demo [--sizes 100000,1000000] [--runs 1] [--work DIR]
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/cores.h"
#include "metadata/repository/repository_format.h"
#include "measure.h"

namespace fs = std::filesystem;

namespace {

// The floor: the demo's rows copied into an empty file of the same tables and indexes, which
// SQLite does record by record in key order, without a sort or a search.
int copy_in_key_order(const fs::path& from, const fs::path& to) {
  sqlite3* db = nullptr;
  if (sqlite3_open(to.c_str(), &db) != SQLITE_OK) return 1;
  char* quoted = sqlite3_mprintf("%Q", from.c_str());
  const std::string sql =
      "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;" + vorpane::repository_identification_sql() +
      vorpane::repository_tables_sql() + vorpane::kRepositoryIndexSql +
      vorpane::kDependenciesTableSql + vorpane::kDependenciesIndexSql + "ATTACH " + quoted +
      " AS demo; BEGIN;"
      "INSERT INTO main.users SELECT * FROM demo.users;"
      "INSERT INTO main.projects SELECT * FROM demo.projects;"
      "INSERT INTO main.objects SELECT * FROM demo.objects;"
      "INSERT INTO main.schema_entries SELECT * FROM demo.schema_entries;"
      "INSERT INTO main.dependencies SELECT * FROM demo.dependencies;"
      "COMMIT; DETACH demo;";
  sqlite3_free(quoted);
  char* error = nullptr;
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "the floor's copy: %s\n", error ? error : "?");
  sqlite3_free(error);
  if (sqlite3_close(db) != SQLITE_OK || !ok) return 1;
  const int fd = ::open(to.c_str(), O_RDONLY);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  return synced ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long long> sizes = {100000, 1000000};
  long long runs = 1;
  fs::path work = fs::temp_directory_path() / "vorpane-bench";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--sizes")
      sizes = bench::parse_sizes(argv[i + 1]);
    else if (a == "--runs")
      runs = std::stoll(argv[i + 1]);
    else if (a == "--work")
      work = argv[i + 1];
  }
  // The CLI built beside this benchmark.
  const fs::path cli = fs::read_symlink("/proc/self/exe").parent_path() / "vorpane-cli";
  fs::create_directories(work);
  std::printf("cores: %d\n", vorpane::available_cores());
  std::printf("%10s %9s %9s %9s %7s %10s %10s %10s\n", "objects", "run (s)", "cpu (s)", "floor (s)",
              "ratio", "peak (MB)", "floor (MB)", "size (MB)");
  for (long long n : sizes) {
    const fs::path demo = work / ("make-demo-" + std::to_string(n) + ".sqlite");
    const fs::path floor = work / ("make-demo-" + std::to_string(n) + "-floor.sqlite");
    for (long long r = 0; r < runs; ++r) {
      const bench::Measure run = bench::in_child([&] {
        return bench::exec_cli(
            cli, {"make-demo", "--objects", std::to_string(n), "--out", demo.string()});
      });
      if (run.status != 0) {
        std::fprintf(stderr, "make-demo failed (%d)\n", run.status);
        return 1;
      }
      fs::remove(floor);
      const bench::Measure base = bench::in_child([&] { return copy_in_key_order(demo, floor); });
      if (base.status != 0) {
        std::fprintf(stderr, "the floor failed (%d)\n", base.status);
        return 1;
      }
      std::printf("%10lld %9.2f %9.2f %9.2f %7.3f %10.1f %10.1f %10.1f\n", n, run.seconds,
                  run.cpu_seconds, base.seconds, run.seconds / base.seconds, run.peak_mb,
                  base.peak_mb, static_cast<double>(fs::file_size(demo)) / 1e6);
      std::fflush(stdout);
      fs::remove(floor);
    }
    fs::remove(demo);
  }
  return 0;
}
