// metadata/rest/folder_prefetch.h: folders read ahead of a depth-first walk, a few at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "metadata/metadata.h"
#include "metadata/rest/http.h"

namespace vorpane::rest {

//! Reads folders on a few worker threads, in the order a depth-first walk will ask for them.
//! The expected order is a queue: the folder asked for is at its front, and the sub-folders of
//! a folder just read go right behind it, before its later siblings, so reading runs ahead
//! into the depth as well. Only the first `8 × connections` entries are read ahead, so memory
//! does not grow with the project; a folder asked for out of that order (a new walk) clears
//! the queue, but for the walks announced ahead (expect_walks): they wait at the queue's end,
//! so that reading goes on from the end of one walk into the next. Before the first walk they
//! are read with one connection fewer, which the caller's own requests use. The same workers run the requests of other
//! callers (jobs) in the order given.
class FolderPrefetch {
 public:
  using Reader = std::function<std::vector<MetaObject>(HttpClient&, const std::string& folder_id)>;
  using ClientFactory = std::function<std::unique_ptr<HttpClient>()>;

  FolderPrefetch(Reader reader, ClientFactory clients, int connections);
  ~FolderPrefetch();
  FolderPrefetch(const FolderPrefetch&) = delete;
  FolderPrefetch& operator=(const FolderPrefetch&) = delete;

  //! The members of `folder_id`, read once; a failure of the read is thrown here. `walked`:
  //! a walk goes into its sub-folders next (when it is not already part of one).
  std::vector<MetaObject> take(const std::string& folder_id, bool walked);
  //! The walks that come next, by their folders, in their order: queued behind what is queued
  //! (those queued already stay where they are). The first is the next walk's.
  void expect_walks(const std::vector<std::string>& folder_ids);

  //! A request of another caller; its task keeps what it reads.
  struct Job;
  using Task = std::function<void(HttpClient&)>;
  //! Runs `task` on a worker: after the folder a walk waits for, before read-ahead.
  std::shared_ptr<Job> submit(Task task);
  //! Waits for the job to end; a failure of its task is thrown here.
  void wait(const std::shared_ptr<Job>& job);
  //! True once the job ended; wait() then returns at once.
  bool finished(const std::shared_ptr<Job>& job);
  //! The job's result is not needed: it does not start, or its transfer ends at once.
  void cancel(const std::shared_ptr<Job>& job);
  int connections() const { return connections_; }

 private:
  enum class State { waiting, reading, done };
  struct Slot {
    std::string id;
    State state = State::waiting;
    bool queued = true;
    bool walked = true;  // its sub-folders are expected next
    int walk = -1;       // the announced walk it belongs to; -1: the walk under way
    bool awaited = false;  // a walk waits for it
    std::atomic<bool> cancelled{false};
    std::vector<MetaObject> members;
    std::exception_ptr error;
  };

  void work();
  void run_job(std::unique_lock<std::mutex>& lock, HttpClient* client,
               const std::exception_ptr& no_client);
  void start_workers();
  std::shared_ptr<Slot> next_to_read();                  // under mutex_
  void drop(const std::shared_ptr<Slot>& slot);          // under mutex_
  void expect_below(const std::shared_ptr<Slot>& slot);  // under mutex_

  Reader reader_;
  ClientFactory clients_;
  int connections_;
  std::size_t window_;
  std::size_t max_held_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Slot>> queue_;
  std::deque<std::shared_ptr<Job>> jobs_;  // not started
  std::size_t held_ = 0;                   // read and queued, not yet taken
  int walks_announced_ = 0;
  bool walking_ = false;  // a walk has begun: until then one connection is the caller's
  int running_ = 0;       // requests of the workers under way
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

struct FolderPrefetch::Job {
  Task task;
  State state = State::waiting;
  std::atomic<bool> cancelled{false};
  std::exception_ptr error;
};

}  // namespace vorpane::rest
