/*
 * Finds out for a batch of objects what each one uses and how many objects use it, by searches on
 * the server. Threads, one per session, take the next object from a shared counter, run its two
 * searches and write the result into that object's own slot, while the calling thread waits and
 * passes on progress. The components' paths go through a cache that the threads share under a
 * mutex. The first failure stops the handing out of objects and is thrown again on the caller's
 * thread once the threads have ended.
 */
#include "metadata/rest/rest_dependencies.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "metadata/rest/rest_objects.h"

namespace vorpane::rest {
namespace {

using nlohmann::json;

// Component paths kept between objects: objects share most of what they use.
constexpr std::size_t kPathCacheSize = 100000;
// Objects each session is given in one batch: enough to keep every session busy.
constexpr std::size_t kBatchPerSession = 64;

// The workers are made in the constructor and the vector never changes afterwards, so threads may
// hold references into it. One look_up at a time: each call starts again from the first worker,
// and a worker's client serves one thread.
class RestDependencies final : public DependencyReader {
 public:
  RestDependencies(const RestSession& main, std::string project_id, int sessions)
      : project_id_(std::move(project_id)) {
    for (int i = 0; i < std::max(1, sessions); ++i) {
      Worker w;
      w.session = main.another_login();
      w.client = &w.session->main_client();
      workers_.push_back(std::move(w));
    }
  }

  std::size_t batch_size() const override { return kBatchPerSession * workers_.size(); }

  // An empty batch starts no thread, skips the wait and ends with done(0). After a failure `out`
  // is filled only in part.
  void look_up(const std::vector<const MetaObject*>& objects, std::vector<ObjectUses>& out,
               const std::function<void(std::size_t)>& done) override {
    // Sized before any thread starts: each thread then writes only the slots whose index it drew,
    // which needs no lock.
    out.assign(objects.size(), ObjectUses{});
    std::atomic<std::size_t> next{0}, answered{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread> threads;
    const std::size_t n = std::min(workers_.size(), objects.size());
    for (std::size_t t = 0; t < n; ++t) {
      threads.emplace_back([&, t] {
        // The order matters: `stop` is read before an index is drawn, and next++ gives each index
        // to one thread. The counter may run past the end, by one step per thread, which the
        // comparison catches.
        for (std::size_t i; !stop && (i = next++) < objects.size();) {
          try {
            out[i] = uses_of(workers_[t], *objects[i]);
          } catch (...) {
            // Only the first failure is kept. The other threads finish the object they have in
            // hand and then see `stop`.
            std::lock_guard lock(mutex);
            if (!failure) failure = std::current_exception();
            stop = true;
          }
          ++answered;
          changed.notify_one();
        }
        // Under the mutex this wake-up cannot fall between the waiting thread's check and its
        // sleep, so the end of the last thread is noticed at once.
        std::lock_guard lock(mutex);
        changed.notify_one();
      });
    }
    // The progress is told on the caller's thread.
    std::size_t told = 0;
    {
      std::unique_lock lock(mutex);
      while (!stop && answered < objects.size()) {
        // The workers count and notify without the mutex, so a wake-up can be missed; the time
        // limit makes that cost 200 ms at most.
        changed.wait_for(lock, std::chrono::milliseconds(200));
        if (done && answered != told) {
          told = answered;
          // The callback runs without the mutex, or a slow one would hold up threads that are
          // failing or ending.
          lock.unlock();
          done(told);
          lock.lock();
        }
      }
    }
    // The threads use this call's locals by reference, so they must end before it returns or
    // throws. After the joins `failure` can be read without the lock.
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
    if (done) done(objects.size());
  }

 private:
  struct Worker {
    std::unique_ptr<RestSession> session;
    // Points into `session`, which owns it. Moving a Worker moves only the owning pointer, so this
    // one stays valid.
    HttpClient* client = nullptr;
  };

  // One search: its ID and count; a search that timed out is tried once more.
  struct Search {
    std::string id;
    std::int64_t total = 0;
  };
  // `what` only words the messages. Two timeouts become a MetadataError; any other exception
  // leaves at the first attempt.
  Search search(Worker& w, const std::string& query, const std::string& what) {
    for (int attempt = 0;; ++attempt) {
      try {
        Reply r = w.session->post(*w.client, "/api/metadataSearches/results?domain=2&" + query, project_id_);
        if (!r.body.is_object() || !r.body.contains("id") || !r.body["id"].is_string())
          throw MetadataError("the server's search for " + what + " gives no search ID");
        Search s{r.body["id"].get<std::string>(), 0};
        // The ID is put unescaped into the address of each page request, so it must be letters and
        // digits.
        check_id(s.id, "the search for " + what);
        auto items = r.body.find("totalItems");
        s.total = server_total(items == r.body.end() ? nullptr : &*items, what).value_or(0);
        return s;
      } catch (const RequestTimedOut& e) {
        if (attempt > 0) throw MetadataError("the search for " + what + " timed out twice: " + e.what());
      }
    }
  }

  ObjectUses uses_of(Worker& w, const MetaObject& o) {
    // "%3B" is an escaped semicolon: ID AB12 of type 4 gives "AB12%3B4", which the server reads as
    // "AB12;4".
    const std::string key = o.id + "%3B" + std::to_string(o.type);
    ObjectUses u;
    bool uses_itself = false;
    for (int restart = 0;; ++restart) {
      try {
        // An attempt that broke off may have set the flag already; the list itself is built anew
        // by each call.
        uses_itself = false;
        u.uses = components(w, o, key, uses_itself);
        break;
      } catch (const SessionRenewed&) {
        // The search died with the session: once more in the new one.
        if (restart > 0) throw MetadataError("the session ended twice while the uses of " + o.id + " were read");
      }
    }
    // By ID, so that the result does not depend on the order in which the server lists them.
    std::sort(u.uses.begin(), u.uses.end(), [](const UsedObject& a, const UsedObject& b) { return a.id < b.id; });
    // Only the total counts here; no page of this search is read.
    u.used_by = search(w, "usesObject=" + key + "&usesRecursive=false", "the objects that use " + o.id).total;
    // The server counts the object among its own dependents then; its use of itself is none.
    if (uses_itself && u.used_by > 0) --u.used_by;
    return u;
  }

  // Sets `uses_itself` but never clears it: that is the caller's part.
  std::vector<UsedObject> components(Worker& w, const MetaObject& o, const std::string& key, bool& uses_itself) {
    const std::string what = "the objects that " + o.id + " uses";
    Search s = search(w, "usedByObject=" + key + "&usedByRecursive=false", what);
    std::vector<UsedObject> uses;
    const int limit = w.session->tuning().page_size;
    // With 120 results and pages of 50 the offsets are 0, 50 and 100, and the loop ends at 120.
    for (std::int64_t offset = 0; offset < s.total;) {
      Reply page = w.session->get(*w.client,
                                  "/api/metadataSearches/results?searchId=" + s.id + "&offset=" +
                                      std::to_string(offset) + "&limit=" + std::to_string(limit),
                                  project_id_, true);
      if (!page.body.is_array()) throw MetadataError("the server's page of " + what + " is not a list");
      // An empty page would leave the offset where it is, and the loop would ask for it forever.
      if (page.body.empty())
        throw MetadataError(what + " ended after " + std::to_string(offset) + " of " + std::to_string(s.total));
      for (const json& j : page.body) {
        MetaObject c = object_from_json(j, what);
        if (c.id == o.id) {  // an object's use of itself uses nothing
          uses_itself = true;
          continue;
        }
        UsedObject used;
        used.id = c.id;
        used.name = c.name;
        used.type = c.type;
        if (auto sub = j.find("subtype"); sub != j.end() && sub->is_number_integer()) used.subtype = sub->get<std::int64_t>();
        used.path = path_of(w, j, c);
        uses.push_back(std::move(used));
        // Bounds the list when a page holds more entries than were asked for.
        if (static_cast<std::int64_t>(uses.size()) > s.total)
          throw MetadataError(what + " are more than the " + std::to_string(s.total) + " the server counted");
      }
      // Moves by the entries received, not by the limit, so a short page leaves no gap. The
      // object's own entry counts too, as the offset is a place in the server's list.
      offset += static_cast<std::int64_t>(page.body.size());
    }
    return uses;
  }

  // The object's own path: from "ancestors" when the search sends them, else from the
  // object's information, asked once for every object.
  std::string path_of(Worker& w, const json& j, const MetaObject& c) {
    // The root folder is "\" alone: there Sales becomes "\Sales", while in "\Reports" it becomes
    // "\Reports\Sales".
    auto own = [&c](const std::string& folder) { return (folder == "\\" ? std::string() : folder) + "\\" + c.name; };
    if (j.contains("ancestors")) return own(folder_path_from_ancestors(j, c.id).get());
    {
      // Held for the lookup only, so that no thread waits for another's request. Two threads may
      // then ask for the same object; the later emplace changes nothing.
      std::lock_guard lock(paths_mutex_);
      if (auto it = paths_.find(c.id); it != paths_.end()) return it->second;
    }
    Reply info = w.session->get(*w.client, "/api/objects/" + c.id + "?type=" + std::to_string(c.type), project_id_);
    std::string path = own(folder_path_from_ancestors(info.body, c.id).get());
    std::lock_guard lock(paths_mutex_);
    // Emptying the whole cache bounds its memory and costs only repeated requests.
    if (paths_.size() >= kPathCacheSize) paths_.clear();
    paths_.emplace(c.id, path);
    return path;
  }

  std::string project_id_;
  std::vector<Worker> workers_;
  std::mutex paths_mutex_;
  std::unordered_map<std::string, std::string> paths_;
};

}  // namespace

std::unique_ptr<DependencyReader> read_rest_dependencies(const RestSession& main, std::string project_id,
                                                         int sessions) {
  return std::make_unique<RestDependencies>(main, std::move(project_id), sessions);
}

}  // namespace vorpane::rest
