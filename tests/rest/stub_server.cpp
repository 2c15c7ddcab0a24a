/*
 * Loads projects, objects, searches' lists and users from a repository file into memory, then
 * answers a small REST API over HTTP or HTTPS on 127.0.0.1. The constructor loads the data and
 * registers the handlers before its listening thread starts, so the handlers read the projects
 * without a lock. Each request passes through a wrapper that counts it, may delay it and checks
 * its session before the real handler runs. Sessions, stored searches and the counters behind most
 * injected faults change while serving and are guarded by one mutex. Searches take two steps: a
 * POST stores the found IDs, and GETs page through them.
 */
#include "rest/stub_server.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "metadata/repository/sqlite.h"

namespace vorpane::test {
namespace {

using nlohmann::json;

// The one ID under which clients ask for the root folder of any project. Requests are mapped from
// it to the project's own root ID, and answers are mapped back.
constexpr const char* kRootId = "D43364C684E34A5F9B2F9AD7108F7828";

// Each byte gives two digits, high half first, so 16 bytes make a 32-digit ID and the byte 0xAF
// becomes "AF". The constructor calls sodium_init before any handler can get here.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : raw) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Fills in the API's JSON error body with a fresh ticket ID. It only writes the response, so a
// handler must still return after calling it.
void error(httplib::Response& res, int status, const std::string& code,
           const std::string& message) {
  res.status = status;
  json body = {{"code", code}, {"message", message}, {"ticketId", random_hex(16)}};
  if (code == "ERR003") body["iServerCode"] = -2147216959;
  res.set_content(body.dump(), "application/json");
}

// The repository's UTC text in one of the forms servers write, chosen by the object's ID, so
// that one listing mixes them: "+0000" with milliseconds, "-0400", "Z", "+05:30", microseconds.
std::string server_date(const std::string& utc, const std::string& id) {
  std::tm tm{};
  if (std::sscanf(utc.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
    return utc;  // not a date: served as it is, as a damaged server would
  // std::tm counts years from 1900 and months from 0; both shifts are undone when the text is
  // written.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC whatever the machine's time zone is, where mktime would apply
  // the local one.
  std::time_t t = timegm(&tm);
  // The sum of the ID's characters picks the form, so an object gets the same form on every read.
  // The caller adds "m" (109) for the modification date, which moves the choice by 4 modulo 5, so
  // the two dates of one object never share a form.
  unsigned sum = 0;
  for (unsigned char c : id) sum += c;
  struct Form {
    int offset_minutes;
    const char* fraction;
    const char* zone;
  };
  static const Form forms[] = {{0, ".000", "+0000"},
                               {-240, ".000", "-0400"},
                               {0, ".000", "Z"},
                               {330, "", "+05:30"},
                               {0, ".123456", "Z"}};
  const Form& f = forms[sum % 5];
  // The clock time is shifted by the same offset the zone text states, so the instant stays the
  // same: 2024-03-01T10:00:00Z in the second form becomes 2024-03-01T06:00:00.000-0400.
  std::time_t local = t + f.offset_minutes * 60;
  std::tm out{};
  gmtime_r(&local, &out);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%s%s", out.tm_year + 1900,
                out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec, f.fraction,
                f.zone);
  return buf;
}

// Handed to the database as its failure handler. It throws, so a repository that cannot be read
// ends the constructor instead of leaving a half-filled stub.
[[noreturn]] void stub_failure(sqlite::Step, int, const std::filesystem::path& file,
                               const std::string& message) {
  throw std::runtime_error("stub: " + file.string() + ": " + message);
}

}  // namespace

// Fills the in-memory tables in an order that matters: projects before the objects and lists that
// refer to them, and objects before the dependencies, which are checked against them. It runs
// before the server listens and therefore takes no lock.
void StubServer::load(const std::filesystem::path& repository) {
  sqlite::Database db(repository, sqlite::Database::Access::read_outside_file, stub_failure);
  for (sqlite::Statement st(db, "SELECT id, login, full_name, password_hash FROM users");
       st.step();) {
    users_.push_back({st.text(1), st.text(2), st.text(3)});
    user_names_[st.text(0)] = st.text(2);
  }
  // Holds positions rather than pointers, because projects_ may move its elements while it grows.
  std::map<std::string, std::size_t> by_id;
  for (sqlite::Statement st(db, "SELECT id, name, root_id FROM projects ORDER BY position");
       st.step();) {
    by_id[st.text(0)] = projects_.size();
    projects_.push_back({st.text(0), st.text(1), st.text(2), {}, {}, {}, {}, {}});
  }
  for (sqlite::Statement st(
           db,
           "SELECT project_id, id, parent_id, position, type, subtype, name, version, owner_id,"
           " created, modified, description, hidden FROM objects"
           " ORDER BY project_id, parent_id, position");
       st.step();) {
    // An object whose project is not in the projects table makes at() throw, and the stub does not
    // start.
    Project& p = projects_.at(by_id.at(st.text(0)));
    Object o;
    o.id = st.text(1);
    o.parent = st.text(2);
    o.position = st.integer(3);
    o.type = st.integer(4);
    o.subtype = st.integer(5);
    o.name = st.text(6);
    o.version = st.text(7);
    o.owner_id = st.text(8);
    o.created = st.text(9);
    o.modified = st.text(10);
    o.description = st.text(11);
    o.hidden = st.integer(12) != 0;
    // An object with an empty parent, such as a root folder, is listed in no folder. The rows come
    // sorted by position, so appending keeps each folder's order. This must come before the next
    // line, which moves the object's strings away.
    if (!o.parent.empty()) p.children[o.parent].push_back(o.id);
    p.objects[o.id] = std::move(o);
  }
  for (sqlite::Statement st(db,
                            "SELECT project_id, list, object_id FROM schema_entries"
                            " ORDER BY project_id, list, position");
       st.step();)
    projects_.at(by_id.at(st.text(0))).schema[st.text(1)].push_back(st.text(2));
  // A search lists only objects that exist: uses of or by no object are not seen. An object
  // that names itself is listed among its own components and dependents, as the data says.
  sqlite::Statement has(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'dependencies'");
  // A repository without this table is accepted: uses and used_by stay empty, and dependency
  // searches then find nothing.
  if (!has.step() || has.integer(0) == 0) return;
  for (sqlite::Statement st(db,
                            "SELECT DISTINCT project_id, object_id, component_id FROM dependencies"
                            " ORDER BY project_id, object_id, component_id");
       st.step();) {
    auto p = by_id.find(st.text(0));
    if (p == by_id.end()) continue;
    Project& project = projects_.at(p->second);
    std::string user = st.text(1), component = st.text(2);
    // Both ends must be known objects, since the search results are later looked up with at(),
    // which throws on an unknown ID.
    if (!project.objects.count(user) || !project.objects.count(component)) continue;
    project.uses[user].push_back(component);
    project.used_by[component].push_back(user);
  }
}

// Returns only once the server is accepting connections, so a test may use url() at once. A bad
// certificate, an unreadable repository or a missing port ends in an exception before the thread
// is started.
StubServer::StubServer(const std::filesystem::path& repository, StubFaults faults,
                       std::optional<StubTls> tls)
    : faults_(std::move(faults)), tls_(tls.has_value()) {
  if (tls) {
    auto server = std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->key.c_str());
    if (!server->is_valid())
      throw std::runtime_error("stub: cannot use the certificate " + tls->certificate.string());
    server_ = std::move(server);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Must succeed before requests are served: the random tokens and the password check both come
  // from libsodium.
  if (sodium_init() < 0) throw std::runtime_error("stub: no libsodium");
  load(repository);
  routes();
  // A worker stays with its connection while that is kept alive, and it also sleeps through the
  // injected delays, so the pool must be large enough for all connections a test holds open. The
  // server takes ownership of the pool.
  server_->new_task_queue = [] { return new httplib::ThreadPool(24); };
  // High enough that a client can keep one connection for a whole test instead of being made to
  // reconnect.
  server_->set_keep_alive_max_count(100000);
  server_->set_tcp_nodelay(true);  // headers and body go out in separate writes
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("stub: no free port on 127.0.0.1");
  // Binding was done above, so the port is already known here; the thread only runs the accept
  // loop. The wait that follows keeps the constructor from returning before that loop runs.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StubServer::~StubServer() {
  // Set before stop(), so that handlers sleeping in an injected delay wake within about 5 ms;
  // otherwise the join would wait for the whole delay.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Lists the cookies as well as the tokens. Ended sessions are included, because logout and expiry
// only mark a session as dead and never erase its entry.
std::vector<std::string> StubServer::tokens() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [token, session] : sessions_) {
    out.push_back(token);
    out.push_back(session.cookie);
  }
  return out;
}

// A search of an object's components (usedByObject) or dependents (usesObject), one at a time
// per session: a search that overlaps another of the session is refused, as servers refuse it.
void StubServer::dependency_search(const httplib::Request& req, httplib::Response& res, Project& p,
                                   bool components) {
  const std::string token = req.get_header_value("X-MSTR-AuthToken");
  std::string arg = req.get_param_value(components ? "usedByObject" : "usesObject");
  std::string recursive = req.get_param_value(components ? "usedByRecursive" : "usesRecursive");
  // The argument has the form ID;type, so "ABC;15" asks for object ABC and is accepted only if its
  // stored type is 15. Without a semicolon substr takes the whole text, and the check below
  // refuses it.
  std::size_t semicolon = arg.find(';');
  std::string id = arg.substr(0, semicolon);
  auto object = p.objects.find(id);
  if (semicolon == std::string::npos || recursive != "false" || req.get_param_value("domain") != "2" ||
      object == p.objects.end() || std::to_string(object->second.type) != arg.substr(semicolon + 1)) {
    error(res, 400, "ERR006", "Invalid search");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Takes the session's single search slot. The count goes up first and is taken back on
    // refusal, so a refused request leaves it as it was: with one search running, a second one
    // sees 2, is refused and restores 1.
    if (++searching_[token] > 1) {
      --searching_[token];
      ++counts_.overlapping_searches;
      error(res, 404, "ERR004", "Another search of this session is running");
      return;
    }
  }
  ++counts_.dependency_searches;
  // Found, not inserted: handlers of other sessions read the same maps meanwhile.
  const auto& lists = components ? p.uses : p.used_by;
  auto found = lists.find(id);
  std::vector<std::string> ids = found == lists.end() ? std::vector<std::string>{} : found->second;
  // Held to the end of the function, as the slot, the time-out counter and the stored searches are
  // all guarded by it.
  std::lock_guard lock(mutex_);
  --searching_[token];
  if (faults_.refuse_dependencies) {
    error(res, 403, "ERR014", "You do not have the privilege to search for dependencies");
    return;
  }
  // Only searches that get this far are counted, not overlapping or refused ones. With
  // time_out_dependencies at 2 the first two fail and the third is answered.
  if (++dependency_searches_ <= faults_.time_out_dependencies) {
    res.status = 500;
    res.set_content(json{{"code", "ERR001"}, {"message", "The search timed out"}, {"iServerCode", -2147206497}}.dump(),
                    "application/json");
    return;
  }
  std::string search_id = random_hex(16);
  std::size_t total = ids.size();
  // The key starts with the session's token, so a search is found only by the session that made
  // it.
  searches_[token + search_id] = std::move(ids);
  dependency_ids_.insert(token + search_id);
  // Replaces the session's previous dependency search: its results can no longer be fetched, even
  // if they were never read.
  last_search_[token] = search_id;
  res.set_content(json{{"id", search_id}, {"totalItems", total}}.dump(), "application/json");
}

int StubServer::live_sessions() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& [token, session] : sessions_) n += session.alive ? 1 : 0;
  return n;
}

// Builds the shared helpers as lambdas and registers one handler per path. The handlers run long
// after this function has returned, so they capture the helpers by value and reach the stub
// through this.
void StubServer::routes() {
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // Sleeps in slices of at most 5 ms and looks at stopping_ between them, so that a long delay
  // cannot hold up the destructor.
  auto pause = [this](int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (auto now = std::chrono::steady_clock::now(); !stopping_ && now < end;
         now = std::chrono::steady_clock::now())
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(5)));
  };
  // Every answer: counted, delayed, and refused without a live session where one is needed.
  auto wrap = [this, pause](bool needs_session, Handler h) {
    return [this, pause, needs_session, h](const httplib::Request& req, httplib::Response& res) {
      ++counts_.requests;
      int now = ++counts_.in_flight;
      // Raises the maximum without a lock. If another thread changes it first, the failed exchange
      // reloads seen and the test is made again, so a smaller value never overwrites a larger one.
      for (int seen = counts_.max_in_flight;
           now > seen && !counts_.max_in_flight.compare_exchange_weak(seen, now);) {
      }
      // Comes after in_flight was raised, so requests that are being delayed count as running
      // together in max_in_flight.
      if (faults_.delay_ms > 0) pause(faults_.delay_ms);
      // The session's and the project list's requests belong to no project.
      if (req.has_header("X-MSTR-ProjectID") &&
          (req.path.rfind("/api/auth/", 0) == 0 || req.path == "/api/sessions" || req.path == "/api/projects"))
        ++counts_.stray_project_headers;
      bool allowed = true;
      if (needs_session) {
        std::string token = req.get_header_value("X-MSTR-AuthToken");
        std::string cookies = req.get_header_value("Cookie");
        // The lock ends with this block. It must be released before the handler runs, since
        // handlers lock the same mutex, which is not recursive.
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(token);
        // Both halves of the login are needed: the token header and the cookie handed out with it.
        allowed = it != sessions_.end() && it->second.alive &&
                  cookies.find("JSESSIONID=" + it->second.cookie) != std::string::npos;
        if (allowed && req.has_header("X-MSTR-ProjectID")) {
          ++project_requests_;
          // The counter is shared by all sessions and starts again after each expiry. With
          // expire_after at 5, five project requests are answered, and the sixth kills the session
          // that sent it and gets 401 itself.
          if (faults_.expire_after >= 0 && expirations_ < faults_.expire_count &&
              project_requests_ > faults_.expire_after) {
            ++expirations_;
            project_requests_ = 0;
            it->second.alive = false;
            allowed = false;
          }
        }
      }
      if (allowed) {
        h(req, res);
      } else {
        error(res, 401, "ERR009", "The user's session has expired, please reauthenticate");
      }
      --counts_.in_flight;
    };
  };

  // Finds the project named by the request header. On nullptr the error response is already
  // written, and the caller has only to return.
  auto project_of = [this](const httplib::Request& req, httplib::Response& res) -> Project* {
    std::string id = req.get_header_value("X-MSTR-ProjectID");
    for (Project& p : projects_) {
      if (p.id != id) continue;
      if (p.name == faults_.offline_project) {
        error(res, 500, "ERR001", "The project is not loaded");
        return nullptr;
      }
      return &p;
    }
    error(res, 400, "ERR006", "Invalid project ID");
    return nullptr;
  };
  auto real_id = [](const Project& p, const std::string& id) {
    return id == kRootId ? p.root_id : id;
  };
  // Renders an object as listings, single reads and search results share it. The owner,
  // description and hidden fields are left out when they have nothing to say, and an owner missing
  // from the users table is given by ID alone.
  auto object_json = [this](const Project& p, const Object& o) {
    json j = {{"id", o.id == p.root_id ? std::string(kRootId) : o.id},
              {"name", o.name},
              {"type", o.type},
              {"subtype", o.subtype},
              {"version", o.version},
              {"dateCreated", server_date(o.created, o.id)},
              {"dateModified", o.id == faults_.bad_date_id ? std::string("11/06/2024 18:38")
                                                           : server_date(o.modified, o.id + "m")}};
    if (!o.owner_id.empty()) {
      json owner = {{"id", o.owner_id}};
      if (auto it = user_names_.find(o.owner_id); it != user_names_.end())
        owner["name"] = it->second;
      j["owner"] = owner;
    }
    if (!o.description.empty()) j["description"] = o.description;
    if (o.hidden) j["hidden"] = true;
    return j;
  };
  // Walks from the parent up to the root, nearest first: an object in folder F directly under the
  // root gets F at level 1 and the root at level 2. The bound on level ends the walk when folders
  // contain each other. Each parent ID must belong to a known object, or at() throws.
  auto ancestors = [](const Project& p, const Object& o) {
    json list = json::array();
    int level = 1;
    for (std::string id = o.parent; !id.empty() && level < 1000; ++level) {
      const Object& a = p.objects.at(id);
      list.push_back({{"id", id == p.root_id ? std::string(kRootId) : id},
                      {"name", a.name},
                      {"level", level}});
      id = a.parent;
    }
    return list;
  };
  // A missing, non-numeric or out-of-range parameter yields the fallback instead of an exception.
  auto number = [](const httplib::Request& req, const char* name, long long fallback) {
    if (!req.has_param(name)) return fallback;
    try {
      return std::stoll(req.get_param_value(name));
    } catch (...) {
      return fallback;
    }
  };

  server_->Post(
      "/api/auth/login", wrap(false, [this](const httplib::Request& req, httplib::Response& res) {
        ++counts_.logins;
        ++counts_.posts;
        json body = json::parse(req.body, nullptr, false);
        // The types are checked here because the conversions below would throw on a field of
        // another type. Parsing was told not to throw either, so broken JSON ends as a 400.
        if (body.is_discarded() || !body.contains("username") || !body["username"].is_string() ||
            !body.contains("password") || !body["password"].is_string() ||
            !body.contains("loginMode") || !body["loginMode"].is_number_integer() ||
            (body["loginMode"] != 1 && body["loginMode"] != 16)) {
          error(res, 400, "ERR006", "Invalid login request");
          return;
        }
        std::string user = body["username"], password = body["password"];
        const bool ldap = body["loginMode"] == 16;
        if (ldap) ++counts_.ldap_logins;
        for (const User& u : users_) {
          // A user without a stored password hash is passed over and cannot log in.
          if (u.login != user || u.hash.empty()) continue;
          const auto& directory = faults_.directory_users;
          // The mode must fit the user: a name in directory_users sent with loginMode 1 gives
          // false against true and breaks out. Wrong mode, wrong password and unknown user all end
          // in the same 401.
          if (ldap != (std::find(directory.begin(), directory.end(), user) != directory.end()))
            break;
          if (crypto_pwhash_str_verify(u.hash.c_str(), password.data(), password.size()) != 0)
            break;
          std::string token = random_hex(16), cookie = random_hex(16);
          {
            std::lock_guard lock(mutex_);
            // Stored before the answer is sent, so the client's next request finds its session.
            sessions_[token] = Session{cookie, true};
          }
          res.status = 204;
          res.set_header("X-MSTR-AuthToken", token);
          res.set_header("Set-Cookie", "JSESSIONID=" + cookie + "; Path=/; HttpOnly");
          return;
        }
        error(res, 401, "ERR003", "Login failed");
      }));
  server_->Post("/api/auth/logout",
                wrap(true, [this](const httplib::Request& req, httplib::Response& res) {
                  ++counts_.posts;
                  std::lock_guard lock(mutex_);
                  // The wrapper has already found this session, so the lookup adds no entry. The
                  // entry is kept, marked dead, for tokens() to report.
                  sessions_[req.get_header_value("X-MSTR-AuthToken")].alive = false;
                  res.status = 204;
                }));
  auto session_info = [](const httplib::Request&, httplib::Response& res) {
    res.set_content(json{{"timeout", 600}}.dump(), "application/json");
  };
  server_->Get("/api/sessions", wrap(true, session_info));
  // The keep-alive fault is applied before the wrapped handler checks the session, so the
  // keep-alive that triggers it is itself answered with 401. Counting starts at 1, so the default
  // of -1 never matches.
  server_->Put("/api/sessions", [this, keep_alive = wrap(true, session_info)](
                                    const httplib::Request& req, httplib::Response& res) {
    if (++counts_.keep_alives == faults_.expire_at_keep_alive) {
      std::lock_guard lock(mutex_);
      if (auto it = sessions_.find(req.get_header_value("X-MSTR-AuthToken")); it != sessions_.end())
        it->second.alive = false;
    }
    keep_alive(req, res);
  });

  server_->Get(
      "/api/projects", wrap(true, [this](const httplib::Request&, httplib::Response& res) {
        json list = json::array();
        for (const Project& p : projects_)
          list.push_back(
              {{"id", p.id}, {"name", p.name}, {"alias", ""}, {"description", ""},
               {"status", p.name == faults_.offline_project ? -1 : 0}});
        res.set_content(list.dump(), "application/json");
      }));

  server_->Get(
      R"(/api/folders/([0-9A-Za-z]+))",
      wrap(true, [=, this](const httplib::Request& req, httplib::Response& res) {
        Project* p = project_of(req, res);
        if (!p) return;
        ++counts_.folder_gets;
        int n = 0;
        std::string id = real_id(*p, req.matches[1]);
        long long offset = faults_.ignore_offset ? 0 : std::max(0LL, number(req, "offset", 0));
        // A negative limit means no limit and is replaced by the folder's size below.
        long long limit = number(req, "limit", -1);
        {
          std::lock_guard lock(mutex_);
          // Numbers folder reads from 1 across all sessions and projects, including those then
          // refused. The overload, slow and truncate faults go by this number.
          n = ++folder_get_number_;
          // A page is known by project, folder and the offset text as sent, so a retry after a
          // refused read counts as a repeat too.
          if (++folder_pages_seen_[p->id + "/" + id + "/" + req.get_param_value("offset")] > 1)
            ++counts_.repeated_folder_gets;
        }
        // With overload_after at 2 and overload_count at 3, reads 3, 4 and 5 are refused and read
        // 6 is answered again.
        if (faults_.overload_after >= 0 && n > faults_.overload_after &&
            n <= faults_.overload_after + faults_.overload_count) {
          res.status = faults_.overload_status;
          if (faults_.overload_html) {
            res.set_content("<html><body><h1>Bad Gateway</h1></body></html>", "text/html");
          } else {
            res.set_header("Retry-After", "1");
            res.set_content("", "text/plain");
          }
          return;
        }
        // With the default slow_after of -1 this compares with 0, which n never is; the truncation
        // below is switched off the same way.
        if (n == faults_.slow_after + 1) pause(faults_.slow_ms);
        if (!p->objects.count(id) || p->objects.at(id).type != 8) {
          error(res, 500, "ERR001", "Object " + std::string(req.matches[1]) + " not found");
          return;
        }
        const std::vector<std::string>& all = p->children[id];
        if (limit < 0) limit = static_cast<long long>(all.size());
        // The cap shortens the page without telling the client: of 7 members asked with limit 5
        // and a cap of 2, it gets 2. The total header still says 7, so the client can see that
        // more are left.
        if (faults_.page_cap > 0) limit = std::min<long long>(limit, faults_.page_cap);
        json list = json::array();
        for (long long k = offset; k < offset + limit && k < static_cast<long long>(all.size());
             ++k)
          list.push_back(object_json(*p, p->objects.at(all[k])));
        if (!faults_.no_total) res.set_header("X-MSTR-Total-Count", std::to_string(all.size()));
        std::string text = list.dump();
        // Half of the text is no longer valid JSON, as if the answer had been cut off on its way.
        if (n == faults_.truncate_after + 1) text.resize(text.size() / 2);
        res.set_content(text, "application/json");
      }));

  server_->Get(
      R"(/api/objects/([0-9A-Za-z]+))",
      wrap(true, [=, this](const httplib::Request& req, httplib::Response& res) {
        Project* p = project_of(req, res);
        if (!p) return;
        ++counts_.object_gets;
        std::string id = real_id(*p, req.matches[1]);
        auto it = p->objects.find(id);
        // The type in the request must match the stored one; a right ID with a wrong type is
        // answered like an unknown object.
        if (it == p->objects.end() || id == faults_.missing_object_id || !req.has_param("type") ||
            std::to_string(it->second.type) != req.get_param_value("type")) {
          error(res, 500, "ERR001", "Object " + std::string(req.matches[1]) + " not found");
          return;
        }
        json j = object_json(*p, it->second);
        j["ancestors"] = ancestors(*p, it->second);
        res.set_content(j.dump(), "application/json");
      }));

  server_->Post(
      "/api/metadataSearches/results",
      wrap(true, [=, this](const httplib::Request& req, httplib::Response& res) {
        Project* p = project_of(req, res);
        if (!p) return;
        ++counts_.posts;
        // Dependency searches share this path with the searches by type and are told apart only by
        // their parameters.
        const bool components = req.has_param("usedByObject");
        if (components || req.has_param("usesObject")) {
          dependency_search(req, res, *p, components);
          return;
        }
        std::string type = req.get_param_value("type");
        const char* list = type == "15"   ? "tables"
                           : type == "12" ? "attributes"
                           : type == "13" ? "facts"
                                          : nullptr;
        if (!list || req.get_param_value("domain") != "2") {
          error(res, 400, "ERR006", "Invalid search");
          return;
        }
        std::string id = random_hex(16);
        std::vector<std::string> ids = p->schema[list];
        std::size_t total = ids.size();
        {
          std::lock_guard lock(mutex_);
          // Unlike dependency searches, these take no slot and do not replace each other, so a
          // session can have several open and page through them in turn.
          searches_[req.get_header_value("X-MSTR-AuthToken") + id] = std::move(ids);
        }
        res.set_content(json{{"id", id}, {"totalItems", total}}.dump(), "application/json");
      }));
  server_->Get("/api/metadataSearches/results",
               wrap(true, [=, this](const httplib::Request& req, httplib::Response& res) {
                 Project* p = project_of(req, res);
                 if (!p) return;
                 ++counts_.search_gets;
                 std::vector<std::string> ids;
                 const std::string token = req.get_header_value("X-MSTR-AuthToken");
                 const std::string search_id = req.get_param_value("searchId");
                 bool dependency = false;
                 {
                   std::lock_guard lock(mutex_);
                   auto it = searches_.find(token + search_id);
                   if (it == searches_.end()) {
                     error(res, 404, "ERR004", "The search was not found");
                     return;
                   }
                   dependency = dependency_ids_.count(token + search_id) > 0;
                   // A later search of the session took the place of this one.
                   if (dependency && last_search_[token] != search_id) {
                     ++counts_.overlapping_searches;
                     error(res, 404, "ERR004", "The search was not found");
                     return;
                   }
                   // Reading dependency results takes the same slot as making a search, so a POST
                   // and a GET of one session cannot overlap either.
                   if (dependency && ++searching_[token] > 1) {
                     --searching_[token];
                     ++counts_.overlapping_searches;
                     error(res, 404, "ERR004", "Another search of this session is running");
                     return;
                   }
                   // Copied under the lock, so the page can be built without it while other
                   // requests add searches.
                   ids = it->second;
                 }
                 // Gives the slot back however the handler ends, also by an exception. Its
                 // destructor locks the mutex, so it is created only after the block above has
                 // released it. It refers to token, which is declared earlier and so outlives it.
                 struct Done {
                   StubServer* stub;
                   const std::string& token;
                   bool dependency;
                   ~Done() {
                     if (!dependency) return;
                     std::lock_guard lock(stub->mutex_);
                     --stub->searching_[token];
                   }
                 } done{this, token, dependency};
                 long long offset = std::max(0LL, number(req, "offset", 0));
                 long long limit = number(req, "limit", -1);
                 // Without a limit the whole rest of the list is sent. An offset past the end
                 // gives an empty array, not an error.
                 if (limit < 0) limit = static_cast<long long>(ids.size());
                 json list = json::array();
                 for (long long k = offset;
                      k < offset + limit && k < static_cast<long long>(ids.size()); ++k) {
                   const Object& o = p->objects.at(ids[k]);
                   json j = object_json(*p, o);
                   if (faults_.search_ancestors) j["ancestors"] = ancestors(*p, o);
                   list.push_back(std::move(j));
                 }
                 res.set_content(list.dump(), "application/json");
               }));
}

}  // namespace vorpane::test
