// bench_rest: `vorpane-cli generate --kinds all --full` over the REST backend against the
// loopback stub serving a demo repository, every answer delayed by a fixed time, for a server
// without "ancestors" in its metadata search results (the schema lists' paths then come from
// the "Schema Objects" tree) and for one that sends them. For each server and connection count
// it prints the requests made against their floor and the wall time against requests × delay;
// then the requests of one run with `--created --on` the busiest creation day of the schema.
//
//   bench_rest [--objects 100000] [--delay-ms 20] [--connections 1,4,8] [--work DIR]
//              [--dependencies]
//
// With --dependencies, for each connection count: the run with `--dependencies` against the
// same run without it (the server without "ancestors"), the requests, the dependency searches
// and both wall times.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "common/kinds.h"
#include "metadata/metadata.h"
#include "rest/stub_server.h"

namespace fs = std::filesystem;

namespace {

// The CLI in-process, with the demo's password and no terminal.
vorpane::cli::Context bench_context(std::ostream& out, std::ostream& err, std::istream& in,
                                    const fs::path& app_dir, const vorpane::Clock& clock) {
  // The fields are set by position, so their order must follow the declaration of Context.
  return vorpane::cli::Context{out,
                               err,
                               in,
                               [](const std::string& name) -> std::optional<std::string> {
                                 // Only the password is answered. Any other variable asked for
                                 // through this function looks unset, so the caller's real
                                 // environment doesn't influence a run by this way.
                                 if (name == "VORPANE_PASSWORD") return std::string("bench");
                                 return std::nullopt;
                               },
                               false,
                               false,
                               app_dir,
                               clock,
                               nullptr};
}

// Used only in the floor's arithmetic. It isn't passed to the CLI or the stub, so a change here
// alters the printed floor and not the requests made.
constexpr int kPageSize = 1000;
constexpr int kSessionRequests = 4;  // login, project list, root folder, logout

// The folder tree as the floor needs it: the members of each parent with a flag for folders, and
// the name of each object. The bool is true for objects of type 8.
struct Tree {
  std::map<std::string, std::vector<std::pair<std::string, bool>>> children;  // id -> (id, folder)
  std::map<std::string, std::string> names;
};

// Requests needed to read a folder page by page. An empty folder still costs one, since its
// emptiness is only known from an answer: 0 and 1000 members give 1, 1001 give 2.
std::int64_t pages(std::size_t members) {
  return members == 0 ? 1 : static_cast<std::int64_t>((members + kPageSize - 1) / kPageSize);
}

// The fewest requests a run of every kind can make: one page series per folder it reads (the
// walks', and without ancestors those of the "Schema Objects" tree), the searches and their
// pages, and one object request per schema entry outside that tree and the root folder.
std::int64_t request_floor(const fs::path& file, bool ancestors, std::int64_t* folders_read) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string project, root;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, root_id FROM projects ORDER BY position LIMIT 1", -1, &st,
                     nullptr);
  if (sqlite3_step(st) == SQLITE_ROW) {
    project = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    root = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
  }
  sqlite3_finalize(st);
  Tree tree;
  std::map<std::string, std::string> parents;
  sqlite3_prepare_v2(db,
                     "SELECT id, parent_id, name, type FROM objects WHERE project_id = ?1 ORDER BY "
                     "parent_id, position",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, project.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    tree.names[id] = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    // An object without a parent gets a name but no entry in parents, and that is what ends the
    // upward climb further down.
    if (sqlite3_column_type(st, 1) != SQLITE_NULL) {
      std::string parent = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      tree.children[parent].push_back({id, sqlite3_column_int(st, 3) == 8});
      parents[id] = parent;
    }
  }
  sqlite3_finalize(st);
  std::int64_t schema = 0;
  std::vector<std::string> entries;
  for (const char* list : {"tables", "attributes", "facts"}) {
    sqlite3_prepare_v2(db,
                       "SELECT object_id FROM schema_entries WHERE project_id = ?1 AND list = ?2",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, project.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, list, -1, SQLITE_TRANSIENT);
    std::int64_t n = 0;
    // n counts the rows of this list alone, while entries gathers all three lists. An object that
    // is in two lists is in entries twice.
    for (; sqlite3_step(st) == SQLITE_ROW; ++n)
      entries.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    // Unlike in pages(), an empty list adds no page: 0 entries cost 1 request, the search itself,
    // and 2500 cost 1 + 3 = 4.
    schema += 1 + (n + kPageSize - 1) / kPageSize;  // the search, then its pages
  }
  sqlite3_close(db);

  // A set, because the same folder can be reached more than once, for example through a kind's
  // folder and again through the whole "Schema Objects" tree, and must be counted once.
  std::set<std::string> read;
  // Finds a folder by name among the direct members of another and returns its ID, or an empty
  // string if there is none. With equal names the last by position wins.
  auto member = [&](const std::string& folder, std::string_view name) {
    std::string found;
    for (const auto& [id, is_folder] : tree.children[folder])
      if (is_folder && tree.names[id] == name) found = id;
    return found;
  };
  // Adds a folder and all folders below it. Looking up children[...] can insert an empty list
  // while an outer call is still going through its own; std::map keeps references valid through
  // such inserts, so a replacement container must do so too.
  std::function<void(const std::string&)> subtree = [&](const std::string& id) {
    read.insert(id);
    for (const auto& [child, is_folder] : tree.children[id])
      if (is_folder) subtree(child);
  };
  read.insert(root);
  std::string schema_objects;
  for (std::string_view top : {"Public Objects", "Schema Objects"}) {
    std::string top_id = member(root, top);
    if (top_id.empty()) continue;
    if (top == "Schema Objects") schema_objects = top_id;
    // The top folder is read itself, since its members are needed to find the folders of the
    // kinds.
    read.insert(top_id);
    for (const vorpane::KindInfo& kind : vorpane::kKinds) {
      // Each kind belongs to one of the two top folders and adds its subtree only under that one.
      // A kind whose folder is absent from the demo adds nothing.
      if (kind.top_folder != top) continue;
      std::string kind_id = member(top_id, kind.folder);
      if (!kind_id.empty()) subtree(kind_id);
    }
  }
  std::int64_t object_requests = 0;
  // Without ancestors in the search results, the whole "Schema Objects" tree is read to learn the
  // paths, including folders that belong to no kind.
  if (!ancestors && !schema_objects.empty()) {
    subtree(schema_objects);
    for (const std::string& e : entries) {
      std::string parent = parents[e];
      bool indexed = parent == root;
      // Climbs from the entry's folder towards the root. Passing "Schema Objects" means that the
      // tree already gives the path, and an entry directly in the root needs no lookup either. An
      // entry in a folder under "Public Objects" climbs past the root to an empty ID without a
      // match and so costs one object request.
      for (std::string f = parent; !indexed && !f.empty(); f = parents.count(f) ? parents[f] : "")
        indexed = f == schema_objects;
      if (!indexed) ++object_requests;
    }
  }
  std::int64_t requests = 0;
  // The size counts objects as well as folders, because both take up room in a page.
  for (const std::string& id : read) requests += pages(tree.children[id].size());
  *folders_read = static_cast<std::int64_t>(read.size());
  return requests + schema + object_requests + kSessionRequests;
}

// The creation day of the most schema entries, and how many were created that day.
std::pair<std::string, std::int64_t> busiest_schema_day(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  // The first 10 characters of created are the date. On a tie the earlier day is taken, so the
  // same repository gives the same answer each time. Without schema entries the result is an empty
  // day and 0.
  sqlite3_prepare_v2(
      db,
      "SELECT substr(o.created, 1, 10) AS day, count(*) AS n FROM schema_entries s JOIN objects o"
      " ON o.project_id = s.project_id AND o.id = s.object_id"
      " WHERE s.project_id = (SELECT id FROM projects ORDER BY position LIMIT 1)"
      " GROUP BY day ORDER BY n DESC, day LIMIT 1",
      -1, &st, nullptr);
  std::pair<std::string, std::int64_t> found;
  if (sqlite3_step(st) == SQLITE_ROW) {
    found.first = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    found.second = sqlite3_column_int64(st, 1);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return found;
}

// What one run produced, copied out of the stub and the error stream because both are gone once
// generate returns.
struct Run {
  int status = 0;
  double seconds = 0;
  int requests = 0, folder_gets = 0, object_gets = 0, search_requests = 0;
  int max_in_flight = 0, dependency_searches = 0;
  std::string err;
};

// Runs the CLI once against a stub server of its own, so the counts cover this run alone. The
// dates parameter is simply appended to the command line; main also passes --full and
// --dependencies through it.
Run generate(const fs::path& repository, int delay_ms, bool ancestors,
             const std::string& connections, const std::vector<std::string>& dates,
             const fs::path& work) {
  vorpane::test::StubFaults faults;
  faults.delay_ms = delay_ms;
  faults.search_ancestors = ancestors;
  vorpane::test::StubServer stub(repository, faults);
  fs::path out = work / ("out-" + connections);
  fs::create_directories(out);
  std::ostringstream sout, serr;
  std::istringstream in;
  vorpane::Clock clock;
  vorpane::cli::Context ctx = bench_context(sout, serr, in, work, clock);
  // The empty string after --project is args[6], filled in below with the name of the first
  // project. Putting an argument before it means changing that index.
  std::vector<std::string> args = {
      "generate", "--server", stub.url(), "--user",     "Administrator", "--project", "",
      "--kinds",  "all",      "--out",    out.string(), "--connections", connections};
  args.insert(args.end(), dates.begin(), dates.end());
  sqlite3* db = nullptr;
  sqlite3_open_v2(repository.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM projects ORDER BY position LIMIT 1", -1, &st, nullptr);
  if (sqlite3_step(st) == SQLITE_ROW)
    args[6] = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  const vorpane::test::StubCounts& c = stub.counts();
  // The clock starts only now, with the stub already built and the project's name looked up, so
  // neither is part of the wall time.
  auto start = std::chrono::steady_clock::now();
  Run r;
  r.status = vorpane::cli::run(args, ctx);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.requests = c.requests;
  r.folder_gets = c.folder_gets;
  r.object_gets = c.object_gets;
  // Takes the logins and one logout out of the POSTs and adds the search GETs: 8 GETs and 5 POSTs
  // with 1 login give 8 + 5 - 1 - 1 = 11.
  r.search_requests =
      c.search_gets + c.posts - c.logins - 1;  // the searches and their pages, not the logout
  r.max_in_flight = c.max_in_flight;
  r.dependency_searches = c.dependency_searches;
  r.err = serr.str();
  fs::remove_all(out);
  return r;
}

const char* server_name(bool ancestors) {
  return ancestors ? "with ancestors" : "without ancestors";
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t objects = 100000;
  int delay_ms = 20;
  std::string connection_list = "1,4,8";
  // Stays empty unless --work is given, and a temporary folder is then made below.
  fs::path work;
  bool dependencies = false;
  for (int i = 1; i < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--dependencies") {
      dependencies = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) break;
    if (a == "--objects")
      objects = std::stoll(argv[i + 1]);
    else if (a == "--delay-ms")
      delay_ms = std::stoi(argv[i + 1]);
    else if (a == "--connections")
      connection_list = argv[i + 1];
    else if (a == "--work")
      work = argv[i + 1];
  }
  // Splits the list but keeps the items as text, since they go to the CLI as they are. Empty items
  // are dropped, so "1,,4" gives 1 and 4. After the last item, at becomes the length plus one,
  // which ends the loop.
  std::vector<std::string> connections;
  for (std::size_t at = 0; at <= connection_list.size();) {
    std::size_t comma = std::min(connection_list.find(',', at), connection_list.size());
    if (comma > at) connections.push_back(connection_list.substr(at, comma - at));
    at = comma + 1;
  }
  // Remembers whether the folder was made here: only then is it deleted at the end, while one
  // given with --work keeps its demo repository.
  bool own_work = work.empty();
  if (own_work) {
    std::string pattern =
        (fs::temp_directory_path() / "bench-rest-XXXXXX").string();  // removed at the end
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern afterwards
    // holds the name of the folder it made.
    if (!mkdtemp(pattern.data())) return 1;
    work = pattern;
  }
  fs::path repository = work / "demo.sqlite";
  {
    std::ostringstream sout, serr;
    std::istringstream in;
    vorpane::Clock clock;
    vorpane::cli::Context ctx = bench_context(sout, serr, in, work, clock);
    // The demo is made in this process too, directly into a file and without a stub. Its messages
    // are captured and shown only on failure.
    if (vorpane::cli::run(
            {"make-demo", "--out", repository.string(), "--objects", std::to_string(objects)},
            ctx) != 0) {
      std::cerr << serr.str();
      return 1;
    }
  }
  std::printf("demo repository: %lld objects; delay %d ms per answer; --kinds all --full\n",
              static_cast<long long>(objects), delay_ms);
  if (dependencies) {
    std::printf("%-12s %9s %9s %12s %9s %9s %7s\n", "connections", "requests", "without", "dep searches",
                "wall s", "without", "ratio");
    // A failed run is marked in its row and remembered for the exit status, but the remaining
    // connection counts are still measured.
    int failed = 0;
    for (const std::string& n : connections) {
      // The two runs differ only in --dependencies, so the ratio of their times shows what that
      // option costs.
      Run plain = generate(repository, delay_ms, false, n, {"--full"}, work);
      Run deps = generate(repository, delay_ms, false, n, {"--full", "--dependencies"}, work);
      std::printf("%-12s %9d %9d %12d %9.1f %9.1f %7.2f%s\n", n.c_str(), deps.requests, plain.requests,
                  deps.dependency_searches, deps.seconds, plain.seconds, deps.seconds / plain.seconds,
                  deps.status == 0 && plain.status == 0 ? "" : "  (run failed)");
      std::fflush(stdout);
      if (deps.status != 0) std::cerr << deps.err;
      failed |= deps.status != 0 || plain.status != 0;
    }
    if (own_work) fs::remove_all(work);
    // This mode ends here, so the tables of the two servers below are not printed with
    // --dependencies.
    return failed;
  }
  std::printf("%-18s %-12s %9s %7s %7s %9s %14s %7s %9s\n", "server", "connections", "requests",
              "floor", "folders", "wall s", "requests*delay", "ratio", "in flight");
  int status = 0;
  // Shows the errors of a failed run and sets the exit status, without stopping the rest of the
  // benchmark.
  auto report = [&](const Run& r) {
    if (r.status == 0) return;
    std::cerr << r.err;
    status = 1;
  };
  for (bool ancestors : {false, true}) {
    std::int64_t folders = 0;
    // Computed once per server, as neither the floor nor the number of folders depends on the
    // connections.
    std::int64_t floor = request_floor(repository, ancestors, &folders);
    for (const std::string& n : connections) {
      Run r = generate(repository, delay_ms, ancestors, n, {"--full"}, work);
      // The time the delays alone would take one after another: 2000 requests of 20 ms make 40 s.
      // A run of 10 s then has a ratio of 0.25, about the best that 4 connections can reach.
      // Dividing by 1000.0 keeps the fraction of a second.
      double serial = r.requests * delay_ms / 1000.0;
      std::printf("%-18s %-12s %9d %7lld %7lld %9.2f %14.2f %7.3f %9d%s\n", server_name(ancestors),
                  n.c_str(), r.requests, static_cast<long long>(floor),
                  static_cast<long long>(folders), r.seconds, serial, r.seconds / serial,
                  r.max_in_flight, r.status == 0 ? "" : "  (run failed)");
      report(r);
    }
  }
  auto [day, created] = busiest_schema_day(repository);
  std::printf("\n--created --on %s (%lld schema entries created that day), 4 connections:\n",
              day.c_str(), static_cast<long long>(created));
  std::printf("%-18s %9s %12s %12s %18s\n", "server", "requests", "folder GETs", "object GETs",
              "search requests");
  for (bool ancestors : {false, true}) {
    // No --full here: the date options take its place, so this run lists only what was created on
    // that day.
    Run r = generate(repository, delay_ms, ancestors, "4", {"--created", "--on", day}, work);
    std::printf("%-18s %9d %12d %12d %18d%s\n", server_name(ancestors), r.requests, r.folder_gets,
                r.object_gets, r.search_requests, r.status == 0 ? "" : "  (run failed)");
    report(r);
  }
  if (own_work) fs::remove_all(work);
  return status;
}
