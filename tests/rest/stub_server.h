// tests/rest/stub_server.h: a loopback imitation of the server's REST API, fed from a
// repository file, with switches for the faults of real servers.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace vorpane::test {

struct StubFaults {
  int delay_ms = 0;       //!< added to every answer
  int expire_after = -1;  //!< a session dies after this many project requests
  int expire_count = 1;   //!< how many sessions die so (counting again after each)
  int expire_at_keep_alive =
      -1;                   //!< the session dies at this keep-alive (PUT /api/sessions), from 1
  int overload_after = -1;  //!< folder GETs answered normally before the overload starts
  int overload_count = 0;   //!< how many folder GETs are then refused
  int overload_status = 503;
  bool overload_html = false;  //!< refuse with an HTML page instead of the API's JSON
  bool no_total = false;       //!< no X-MSTR-Total-Count header
  int page_cap = 0;            //!< at most this many members a page, whatever was asked
  bool ignore_offset = false;  //!< every page starts at the first member
  bool search_ancestors =
      false;  //!< metadata search results carry "ancestors" (a server that sends them)
  std::string bad_date_id;        //!< this object's modification date is not a date
  std::string missing_object_id;  //!< GET /api/objects/{this} answers 500 ERR001
  int slow_after = -1;            //!< the folder GET after this many answers after slow_ms
  int slow_ms = 0;
  int truncate_after = -1;  //!< the folder GET after this many comes cut in half
  bool refuse_dependencies = false;  //!< dependency searches answer 403 ERR014 (no privilege)
  int time_out_dependencies = 0;     //!< the first this many dependency searches time out at the server
  std::string offline_project;  //!< this project is listed with status -1 and answers none
  //! Users of the company directory: they log in with loginMode 16 (LDAP) only, and every
  //! other user with 1 (standard) only; the wrong mode is a refused login.
  std::vector<std::string> directory_users;
};

//! The stub's certificate and key (PEM files): it then speaks https.
struct StubTls {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

struct StubCounts {
  std::atomic<int> requests{0};
  std::atomic<int> logins{0};
  std::atomic<int> ldap_logins{0};  //!< logins that asked for loginMode 16
  std::atomic<int> posts{0};  //!< logins, logouts and searches
  std::atomic<int> folder_gets{0};
  std::atomic<int> repeated_folder_gets{0};  //!< the same folder page asked again
  std::atomic<int> object_gets{0};
  std::atomic<int> keep_alives{0};  //!< PUT /api/sessions
  std::atomic<int> search_gets{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};
  std::atomic<int> dependency_searches{0};   //!< usedByObject and usesObject searches made
  std::atomic<int> overlapping_searches{0};  //!< refused: another search of the session was running
  std::atomic<int> stray_project_headers{0};  //!< X-MSTR-ProjectID where the API takes none
};

class StubServer {
 public:
  //! Loads `repository` and starts serving on a free port of 127.0.0.1.
  StubServer(const std::filesystem::path& repository, StubFaults faults = {},
             std::optional<StubTls> tls = {});
  ~StubServer();
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  std::string url() const {
    return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_);
  }
  const StubCounts& counts() const { return counts_; }
  //! Every token the stub handed out, to check that none leaked.
  std::vector<std::string> tokens() const;
  //! Sessions logged in and neither logged out nor expired.
  int live_sessions() const;

  struct Object {
    std::string id, parent, name, version, owner_id, created, modified, description;
    long long type = 0, subtype = 0, position = 0;
    bool hidden = false;
  };
  struct Project {
    std::string id, name, root_id;
    std::map<std::string, Object> objects;
    std::map<std::string, std::vector<std::string>> children;  // in position order
    std::map<std::string, std::vector<std::string>> schema;    // list name -> object ids
    std::map<std::string, std::vector<std::string>> uses;      // object -> what it uses (objects only)
    std::map<std::string, std::vector<std::string>> used_by;   // object -> what uses it (objects only)
  };

 private:
  struct User {
    std::string login, full_name, hash;
  };
  struct Session {
    std::string cookie;
    bool alive = true;
  };
  void load(const std::filesystem::path& repository);
  void routes();
  void dependency_search(const httplib::Request& req, httplib::Response& res, Project& p, bool components);

  StubFaults faults_;
  StubCounts counts_;
  std::vector<User> users_;
  std::map<std::string, std::string> user_names_;  // id -> full name
  std::vector<Project> projects_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;                                  // guards what follows
  std::map<std::string, Session> sessions_;                   // token -> session
  std::map<std::string, std::vector<std::string>> searches_;  // id -> object ids
  std::map<std::string, std::string> last_search_;          // token -> its latest dependency search
  std::map<std::string, int> searching_;                    // token -> its dependency requests running
  std::set<std::string> dependency_ids_;                    // token + ID of each dependency search
  int dependency_searches_ = 0;
  std::map<std::string, int> folder_pages_seen_;
  int project_requests_ = 0;
  int expirations_ = 0;
  int folder_get_number_ = 0;
  int next_id_ = 0;
};

}  // namespace vorpane::test
