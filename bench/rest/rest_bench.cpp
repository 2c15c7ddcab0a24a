// bench_rest: `vorpane-cli generate --kinds all --full` over the REST backend against the
// loopback stub serving a demo repository, every answer delayed by a fixed time. For one
// connection and for the default it prints the requests made, their floor (folders read +
// further pages + schema requests + login, project list, root folder, logout) and the wall
// time against requests × delay.
//
//   bench_rest [--objects 100000] [--delay-ms 20] [--work DIR]
#include <sqlite3.h>

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/kinds.h"
#include "cli/cli.h"
#include "metadata/metadata.h"
#include "rest/stub_server.h"

namespace fs = std::filesystem;

namespace {

// The CLI in-process, with the demo's password and no terminal.
vorpane::cli::Context bench_context(std::ostream& out, std::ostream& err, std::istream& in,
                                    const fs::path& app_dir, const vorpane::Clock& clock) {
  return vorpane::cli::Context{out, err, in,
                               [](const std::string& name) -> std::optional<std::string> {
                                 if (name == "VORPANE_PASSWORD") return std::string("bench");
                                 return std::nullopt;
                               },
                               false, false, app_dir, clock, nullptr};
}

constexpr int kPageSize = 1000;
constexpr int kSessionRequests = 4;  // login, project list, root folder, logout

struct Tree {
  std::map<std::string, std::vector<std::pair<std::string, bool>>> children;  // id -> (id, folder)
  std::map<std::string, std::string> names;
};

std::int64_t pages(std::size_t members) {
  return members == 0 ? 1 : static_cast<std::int64_t>((members + kPageSize - 1) / kPageSize);
}

// The fewest requests a run of every kind can make: one page series per folder it reads.
std::int64_t request_floor(const fs::path& file, std::int64_t* folders_read) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string project, root;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, root_id FROM projects ORDER BY position LIMIT 1", -1, &st, nullptr);
  if (sqlite3_step(st) == SQLITE_ROW) {
    project = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    root = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
  }
  sqlite3_finalize(st);
  Tree tree;
  sqlite3_prepare_v2(db, "SELECT id, parent_id, name, type FROM objects WHERE project_id = ?1 ORDER BY parent_id, position",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, project.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    tree.names[id] = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    if (sqlite3_column_type(st, 1) != SQLITE_NULL)
      tree.children[reinterpret_cast<const char*>(sqlite3_column_text(st, 1))].push_back({id, sqlite3_column_int(st, 3) == 8});
  }
  sqlite3_finalize(st);
  std::int64_t schema = 0;
  for (const char* list : {"tables", "attributes", "facts"}) {
    sqlite3_prepare_v2(db, "SELECT count(*) FROM schema_entries WHERE project_id = ?1 AND list = ?2", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, project.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, list, -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    std::int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    schema += 1 + (n + kPageSize - 1) / kPageSize;  // the search, then its pages
  }
  sqlite3_close(db);

  std::int64_t requests = 0;
  *folders_read = 0;
  auto read = [&](const std::string& id) {
    ++*folders_read;
    requests += pages(tree.children[id].size());
  };
  auto member = [&](const std::string& folder, std::string_view name) {
    std::string found;
    for (const auto& [id, is_folder] : tree.children[folder])
      if (is_folder && tree.names[id] == name) found = id;
    return found;
  };
  std::function<void(const std::string&)> subtree = [&](const std::string& id) {
    read(id);
    for (const auto& [child, is_folder] : tree.children[id])
      if (is_folder) subtree(child);
  };
  read(root);
  for (std::string_view top : {"Public Objects", "Schema Objects"}) {
    std::string top_id = member(root, top);
    if (top_id.empty()) continue;
    read(top_id);
    for (const vorpane::KindInfo& kind : vorpane::kKinds) {
      if (kind.top_folder != top) continue;
      std::string kind_id = member(top_id, kind.folder);
      if (!kind_id.empty()) subtree(kind_id);
    }
  }
  return requests + schema + kSessionRequests;
}

struct Run {
  int status = 0;
  double seconds = 0;
  int requests = 0;
  int max_in_flight = 0;
  std::string err;
};

Run generate(const fs::path& repository, int delay_ms, const std::string& connections, const fs::path& work) {
  vorpane::test::StubFaults faults;
  faults.delay_ms = delay_ms;
  vorpane::test::StubServer stub(repository, faults);
  fs::path out = work / ("out-" + connections);
  fs::create_directories(out);
  std::ostringstream sout, serr;
  std::istringstream in;
  vorpane::Clock clock;
  vorpane::cli::Context ctx = bench_context(sout, serr, in, work, clock);
  std::vector<std::string> args = {"generate", "--server", stub.url(), "--user", "Administrator", "--project",
                                   "", "--kinds", "all", "--full", "--out", out.string(), "--connections", connections};
  sqlite3* db = nullptr;
  sqlite3_open_v2(repository.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM projects ORDER BY position LIMIT 1", -1, &st, nullptr);
  if (sqlite3_step(st) == SQLITE_ROW) args[6] = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  int before = stub.counts().requests;
  auto start = std::chrono::steady_clock::now();
  Run r;
  r.status = vorpane::cli::run(args, ctx);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.requests = stub.counts().requests - before;
  r.max_in_flight = stub.counts().max_in_flight;
  r.err = serr.str();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t objects = 100000;
  int delay_ms = 20;
  fs::path work;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--objects") objects = std::stoll(argv[i + 1]);
    else if (a == "--delay-ms") delay_ms = std::stoi(argv[i + 1]);
    else if (a == "--work") work = argv[i + 1];
  }
  bool own_work = work.empty();
  if (own_work) {
    std::string pattern = (fs::temp_directory_path() / "bench-rest-XXXXXX").string();  // removed at the end
    if (!mkdtemp(pattern.data())) return 1;
    work = pattern;
  }
  fs::path repository = work / "demo.sqlite";
  {
    std::ostringstream sout, serr;
    std::istringstream in;
    vorpane::Clock clock;
    vorpane::cli::Context ctx = bench_context(sout, serr, in, work, clock);
    if (vorpane::cli::run({"make-demo", "--out", repository.string(), "--objects", std::to_string(objects)}, ctx) != 0) {
      std::cerr << serr.str();
      return 1;
    }
  }
  std::int64_t folders = 0;
  std::int64_t floor = request_floor(repository, &folders);
  std::printf("demo repository: %lld objects; folders read: %lld; request floor: %lld; delay %d ms per answer\n",
              static_cast<long long>(objects), static_cast<long long>(folders), static_cast<long long>(floor), delay_ms);
  std::printf("%-12s %9s %7s %9s %14s %7s %9s\n", "connections", "requests", "floor", "wall s", "requests*delay", "ratio",
              "in flight");
  int status = 0;
  for (const char* connections : {"1", "4"}) {
    Run r = generate(repository, delay_ms, connections, work);
    double serial = r.requests * delay_ms / 1000.0;
    std::printf("%-12s %9d %7lld %9.2f %14.2f %7.3f %9d%s\n", connections, r.requests, static_cast<long long>(floor),
                r.seconds, serial, r.seconds / serial, r.max_in_flight, r.status == 0 ? "" : "  (run failed)");
    if (r.status != 0) {
      std::cerr << r.err;
      status = 1;
    }
  }
  if (own_work) fs::remove_all(work);
  return status;
}
