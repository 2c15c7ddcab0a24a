#include "metadata/rest/rest_source.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/visible_text.h"
#include "metadata/folder_lookup.h"
#include "metadata/rest/folder_prefetch.h"
#include "metadata/rest/rest_dependencies.h"
#include "metadata/rest/rest_objects.h"
#include "metadata/rest/schema_index.h"

namespace vorpane {
namespace rest {
namespace {

using nlohmann::json;

class RestObjects final : public ObjectSource {
 public:
  RestObjects(std::shared_ptr<RestSession> session, std::string project_id, int connections)
      : session_(std::move(session)),
        project_id_(std::move(project_id)),
        schema_index_([this](HttpClient& c, const std::string& id) { return read_folder(c, id); }),
        prefetch_(
            [this](HttpClient& c, const std::string& id) {
              // The index read the folders of the schema kinds' trees already.
              if (auto kept = schema_index_.take_kept(id)) return std::move(*kept);
              return read_folder(c, id);
            },
            [this] { return session_->new_client(); }, connections) {
    Reply r = session_->get(
        session_->main_client(),
        std::string("/api/objects/") + kRootFolderId + "?type=" + std::to_string(kFolderType),
        project_id_);
    root_ =
        object_from_json(r.body, "the project's root folder");  // its ID checked with every other
    if (!same_id(root_.id, kRootFolderId))
      throw MetadataError(std::string("the server answers the request for the project's root "
                                      "folder ") +
                          kRootFolderId + " with object " + root_.id);
    if (!root_.is_folder())
      throw MetadataError(std::string("the project's root folder ") + kRootFolderId +
                          " is not a folder");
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
      if (!schema_index_.started()) root_members_ = members;
    } else if (lookup) {
      for (const MetaObject& m : members)
        if (m.is_folder()) kind_folders_.insert(m.id);
      if (folder.name == kSchemaObjects && !schema_index_.started())
        schema_top_.emplace(folder.id, members);
    } else {
      check_walk_members(folder, members);
    }
    return members;
  }

  void walks_ahead(const std::vector<MetaObject>& folders) override {
    std::vector<std::string> ids;
    for (const MetaObject& f : folders)
      if (f.is_folder()) ids.push_back(f.id);
    prefetch_.expect_walks(ids);
  }

  void for_each_schema_entry(SchemaList list,
                             const std::function<void(const SchemaEntry&)>& each) override {
    for_each_schema_entry(
        list, [](const MetaObject&) { return true; }, each);
  }

  void for_each_schema_entry(SchemaList list, const SchemaWanted& wanted,
                             const std::function<void(const SchemaEntry&)>& each) override {
    const SchemaListInfo& info = schema_list_info(list);
    const std::string_view name = info.name;
    const int type = info.rest_type;
    const std::string where = "the " + std::string(name) + " list";
    const int limit = session_->tuning().page_size;
    HttpClient& client = session_->main_client();
    IdTable seen;  // the entries read, each with the search that listed it (0, then 1)
    std::uint32_t round = 0;
    std::int64_t scanned = 0;
    bool restarted = false;
    SchemaAhead ahead(*this, each);
    for (;; ++round) {
      // A search's results live in the session that made it: a renewed session searches anew
      // and reads it from its start, as entries may have come or gone meanwhile; those already
      // read are not handed out again.
      try {
        Reply search = session_->post(
            client, "/api/metadataSearches/results?type=" + std::to_string(type) + "&domain=2",
            project_id_);
        if (!search.body.is_object() || !search.body.contains("id") ||
            !search.body["id"].is_string())
          throw MetadataError("the server's search for " + where + " gives no search ID");
        std::string search_id = search.body["id"].get<std::string>();
        check_id(search_id, "the search for " + where);
        const std::uint64_t login = session_->login_count();
        auto items = search.body.find("totalItems");
        ListingTotal total(where,
                           server_total(items == search.body.end() ? nullptr : &*items, where));
        std::int64_t offset = 0;
        for (;;) {
          if (total.count() && offset >= *total.count()) break;
          // A request for a folder path may have renewed the session meanwhile.
          if (session_->login_count() != login)
            throw SessionRenewed("the session was renewed during " + where);
          // Over the pool, behind the path requests already asked: no more than the connections at
          // once.
          Reply page = get_over_pool("/api/metadataSearches/results?searchId=" + search_id +
                                     "&offset=" + std::to_string(offset) +
                                     "&limit=" + std::to_string(limit));
          total.page(page.total);
          if (!page.body.is_array())
            throw MetadataError("the server's page of " + where + " is not a list");
          const std::optional<std::int64_t>& count = total.count();
          for (const json& j : page.body) {
            SchemaEntry entry;
            entry.object = object_from_json(j, where);
            if (std::optional<std::uint32_t> by = seen.insert(entry.object.id, round)) {
              if (*by == round)
                throw MetadataError("the server lists object " + entry.object.id + " twice in " +
                                    where);
              continue;  // read before the new login
            }
            if (++scanned > session_->tuning().most_entries)
              throw MetadataError(where + " holds more entries than a sheet has rows");
            if (j.contains("ancestors")) {
              // A chain that stops below the root folder leaves the path to the other ways.
              bool short_of_root = false;
              Checked<std::string> path =
                  folder_path_from_ancestors(j, entry.object.id, &short_of_root);
              if (!short_of_root) entry.folder_path = std::move(path);
            }
            ahead.add(std::move(entry), wanted);
          }
          ahead.deliver_ready(static_cast<std::size_t>(limit));
          std::int64_t n = static_cast<std::int64_t>(page.body.size());
          offset += n;
          if (count) {
            if (offset >= *count) break;
            if (n == 0)
              throw MetadataError(where + " ended after " + std::to_string(offset) + " of its " +
                                  std::to_string(*count) + " entries");
          } else if (n < limit) {
            break;
          }
        }
      } catch (const SessionRenewed&) {
        if (ahead.stopped()) throw;
        if (restarted) {
          ahead.finish_before(std::make_exception_ptr(
              MetadataError("the session ended twice while " + where + " was read")));
        }
        restarted = true;
        continue;
      } catch (...) {
        // The entries read before the failure come out first, as they would one by one.
        ahead.finish_before(std::current_exception());
      }
      ahead.finish_before(nullptr);
      return;
    }
  }

  std::unique_ptr<DependencyReader> read_dependencies() override {
    return read_rest_dependencies(*session_, project_id_, prefetch_.connections());
  }

  // Without "ancestors" in the search results, only the object's own information holds them.
  std::string schema_folder_path(const SchemaEntry& entry) override {
    if (entry.folder_path) return entry.folder_path->get();
    return fetch_folder_path(session_->main_client(), entry.object).get();
  }

 private:
  // A kind's walk starts at its kind folder, a member of a top folder: an object that a second
  // folder of the same tree lists would be written twice on its sheet.
  void check_walk_members(const MetaObject& folder, const std::vector<MetaObject>& members) {
    if (kind_folders_.count(folder.id)) {
      walk_members_.clear();
      walk_folders_.clear();
    }
    const auto number = static_cast<std::uint32_t>(walk_folders_.size());
    walk_folders_.push_back(in_quotes(shown(folder.name)) + " (" + folder.id + ")");
    for (const MetaObject& m : members) {
      if (m.is_folder()) continue;
      if (std::optional<std::uint32_t> first = walk_members_.insert(m.id, number))
        throw MetadataError("the server lists object " + m.id + " in two folders of one tree: " +
                            walk_folders_[*first] + " and " + walk_folders_[number]);
    }
  }

  // The entries of a schema list between the page that read them and `each`: their paths come
  // from "ancestors", from the index of the "Schema Objects" tree, or from a request each over
  // the pool, a few ahead of the entry handed out; entries come out in the list's order.
  class SchemaAhead {
   public:
    SchemaAhead(RestObjects& source, const std::function<void(const SchemaEntry&)>& each)
        : source_(source),
          each_(each),
          window_(4 * static_cast<std::size_t>(source.prefetch_.connections())) {}
    ~SchemaAhead() {
      for (Held& h : held_)
        if (h.job) source_.prefetch_.cancel(h.job);
      for (Held& h : held_) {
        if (!h.job) continue;
        try {
          source_.prefetch_.wait(h.job);
        } catch (...) {
        }
      }
    }

    void add(SchemaEntry entry, const SchemaWanted& wanted) {
      Held h;
      try {
        if (!wanted(entry.object)) return;
        if (!entry.folder_path)
          h.need = source_.schema_index_.done() ? Need::lookup : Need::undecided;
      } catch (const std::exception&) {
        // `each` meets the same failure in its turn.
      }
      h.entry = std::move(entry);
      if (h.need == Need::undecided) ++undecided_;
      held_.push_back(std::move(h));
      resolve();
      // Many entries to place: the index costs fewer requests than they do.
      if (undecided_ >= kDecideAt) decide(-1);
      pump();
    }

    //! `each` or a path failed: nothing more is handed out.
    bool stopped() const { return stopped_; }

    //! Hands out the entries whose paths are there, and waits for the others beyond `keep`.
    void deliver_ready(std::size_t keep) {
      while (!held_.empty()) {
        Held& h = held_.front();
        if (h.need == Need::undecided) return;
        if (h.job) {
          if (held_.size() <= keep && !source_.prefetch_.finished(h.job)) return;
        }
        deliver_front();
      }
    }

    //! Hands out every entry read, then throws `failure` (when there is one).
    void finish_before(std::exception_ptr failure) {
      if (stopped_ && failure) std::rethrow_exception(failure);
      if (undecided_ > 0) decide(static_cast<std::int64_t>(undecided_));
      while (!held_.empty()) deliver_front();
      if (failure) std::rethrow_exception(failure);
    }

   private:
    enum class Need { nothing, undecided, lookup, request };
    struct Held {
      SchemaEntry entry;
      Need need = Need::nothing;
      std::shared_ptr<Checked<std::string>> path;
      std::shared_ptr<FolderPrefetch::Job> job;
    };
    static constexpr std::size_t kDecideAt = 1000;

    // Reads the index when the whole tree costs no more requests than the entries waiting for
    // it and those that paid a request each before (rent or buy: never twice the cheaper way).
    void decide(std::int64_t waiting) {
      bool indexed = false;
      try {
        indexed = source_.read_schema_index(waiting < 0 ? -1 : source_.paths_asked_ + waiting,
                                            [this] { deliver_found(); });
      } catch (...) {
        stopped_ = true;
        throw;
      }
      if (!indexed) source_.paths_asked_ += static_cast<std::int64_t>(undecided_);
      undecided_ = 0;
      for (Held& h : held_)
        if (h.need == Need::undecided) h.need = indexed ? Need::lookup : Need::request;
      resolve();
      pump();
    }

    // While the index is read, the first entries come out as soon as it holds their paths,
    // so the count of listed objects moves on as during a walk.
    void deliver_found() {
      while (!held_.empty()) {
        Held& h = held_.front();
        if (h.need == Need::undecided) {
          std::optional<std::string> path = source_.schema_index_.path_of(h.entry.object.id);
          if (!path) return;
          h.entry.folder_path = Checked<std::string>(std::move(*path));
          h.need = Need::nothing;
          --undecided_;
        } else if (h.need != Need::nothing || h.job) {
          return;
        }
        deliver_front();
      }
    }

    void ask_path(Held& h) {
      h.path = std::make_shared<Checked<std::string>>();
      h.job = source_.prefetch_.submit(
          [&source = source_, object = h.entry.object, path = h.path](HttpClient& c) {
            try {
              *path = source.fetch_folder_path(c, object);
            } catch (const MetadataError& e) {
              *path = Checked<std::string>::failure(e.what());
            }
          });
      ++in_flight_;
    }

    void resolve() {
      for (; resolved_ < held_.size(); ++resolved_) {
        Held& h = held_[resolved_];
        if (h.need == Need::undecided) return;
        if (h.need != Need::lookup) continue;
        if (std::optional<std::string> path = source_.schema_index_.path_of(h.entry.object.id)) {
          h.entry.folder_path = Checked<std::string>(std::move(*path));
          h.need = Need::nothing;
        } else {
          h.need = Need::request;
        }
      }
    }

    void pump() {
      for (; started_ < resolved_ && in_flight_ < window_; ++started_) {
        Held& h = held_[started_];
        if (h.need == Need::request && !h.job) ask_path(h);
      }
    }

    void deliver_front() {
      pump();  // the front's request is asked before it is awaited
      Held h = std::move(held_.front());
      held_.pop_front();
      if (resolved_ > 0) --resolved_;
      if (started_ > 0) --started_;
      try {
        if (h.job) {
          --in_flight_;
          source_.prefetch_.wait(h.job);
          if (!h.entry.folder_path) h.entry.folder_path = std::move(*h.path);
        }
        pump();
        each_(h.entry);
      } catch (...) {
        stopped_ = true;
        throw;
      }
    }

    RestObjects& source_;
    const std::function<void(const SchemaEntry&)>& each_;
    std::size_t window_;
    std::deque<Held> held_;
    std::size_t undecided_ = 0;
    std::size_t resolved_ = 0;  // the first entries of held_ whose way to a path is known
    std::size_t started_ = 0;   // the first entries of held_ whose requests were considered
    std::size_t in_flight_ = 0;
    bool stopped_ = false;
  };

  // The index of the "Schema Objects" tree, read over the pool when `budget` allows (see
  // SchemaIndex::complete); true when it is complete.
  bool read_schema_index(std::int64_t budget, const std::function<void()>& read_one) {
    if (!schema_index_.started()) {
      std::vector<MetaObject> root_members =
          root_members_ ? *root_members_ : read_folder(session_->main_client(), root_.id);
      const MetaObject* schema = nullptr;
      for (const MetaObject& m : root_members)
        if (m.is_folder() && m.name == kSchemaObjects) schema = &m;
      schema_index_.start(root_members, !root_members_,
                          schema && schema_top_ && schema_top_->first == schema->id
                              ? &schema_top_->second
                              : nullptr);
      schema_top_.reset();
    }
    return schema_index_.complete(prefetch_, budget, read_one);
  }

  Reply get_over_pool(const std::string& path) {
    auto reply = std::make_shared<Reply>();
    prefetch_.wait(prefetch_.submit([this, path, reply](HttpClient& c) {
      *reply = session_->get(c, path, project_id_, true);
    }));
    return std::move(*reply);
  }

  Checked<std::string> fetch_folder_path(HttpClient& client, const MetaObject& object) {
    Reply info = session_->get(
        client, "/api/objects/" + object.id + "?type=" + std::to_string(object.type), project_id_);
    if (!info.body.is_object())
      throw MetadataError("the server's information on object " + object.id + " is not an object");
    MetaObject answered = object_from_json(info.body, "the information on object " + object.id);
    if (!same_id(answered.id, object.id) || answered.type != object.type)
      throw MetadataError("the server answers the request for object " + object.id + " of type " +
                          std::to_string(object.type) + " with object " + answered.id +
                          " of type " + std::to_string(answered.type));
    return folder_path_from_ancestors(info.body, object.id);
  }

  std::vector<MetaObject> read_folder(HttpClient& client, const std::string& id) {
    const std::string where = "the contents of folder " + id;
    const int limit = session_->tuning().page_size;
    std::vector<MetaObject> members;
    std::unordered_set<std::string> seen;
    std::int64_t offset = 0;
    ListingTotal total(where);
    for (;;) {
      Reply page = session_->get(client,
                                 "/api/folders/" + id + "?offset=" + std::to_string(offset) +
                                     "&limit=" + std::to_string(limit),
                                 project_id_);
      total.page(page.total);
      if (!page.body.is_array()) throw MetadataError(where + " are not a list");
      for (const json& j : page.body) {
        MetaObject m = object_from_json(j, where);
        if (static_cast<std::int64_t>(members.size()) == session_->tuning().most_entries)
          throw MetadataError("folder " + id + " holds more members than a sheet has rows");
        if (!seen.insert(m.id).second)
          throw MetadataError("the server lists object " + m.id + " twice in folder " + id +
                              " (a page came again)");
        members.push_back(std::move(m));
      }
      std::int64_t n = static_cast<std::int64_t>(page.body.size());
      offset += n;
      if (const std::optional<std::int64_t>& count = total.count()) {
        if (offset > *count)
          throw MetadataError("folder " + id + " lists more members than its total of " +
                              std::to_string(*count));
        if (offset == *count) break;
        if (n == 0)
          throw MetadataError("the contents of folder " + id + " ended after " +
                              std::to_string(offset) + " of its " + std::to_string(*count) +
                              " members");
      } else if (n < limit) {
        break;  // without a count, a short or empty page is the last
      }
    }
    return members;
  }

  std::shared_ptr<RestSession> session_;
  std::string project_id_;
  SchemaIndex schema_index_;  // before the pool: the pool's readers take kept folders from it
  FolderPrefetch prefetch_;
  MetaObject root_;
  std::unordered_set<std::string> top_folders_;
  std::unordered_set<std::string> kind_folders_;  // the folders of the top folders
  IdTable walk_members_;                          // the objects of this walk -> their folder
  std::vector<std::string> walk_folders_;         // the folders this walk read, as named

  std::optional<std::vector<MetaObject>> root_members_;  // for the index
  std::optional<std::pair<std::string, std::vector<MetaObject>>>
      schema_top_;                // "Schema Objects", for the index
  std::int64_t paths_asked_ = 0;  // entries that paid a request while the index was not read
};

class RestConnection final : public Connection {
 public:
  RestConnection(std::shared_ptr<RestSession> session, std::string project_id, int connections)
      : project_id_(project_id), objects_(std::move(session), std::move(project_id), connections) {}
  ObjectSource& objects() override { return objects_; }
  std::string project_id() const override { return project_id_; }
  // Requests carry the project's ID; there is no project session to end.
  void close() override {}

 private:
  std::string project_id_;
  RestObjects objects_;
};

class RestSource final : public DataSource {
 public:
  RestSource(const std::string& server_name, const SourceOptions& options, const RestTuning& tuning)
      : session_(std::make_shared<RestSession>(server_name, options, tuning)),
        connections_(options.connections) {}

  void connect(const std::string& user, const std::string& password,
               LoginMode mode = LoginMode::standard) override {
    projects_.clear();
    session_->login(user, password, mode);
  }

  std::vector<std::string> project_names() override {
    Reply r = session_->get(session_->main_client(), "/api/projects", "");
    if (!r.body.is_array()) throw MetadataError("the server's project list is not a list");
    std::vector<Project> projects;
    for (const json& p : r.body) {
      if (!p.is_object() || !p.contains("id") || !p["id"].is_string() || !p.contains("name") ||
          !p["name"].is_string())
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

std::unique_ptr<DataSource> make_source(const std::string& server_name,
                                        const SourceOptions& options, const RestTuning& tuning) {
  return std::make_unique<RestSource>(server_name, options, tuning);
}

}  // namespace rest

std::unique_ptr<DataSource> make_rest_source(const std::string& base_url,
                                             const SourceOptions& options) {
  return rest::make_source(base_url, options, rest::RestTuning{});
}

}  // namespace vorpane
