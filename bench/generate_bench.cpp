// bench_generate: `vorpane-cli generate --kinds all --full` on demo repositories of growing
// size, against a bare baseline measured in the same run: one SQLite scan of the same objects
// and libxlsxwriter writing the same cells in constant-memory mode (the floor). For each size
// and each --threads value and --format, prints the run's time as a ratio to the floor, its peak
// memory and its file size against the floor's, and the cores it may use.
//
//   bench_generate [--sizes 100000,1000000] [--threads 1,2,4,8] [--formats xlsx,csv,json]
//                  [--work DIR] [--dependencies]
//
// With --dependencies each run is also made with `--dependencies`: its time as a ratio to the
// run without them, and its peak memory.
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/cores.h"
#include "metadata/metadata.h"
#include "demo/demo_builder.h"
#include "measure.h"

namespace fs = std::filesystem;

namespace {

using bench::in_child;
using bench::Measure;

// Returns the ID and the name of the project with the lowest position, joined by a newline, and
// puts its root folder's ID in *root. baseline takes the part before the first newline, main the
// part after it. Without any project the result is just the newline and *root is left alone.
std::string first_project(sqlite3* db, std::string* root) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, root_id FROM projects ORDER BY position LIMIT 1", -1, &st, nullptr);
  std::string id, name;
  if (sqlite3_step(st) == SQLITE_ROW) {
    id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    *root = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
  }
  sqlite3_finalize(st);
  return id + "\n" + name;
}

// Reads a text column, with NULL turned into an empty string. The text is fetched before its byte
// count, since the fetch may convert the value and so change its length.
std::string column(sqlite3_stmt* st, int i) {
  const unsigned char* p = sqlite3_column_text(st, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : "";
}

// Turns "2026-12-01T10:00:00Z" into "2026-12-01 10:00:00": position 10 holds the T, and the last
// character is the Z. Text that isn't 20 characters long, an empty one included, comes back
// unchanged.
std::string as_date_text(std::string iso) {
  if (iso.size() == 20) {
    iso[10] = ' ';
    iso.pop_back();
  }
  return iso;
}

// The bare writer: what any tool must do at least to put the same cells in a workbook.
int baseline(const fs::path& repo, const fs::path& out_dir) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(repo.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  std::string root;
  std::string project = first_project(db, &root);
  project = project.substr(0, project.find('\n'));

  // An empty path means that it hasn't been worked out yet; path_of fills it on first use.
  struct FolderInfo {
    std::string parent, name, path;
  };
  std::unordered_map<std::string, FolderInfo> folders;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, parent_id, name FROM objects WHERE project_id = ?1 AND type = 8", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, project.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) folders[column(st, 0)] = {column(st, 1), column(st, 2), ""};
  sqlite3_finalize(st);
  // Builds a folder's path from its parent's and stores it, so each folder is joined once however
  // many objects it holds. The climb stops at the root or at an unknown ID, both giving an empty
  // path, so the root's name never appears: B inside A under the root gives "\A\B". The references
  // returned stay valid because nothing is added to folders after the loop above.
  std::function<const std::string&(const std::string&)> path_of = [&](const std::string& id) -> const std::string& {
    static const std::string empty;
    auto it = folders.find(id);
    if (it == folders.end() || id == root) return empty;
    if (it->second.path.empty()) it->second.path = path_of(it->second.parent) + "\\" + it->second.name;
    return it->second.path;
  };

  lxw_workbook_options options{};
  // In this mode libxlsxwriter keeps only the current row of a sheet in memory, so the rows of
  // each sheet must be written in ascending order. The row counter kept per sheet below sees to
  // that.
  options.constant_memory = LXW_TRUE;
  std::string tmpdir = out_dir.string();
  options.tmpdir = tmpdir.data();
  options.use_zip64 = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt((out_dir / "baseline.xlsx").c_str(), &options);
  // Maps an object type to its worksheet and the next row to write there. Objects of different
  // types arrive mixed, since the query sorts by folder, so every sheet needs its own position.
  std::map<long long, std::pair<lxw_worksheet*, lxw_row_t>> sheets;

  // The left join keeps objects without an owner; their full_name is NULL and is written as an
  // empty string.
  sqlite3_prepare_v2(db,
                     "SELECT o.id, o.name, o.version, o.type, o.hidden, o.description, u.full_name, o.created,"
                     " o.modified, o.parent_id FROM objects o LEFT JOIN users u ON u.id = o.owner_id"
                     " WHERE o.project_id = ?1 AND o.type <> 8 ORDER BY o.parent_id, o.position",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, project.c_str(), -1, SQLITE_TRANSIENT);
  std::string path;
  while (sqlite3_step(st) == SQLITE_ROW) {
    long long type = sqlite3_column_int64(st, 3);
    // A type seen for the first time gets a null worksheet and row 0 from the map, which is how
    // the next test knows that the sheet has to be added.
    auto& [ws, row] = sheets[type];
    if (!ws) {
      ws = workbook_add_worksheet(wb, ("Type " + std::to_string(type)).c_str());
      // Row 0 is left free, so the first object lands in row 1 and the number written in column 0
      // counts from 1.
      row = 1;
    }
    std::string name = column(st, 1);
    path = path_of(column(st, 9)) + "\\" + name;
    worksheet_write_number(ws, row, 0, row, nullptr);
    worksheet_write_string(ws, row, 1, name.c_str(), nullptr);
    worksheet_write_string(ws, row, 2, column(st, 0).c_str(), nullptr);
    worksheet_write_string(ws, row, 3, column(st, 2).c_str(), nullptr);
    worksheet_write_string(ws, row, 4, path.c_str(), nullptr);
    worksheet_write_string(ws, row, 5, column(st, 6).c_str(), nullptr);
    worksheet_write_string(ws, row, 6, as_date_text(column(st, 7)).c_str(), nullptr);
    worksheet_write_string(ws, row, 7, as_date_text(column(st, 8)).c_str(), nullptr);
    worksheet_write_string(ws, row, 8, column(st, 5).c_str(), nullptr);
    worksheet_write_string(ws, row, 9, sqlite3_column_int64(st, 4) ? "True" : "False", nullptr);
    ++row;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  // The workbook file is put together only here, so the result of closing it decides whether the
  // floor succeeded.
  return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long long> sizes = {100000, 1000000};
  std::vector<long long> thread_counts = {1, 2, 4, 8};
  std::vector<std::string> formats = {"xlsx"};
  fs::path work = fs::temp_directory_path() / "vorpane-bench";
  bool dependencies = false;
  // The loop steps by two for a name and its value. --dependencies has no value, so its --i makes
  // the net step one.
  for (int i = 1; i < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--dependencies") {
      dependencies = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) break;
    if (a == "--sizes") sizes = bench::parse_sizes(argv[i + 1]);
    else if (a == "--work") work = argv[i + 1];
    else if (a == "--threads") thread_counts = bench::parse_sizes(argv[i + 1]);
    else if (a == "--formats") formats = bench::parse_words(argv[i + 1]);
  }
  // The CLI built beside this benchmark.
  fs::path cli = fs::read_symlink("/proc/self/exe").parent_path() / "vorpane-cli";
  fs::create_directories(work);
  std::printf("cores: %d\n", vorpane::available_cores());
  std::printf("%10s %6s %7s %9s %9s %7s %10s %10s %10s %10s", "objects", "format", "threads", "run (s)",
              "floor (s)", "ratio", "peak (MB)", "floor (MB)", "size (MB)", "size/floor");
  if (dependencies) std::printf(" %9s %9s %10s", "deps (s)", "deps/run", "deps (MB)");
  std::printf("\n");
  for (long long n : sizes) {
    fs::path repo = work / ("demo-" + std::to_string(n) + ".sqlite");
    // Built in a child so that the parent, and with it every measured child, stays small.
    if (!fs::exists(repo) && in_child([&] {
          vorpane::DemoOptions demo;
          demo.out = repo;
          demo.objects = n;
          vorpane::build_demo_repository(demo);
          return 0;
        }).status != 0) {
      std::fprintf(stderr, "cannot build %s\n", repo.c_str());
      return 1;
    }
    // The connection is opened in its own block and closed before the next fork, because a SQLite
    // connection must not be carried into a child process.
    std::string project;
    {
      sqlite3* db = nullptr;
      sqlite3_open_v2(repo.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
      std::string root;
      project = first_project(db, &root);
      // Only the name is kept here; it is what --project gets below.
      project = project.substr(project.find('\n') + 1);
      sqlite3_close(db);
    }
    fs::path out = work / ("out-" + std::to_string(n));
    fs::remove_all(out);
    fs::create_directories(out);
    Measure base = in_child([&] { return baseline(repo, out); });
    if (base.status != 0) {
      std::fprintf(stderr, "the floor failed (%d)\n", base.status);
      return 1;
    }
    // The floor's size is read before its file goes. The file has to go because the loop below
    // adds up everything in this folder as the run's output.
    double floor_size = static_cast<double>(fs::file_size(out / "baseline.xlsx"));
    fs::remove(out / "baseline.xlsx");
    // The floor is measured once per size, so each format and thread count, csv and json included,
    // is compared with the same xlsx file.
    for (const std::string& format : formats)
    for (long long threads : thread_counts) {
      auto generate = [&](bool with_dependencies) {
        return in_child([&] {
          int devnull = ::open("/dev/null", O_WRONLY);
          dup2(devnull, STDOUT_FILENO);
          setenv("VORPANE_PASSWORD", "", 1);
          std::string t = std::to_string(threads);
          // execl reads its arguments up to the first null pointer. Without dependencies the
          // conditional already gives that null; with them the last argument ends the list. execl
          // returns only when it fails, and then 127 becomes the child's status.
          execl(cli.c_str(), cli.c_str(), "generate", "--server", repo.c_str(), "--user", "Administrator",
                "--project", project.c_str(), "--kinds", "all", "--full", "--out", out.c_str(),
                "--threads", t.c_str(), "--format", format.c_str(),
                with_dependencies ? "--dependencies" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
          return 127;
        });
      };
      Measure run = generate(false);
      if (run.status != 0) {
        std::fprintf(stderr, "a run failed (%d)\n", run.status);
        return 1;
      }
      double size = 0;
      // Every file in the folder is added up, so output split over several files is counted whole.
      for (auto& e : fs::directory_iterator(out)) size += static_cast<double>(fs::file_size(e.path()));
      // The row is left without a newline because the dependency columns may follow. Sizes are in
      // millions of bytes, while the peaks come from in_child in units of 1024 KiB, so the two
      // kinds of MB differ slightly.
      std::printf("%10lld %6s %7lld %9.2f %9.2f %7.3f %10.1f %10.1f %10.1f %10.4f", n, format.c_str(), threads,
                  run.seconds, base.seconds, run.seconds / base.seconds, run.peak_mb, base.peak_mb,
                  size / 1e6, size / floor_size);
      // Emptied so that the next run, with dependencies or with other settings, starts from an
      // empty folder.
      for (auto& e : fs::directory_iterator(out)) fs::remove(e.path());
      if (dependencies) {
        Measure deps = generate(true);
        if (deps.status != 0) {
          std::fprintf(stderr, "a run with --dependencies failed (%d)\n", deps.status);
          return 1;
        }
        // The ratio here is to the plain run of the same format and thread count, not to the
        // floor: 12 s against 10 s prints 1.200.
        std::printf(" %9.2f %9.3f %10.1f", deps.seconds, deps.seconds / run.seconds, deps.peak_mb);
        for (auto& e : fs::directory_iterator(out)) fs::remove(e.path());
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    // Only the output goes; the demo repository stays in the work folder for the next time.
    fs::remove_all(out);
  }
  return 0;
}
