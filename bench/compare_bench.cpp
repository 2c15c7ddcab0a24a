// bench_compare: `vorpane-cli compare` on two inventories of growing size, against a bare
// baseline measured in the same run: one thread that unzips every sheet of both workbooks and
// runs expat over it, counting cells and keeping nothing. Prints time, peak memory and ratios.
//
// For each size: make-demo builds the old repository; a copy gets a few percent of its objects
// added, removed, moved, renamed and edited; both are listed with `generate --kinds all --full`.
//
//   bench_compare [--sizes 100000,1000000] [--work DIR]
#include <expat.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "demo/demo_builder.h"
#include "measure.h"
#include "metadata/metadata.h"

namespace fs = std::filesystem;

namespace {

using bench::exec_cli;
using bench::in_child;
using bench::Measure;

// A few percent of the objects changed, every kind of change (object IDs are 32 hex digits).
constexpr const char* kChanges = R"(
BEGIN;
CREATE TEMP TABLE picked AS SELECT rowid AS r, id FROM objects WHERE type <> 8;
INSERT INTO objects SELECT project_id, printf('%032X', rowid + 1000000000000), parent_id, position, type, subtype,
  name || ' copy', version, owner_id, created, modified, description, hidden
  FROM objects WHERE type <> 8 AND rowid % 50 = 1;
DELETE FROM schema_entries WHERE object_id IN (SELECT id FROM picked WHERE r % 50 = 2);
DELETE FROM objects WHERE type <> 8 AND rowid % 50 = 2;
UPDATE objects SET parent_id = (SELECT f.id FROM objects f WHERE f.project_id = objects.project_id
  AND f.type = 8 AND f.parent_id = objects.parent_id ORDER BY f.position LIMIT 1)
  WHERE type <> 8 AND rowid % 50 = 3 AND EXISTS (SELECT 1 FROM objects f WHERE f.project_id = objects.project_id
  AND f.type = 8 AND f.parent_id = objects.parent_id);
UPDATE objects SET name = name || ' (renamed)' WHERE type <> 8 AND rowid % 50 = 4;
UPDATE objects SET description = 'edited', modified = '2026-12-01T10:00:00Z' WHERE type <> 8 AND rowid % 50 = 5;
UPDATE objects SET hidden = 1 - hidden, owner_id = NULL WHERE type <> 8 AND rowid % 50 = 6;
COMMIT;
)";

// Makes the new repository from the old one by copying the file and running kChanges on the copy,
// so the old file stays as it was. Without overwrite_existing, copy_file would throw when the
// target is already there.
bool change_copy(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  sqlite3* db = nullptr;
  if (sqlite3_open(to.c_str(), &db) != SQLITE_OK) return false;
  char* error = nullptr;
  bool ok = sqlite3_exec(db, kChanges, nullptr, nullptr, &error) == SQLITE_OK;
  // SQLite can fail without setting a message, and printing a null pointer through %s is
  // undefined, hence the "?". The sqlite3_free below accepts null, so it serves the successful
  // case too.
  if (!ok) std::fprintf(stderr, "changing the copy: %s\n", error ? error : "?");
  sqlite3_free(error);
  sqlite3_close(db);
  return ok;
}

// Expat calls this at each start tag, with the pointer given to XML_SetUserData as data. Both
// characters are tested so that only an element named exactly "c" counts; "col" and "cols" begin
// the same way but are not cells.
extern "C" void count_cell(void* data, const XML_Char* name, const XML_Char**) {
  if (name[0] == 'c' && name[1] == '\0') ++*static_cast<long long*>(data);
}
// These two do nothing, but because they are registered expat still makes the call for end tags
// and text, and that cost is part of the baseline's time.
extern "C" void ignore_end(void*, const XML_Char*) {}
extern "C" void ignore_text(void*, const XML_Char*, int) {}

// The bare read: every part under xl/worksheets/ of both workbooks, unzipped and parsed once.
int bare_read(const std::vector<fs::path>& files) {
  // One counter runs through both workbooks, and the buffer below is reused for every part, so
  // memory doesn't grow with the size of a sheet.
  long long cells = 0;
  std::vector<char> buf(256 * 1024);
  for (const fs::path& file : files) {
    unzFile zip = unzOpen64(file.c_str());
    if (!zip) return 1;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
      char name[512];
      unz_file_info64 info{};
      unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
      // The part is opened only when its name has the 14-character prefix, so the continue never
      // leaves an opened part behind.
      if (std::strncmp(name, "xl/worksheets/", 14) != 0 || unzOpenCurrentFile(zip) != UNZ_OK)
        continue;
      // Each part is an XML document of its own, so each gets a new parser; one that has finished
      // a document can't simply take another.
      XML_Parser p = XML_ParserCreate("UTF-8");
      XML_SetUserData(p, &cells);
      XML_SetElementHandler(p, count_cell, ignore_end);
      XML_SetCharacterDataHandler(p, ignore_text);
      int n;
      // The read returns the number of bytes, 0 at the end of the part and a negative number on an
      // error, so the loop stops on both.
      while ((n = unzReadCurrentFile(zip, buf.data(), static_cast<unsigned>(buf.size()))) > 0)
        if (XML_Parse(p, buf.data(), n, XML_FALSE) == XML_STATUS_ERROR) return 1;
      // The chunks above are passed as not final, so this empty final one tells expat that the
      // document has ended.
      XML_Parse(p, nullptr, 0, XML_TRUE);
      XML_ParserFree(p);
      unzCloseCurrentFile(zip);
    }
    unzClose(zip);
  }
  // This becomes the child's exit status. Finding no cell at all counts as a failure, so main
  // stops instead of printing ratios to an empty read.
  return cells > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long long> sizes = {100000, 1000000};
  fs::path work = fs::temp_directory_path() / "vorpane-bench-compare";
  // Options come in pairs of name and value. An unknown name is skipped together with its value,
  // and a last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--sizes")
      sizes = bench::parse_sizes(argv[i + 1]);
    else if (a == "--work")
      work = argv[i + 1];
  }
  // vorpane-cli beside this benchmark.
  fs::path cli = fs::read_symlink("/proc/self/exe").parent_path() / "vorpane-cli";
  fs::create_directories(work);
  std::printf("%d cores\n", static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  std::printf("%10s %12s %12s %8s %8s %10s %10s %10s\n", "objects", "baseline (s)", "compare (s)",
              "ratio", "1 thread", "peak (MB)", "1 thr (MB)", "base (MB)");
  for (long long n : sizes) {
    fs::path old_repo = work / ("old-" + std::to_string(n) + ".sqlite");
    fs::path new_repo = work / ("new-" + std::to_string(n) + ".sqlite");
    // A repository left in the work folder by an earlier run is used again, so building is paid
    // once per size.
    if (!fs::exists(old_repo) && in_child([&] {
                                   vorpane::DemoOptions demo;
                                   demo.out = old_repo;
                                   demo.objects = n;
                                   demo.projects = 1;
                                   vorpane::build_demo_repository(demo);
                                   return 0;
                                 }).status != 0) {
      std::fprintf(stderr, "cannot build %s\n", old_repo.c_str());
      return 1;
    }
    // The changed copy is kept as well: after an edit to kChanges, the old new-*.sqlite files must
    // be removed for it to take effect.
    if (!fs::exists(new_repo) && !change_copy(old_repo, new_repo)) return 1;
    std::vector<fs::path> books;
    // The order matters: books[0] becomes the old inventory and books[1] the new one in the
    // compare below.
    for (const fs::path& repo : {old_repo, new_repo}) {
      fs::path out = work / (repo.stem().string() + "-inventory");
      // The folder is emptied first because its first entry is later taken as the workbook, and a
      // leftover file could be picked instead.
      fs::remove_all(out);
      fs::create_directories(out);
      Measure g = in_child([&] {
        return exec_cli(
            cli, {"generate", "--server", repo.string(), "--user", "Administrator", "--project",
                  "MicroStrategy Tutorial", "--kinds", "all", "--full", "--out", out.string()});
      });
      // The check for an empty folder also protects the dereference of directory_iterator below,
      // which needs at least one entry.
      if (g.status != 0 || fs::is_empty(out)) {
        std::fprintf(stderr, "generate failed on %s (status %d)\n", repo.c_str(), g.status);
        return 1;
      }
      books.push_back(fs::directory_iterator(out)->path());
    }
    fs::path reports = work / "reports";
    // Runs one compare into an emptied reports folder. With a null threads the option is left out
    // and the CLI uses its own default.
    auto compare = [&](const char* threads) {
      fs::remove_all(reports);
      fs::create_directories(reports);
      std::vector<std::string> args = {"compare", books[0].string(), books[1].string(), "--out",
                                       reports.string()};
      if (threads) args.insert(args.end(), {"--threads", threads});
      return in_child([&] { return exec_cli(cli, args); });
    };
    // in_child waits for its process, so the three runs follow one another and don't compete for
    // cores.
    Measure base = in_child([&] { return bare_read(books); });
    Measure many = compare(nullptr);
    Measure one = compare("1");
    if (base.status != 0 || many.status != 0 || one.status != 0) {
      std::fprintf(stderr, "a run failed (baseline %d, compare %d, one thread %d)\n", base.status,
                   many.status, one.status);
      return 1;
    }
    // Both ratios divide by the same baseline: with a baseline of 2 s, a compare of 3 s prints
    // 1.50 and a one-thread run of 5 s prints 2.50.
    std::printf("%10lld %12.2f %12.2f %8.2f %8.2f %10.1f %10.1f %10.1f\n", n, base.seconds,
                many.seconds, many.seconds / base.seconds, one.seconds / base.seconds, many.peak_mb,
                one.peak_mb, base.peak_mb);
    std::fflush(stdout);
  }
  return 0;
}
