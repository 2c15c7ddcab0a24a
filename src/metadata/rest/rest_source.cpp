#include "metadata/rest/rest_source.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>
#include <utility>
#include <vector>

#include "metadata/rest/folder_prefetch.h"
#include "metadata/rest/rest_objects.h"

namespace vorpane {
namespace rest {
namespace {

using nlohmann::json;

std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

// IDs go into paths and headers: anything but letters and digits would change the request.
bool plain_id(const std::string& id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c); });
}

void check_id(const std::string& id, const std::string& what) {
  if (!plain_id(id)) throw MetadataError("the server gives " + what + " an ID that is not letters and digits: " + in_quotes(id));
}

class RestObjects final : public ObjectSource {
 public:
  RestObjects(std::shared_ptr<RestSession> session, std::string project_id, int connections)
      : session_(std::move(session)),
        project_id_(std::move(project_id)),
        prefetch_([this](HttpClient& c, const std::string& id) { return read_folder(c, id); },
                  [this] { return session_->new_client(); }, connections) {
    Reply r = session_->get(session_->main_client(),
                            std::string("/api/objects/") + kRootFolderId + "?type=" + std::to_string(kFolderType),
                            project_id_);
    root_ = object_from_json(r.body, "the project's root folder");
    if (!root_.is_folder()) throw MetadataError(std::string("the project's root folder ") + kRootFolderId + " is not a folder");
  }

  const MetaObject& root_folder() override { return root_; }

  std::vector<MetaObject> contents(const MetaObject& folder) override {
    if (!folder.is_folder()) return {};
    // The root and its top folders are read for the lookup of the kind folders, in an order of
    // its own; walks start below them and go depth first, so their folders are read ahead.
    bool lookup = folder.id == root_.id || top_folders_.count(folder.id);
    std::vector<MetaObject> members = prefetch_.take(folder.id, !lookup);
    if (folder.id == root_.id) {
      top_folders_.clear();
      for (const MetaObject& m : members)
        if (m.is_folder()) top_folders_.insert(m.id);
    }
    return members;
  }

  void for_each_schema_entry(SchemaList list, const std::function<void(const SchemaEntry&)>& each) override {
    const SchemaListInfo& info = schema_list_info(list);
    const std::string_view name = info.name;
    const int type = info.rest_type;
    const std::string where = "the " + std::string(name) + " list";
    const int limit = session_->tuning().page_size;
    HttpClient& client = session_->main_client();
    std::unordered_set<std::string> seen;
    std::int64_t delivered = 0;
    bool restarted = false;
    SchemaEntry entry;
    for (;;) {
      // A search's results live in the session that made it: a renewed session searches anew
      // and goes on after the entries already handed out.
      Reply search = session_->post(client, "/api/metadataSearches/results?type=" + std::to_string(type) + "&domain=2",
                                    project_id_);
      if (!search.body.is_object() || !search.body.contains("id") || !search.body["id"].is_string())
        throw MetadataError("the server's search for " + where + " gives no search ID");
      std::string search_id = search.body["id"].get<std::string>();
      check_id(search_id, "the search for " + where);
      const std::uint64_t login = session_->login_count();
      std::optional<std::int64_t> total;
      if (search.body.contains("totalItems") && search.body["totalItems"].is_number_integer())
        total = search.body["totalItems"].get<std::int64_t>();
      try {
        std::int64_t offset = delivered;
        for (;;) {
          if (total && offset >= *total) return;
          // A folder path asked for while the entries were handed out may have renewed the session.
          if (session_->login_count() != login) throw SessionRenewed("the session was renewed during " + where);
          Reply page = session_->get(client,
                                     "/api/metadataSearches/results?searchId=" + search_id + "&offset=" +
                                         std::to_string(offset) + "&limit=" + std::to_string(limit),
                                     project_id_, true);
          if (!page.body.is_array()) throw MetadataError("the server's page of " + where + " is not a list");
          std::optional<std::int64_t> count = page.total ? page.total : total;
          for (const json& j : page.body) {
            entry.object = object_from_json(j, where);
            if (!seen.insert(entry.object.id).second)
              throw MetadataError("the server lists object " + entry.object.id + " twice in " + where);
            entry.folder_path.reset();
            if (j.contains("ancestors")) entry.folder_path = folder_path_from_ancestors(j, entry.object.id);
            each(entry);
            ++delivered;
          }
          std::int64_t n = static_cast<std::int64_t>(page.body.size());
          offset += n;
          if (count) {
            if (offset >= *count) return;
            if (n == 0)
              throw MetadataError(where + " ended after " + std::to_string(offset) + " of its " +
                                  std::to_string(*count) + " entries");
          } else if (n < limit) {
            return;
          }
        }
      } catch (const SessionRenewed&) {
        if (restarted) throw MetadataError("the session ended twice while " + where + " was read");
        restarted = true;
      }
    }
  }

  // Without "ancestors" in the search results, only the object's own information holds them.
  std::string schema_folder_path(const SchemaEntry& entry) override {
    if (entry.folder_path) return entry.folder_path->get();
    const MetaObject& object = entry.object;
    check_id(object.id, "an entry of a schema list");
    Reply info = session_->get(session_->main_client(),
                               "/api/objects/" + object.id + "?type=" + std::to_string(object.type), project_id_);
    if (!info.body.is_object())
      throw MetadataError("the server's information on object " + object.id + " is not an object");
    return folder_path_from_ancestors(info.body, object.id).get();
  }

 private:
  std::vector<MetaObject> read_folder(HttpClient& client, const std::string& id) {
    const std::string where = "the contents of folder " + id;
    const int limit = session_->tuning().page_size;
    std::vector<MetaObject> members;
    std::unordered_set<std::string> seen;
    std::int64_t offset = 0;
    for (;;) {
      Reply page = session_->get(client,
                                 "/api/folders/" + id + "?offset=" + std::to_string(offset) + "&limit=" +
                                     std::to_string(limit),
                                 project_id_);
      if (!page.body.is_array()) throw MetadataError(where + " are not a list");
      for (const json& j : page.body) {
        MetaObject m = object_from_json(j, where);
        check_id(m.id, "an object of folder " + id);
        if (!seen.insert(m.id).second)
          throw MetadataError("the server lists object " + m.id + " twice in folder " + id +
                              " (a page came again)");
        members.push_back(std::move(m));
      }
      std::int64_t n = static_cast<std::int64_t>(page.body.size());
      offset += n;
      if (page.total) {
        if (offset >= *page.total) break;
        if (n == 0)
          throw MetadataError("the contents of folder " + id + " ended after " + std::to_string(offset) +
                              " of its " + std::to_string(*page.total) + " members");
      } else if (n < limit) {
        break;  // without a count, a short or empty page is the last
      }
    }
    return members;
  }

  std::shared_ptr<RestSession> session_;
  std::string project_id_;
  FolderPrefetch prefetch_;
  MetaObject root_;
  std::unordered_set<std::string> top_folders_;
};

class RestConnection final : public Connection {
 public:
  RestConnection(std::shared_ptr<RestSession> session, std::string project_id, int connections)
      : objects_(std::move(session), std::move(project_id), connections) {}
  ObjectSource& objects() override { return objects_; }
  // Requests carry the project's ID; there is no project session to end.
  void close() override {}

 private:
  RestObjects objects_;
};

class RestSource final : public DataSource {
 public:
  RestSource(const std::string& server_name, const SourceOptions& options, const RestTuning& tuning)
      : session_(std::make_shared<RestSession>(server_name, options, tuning)), connections_(options.connections) {}

  void connect(const std::string& user, const std::string& password) override {
    projects_.clear();
    session_->login(user, password);
  }

  std::vector<std::string> project_names() override {
    Reply r = session_->get(session_->main_client(), "/api/projects", "");
    if (!r.body.is_array()) throw MetadataError("the server's project list is not a list");
    std::vector<Project> projects;
    for (const json& p : r.body) {
      if (!p.is_object() || !p.contains("id") || !p["id"].is_string() || !p.contains("name") || !p["name"].is_string())
        throw MetadataError("the server's project list holds a project without an id or a name");
      projects.push_back({p["id"].get<std::string>(), p["name"].get<std::string>()});
    }
    projects_ = std::move(projects);
    std::vector<std::string> names;
    for (const Project& p : projects_) names.push_back(p.name);
    return names;
  }

  std::unique_ptr<Connection> open_project(const std::string& name) override {
    if (!session_->logged_in()) throw MetadataError("not logged in");
    if (projects_.empty()) project_names();
    for (const Project& p : projects_) {
      if (p.name != name) continue;
      check_id(p.id, "the project " + in_quotes(name));
      return std::make_unique<RestConnection>(session_, p.id, connections_);
    }
    throw MetadataError("no project named " + in_quotes(name) + " on this server");
  }

  void disconnect() override {
    projects_.clear();
    session_->logout();
  }

 private:
  struct Project {
    std::string id;
    std::string name;
  };
  std::shared_ptr<RestSession> session_;
  int connections_;
  std::vector<Project> projects_;
};

}  // namespace

std::unique_ptr<DataSource> make_source(const std::string& server_name, const SourceOptions& options,
                                        const RestTuning& tuning) {
  return std::make_unique<RestSource>(server_name, options, tuning);
}

}  // namespace rest

std::unique_ptr<DataSource> make_rest_source(const std::string& base_url, const SourceOptions& options) {
  return rest::make_source(base_url, options, rest::RestTuning{});
}

}  // namespace vorpane
