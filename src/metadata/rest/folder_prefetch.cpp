/*
 * Worker threads read folders ahead of a depth-first walk and run other callers' jobs, each thread
 * over a client of its own. take() puts the wanted folder at the front of queue_, marks it awaited
 * and sleeps until a worker has read it; that worker also queues the sub-folders behind it, so the
 * next take() often finds its folder already read. The queue, the jobs, the counters and the
 * states are shared under mutex_, which is released during requests. Each change that may let a
 * thread go on is announced through changed_, on which workers and callers both wait.
 */
#include "metadata/rest/folder_prefetch.h"

#include <algorithm>

namespace vorpane::rest {

// The count is held between 1 and 16. With 4 connections the window is 32 entries and read-ahead
// pauses at 256 held folders.
FolderPrefetch::FolderPrefetch(Reader reader, ClientFactory clients, int connections)
    : reader_(std::move(reader)),
      clients_(std::move(clients)),
      connections_(std::clamp(connections, 1, 16)),
      window_(8 * static_cast<std::size_t>(connections_)),
      // Read-ahead entries pushed back by deeper folders stay until walked; this caps them.
      max_held_(8 * window_) {}

// The flags are set under the lock, but the joins come after it is released, because a worker
// needs mutex_ to see stopping_ and leave.
FolderPrefetch::~FolderPrefetch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& slot : queue_) slot->cancelled = true;
    for (auto& job : jobs_) job->cancelled = true;
  }
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
}

// Called with mutex_ held, so two first callers cannot both start threads. New workers make their
// clients without the lock, then wait for it.
void FolderPrefetch::start_workers() {
  if (!workers_.empty()) return;
  for (int k = 0; k < connections_; ++k) workers_.emplace_back([this] { work(); });
}

std::shared_ptr<FolderPrefetch::Slot> FolderPrefetch::next_to_read() {
  if (queue_.empty()) return nullptr;
  // The folder the walk waits for is read whatever else is held.
  if (queue_.front()->awaited && queue_.front()->state == State::waiting) return queue_.front();
  // Until a walk begins, one connection stays free: with 4, read-ahead starts only while fewer
  // than 3 requests run, and with 1 it does not start at all.
  if (!walking_ && running_ + 1 >= connections_) return nullptr;
  if (held_ >= max_held_) return nullptr;
  std::size_t n = std::min(window_, queue_.size());
  for (std::size_t k = 0; k < n; ++k)
    if (queue_[k]->state == State::waiting) return queue_[k];
  return nullptr;
}

// Takes a slot out of the accounting; the caller removes it from queue_. Only a finished slot was
// counted in held_. One still being read is cancelled, and its worker discards the result on
// seeing queued false.
void FolderPrefetch::drop(const std::shared_ptr<Slot>& slot) {
  slot->queued = false;
  if (slot->state == State::done) {
    --held_;
  } else {
    slot->cancelled = true;
  }
}

void FolderPrefetch::work() {
  std::unique_ptr<HttpClient> client;
  std::exception_ptr no_client;
  try {
    client = clients_();
  } catch (...) {
    // The worker stays alive without a client and gives this error to each folder or job it picks
    // up, so the callers get an exception instead of waiting forever.
    no_client = std::current_exception();
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    std::shared_ptr<Slot> slot;
    changed_.wait(lock, [&] {
      if (stopping_) return true;
      // The folder a walk waits for first, then the jobs, then read-ahead.
      if (!queue_.empty() && queue_.front()->awaited && queue_.front()->state == State::waiting)
        return (slot = queue_.front()) != nullptr;
      return !jobs_.empty() || (slot = next_to_read()) != nullptr;
    });
    if (stopping_) return;
    // The wait ended without a folder, so there is a job to run.
    if (!slot) {
      run_job(lock, client.get(), no_client);
      continue;
    }
    slot->state = State::reading;
    ++running_;
    lock.unlock();
    std::vector<MetaObject> members;
    std::exception_ptr error = no_client;
    if (client) {
      client->set_abort_flag(&slot->cancelled);
      try {
        members = reader_(*client, slot->id);
      } catch (...) {
        error = std::current_exception();
      }
      // The client outlives the slot, so it must not keep a pointer to the slot's flag.
      client->set_abort_flag(nullptr);
    }
    lock.lock();
    --running_;
    slot->state = State::done;
    slot->members = std::move(members);
    slot->error = error;
    if (slot->queued) {
      ++held_;
      // Done before the lock is released, so the sub-folders are queued before take() can wake and
      // remove their parent.
      if (!slot->error) expect_below(slot);
    } else {
      slot->members.clear();
      slot->error = nullptr;
    }
    changed_.notify_all();
  }
}

void FolderPrefetch::run_job(std::unique_lock<std::mutex>& lock, HttpClient* client,
                             const std::exception_ptr& no_client) {
  std::shared_ptr<Job> job = jobs_.front();
  jobs_.pop_front();
  if (!job->cancelled) {
    job->state = State::reading;
    ++running_;
    lock.unlock();
    std::exception_ptr error = no_client;
    if (client) {
      client->set_abort_flag(&job->cancelled);
      try {
        job->task(*client);
      } catch (...) {
        error = std::current_exception();
      }
      client->set_abort_flag(nullptr);
    }
    lock.lock();
    --running_;
    job->error = error;
  }
  // A job cancelled before its start also ends here, without an error, so wait() returns normally.
  job->state = State::done;
  job->task = nullptr;  // what it holds goes now
  changed_.notify_all();
}

std::shared_ptr<FolderPrefetch::Job> FolderPrefetch::submit(Task task) {
  auto job = std::make_shared<Job>();
  job->task = std::move(task);
  std::lock_guard lock(mutex_);
  start_workers();
  jobs_.push_back(job);
  changed_.notify_all();
  return job;
}

void FolderPrefetch::wait(const std::shared_ptr<Job>& job) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return job->state == State::done; });
  if (job->error) std::rethrow_exception(job->error);
}

bool FolderPrefetch::finished(const std::shared_ptr<Job>& job) {
  std::lock_guard lock(mutex_);
  return job->state == State::done;
}

void FolderPrefetch::cancel(const std::shared_ptr<Job>& job) {
  std::lock_guard lock(mutex_);
  job->cancelled = true;
}

std::vector<MetaObject> FolderPrefetch::take(const std::string& folder_id, bool walked) {
  std::unique_lock lock(mutex_);
  start_workers();
  auto found = std::find_if(queue_.begin(), queue_.end(),
                            [&](const std::shared_ptr<Slot>& s) { return s->id == folder_id; });
  // Entries before it were skipped by the walk; without it, this is another walk. Either way
  // what is queued for the walks announced after it stays.
  const int walk = found == queue_.end() ? -1 : (*found)->walk;
  // Tells which skipped entries survive. If the folder is not queued, walk is -1: entries of walks
  // -1, -1, 0 and 1 lose the first two and keep the last two.
  auto later = [&](const std::shared_ptr<Slot>& s) { return s->walk >= 0 && s->walk > walk; };
  std::deque<std::shared_ptr<Slot>> kept;
  for (auto it = queue_.begin(); it != found; ++it) {
    if (later(*it)) kept.push_back(*it);
    else drop(*it);
  }
  if (found == queue_.end()) {
    queue_.clear();
    auto slot = std::make_shared<Slot>();
    slot->id = folder_id;
    slot->walked = walked;
    queue_.push_back(slot);
    changed_.notify_all();
  } else {
    queue_.erase(queue_.begin(), found);
  }
  // The folder asked for is the front; what stays of the later walks comes behind it.
  queue_.insert(queue_.begin() + 1, kept.begin(), kept.end());
  std::shared_ptr<Slot> slot = queue_.front();
  // From here a worker may read this folder ahead of the jobs and regardless of the limits on
  // read-ahead.
  slot->awaited = true;
  if (walked) walking_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return slot->state == State::done; });
  queue_.pop_front();
  slot->queued = false;
  // The slot stayed queued until now, so its worker counted it in held_, even if the read failed.
  --held_;
  changed_.notify_all();
  if (slot->error) std::rethrow_exception(slot->error);
  return std::move(slot->members);
}

void FolderPrefetch::expect_walks(const std::vector<std::string>& folder_ids) {
  std::lock_guard lock(mutex_);
  start_workers();
  for (const std::string& id : folder_ids) {
    bool queued = std::any_of(queue_.begin(), queue_.end(),
                              [&](const std::shared_ptr<Slot>& s) { return s->id == id; });
    if (queued) continue;
    auto slot = std::make_shared<Slot>();
    slot->id = id;
    // Numbers grow in the order of announcement, which is how take() tells later walks from
    // earlier ones. An ID already queued uses up no number.
    slot->walk = walks_announced_++;
    queue_.push_back(std::move(slot));
  }
  changed_.notify_all();
}

// Puts the sub-folders right behind their parent: with A and B queued, reading A with members A1
// and A2 gives A, A1, A2, B. They inherit its walk number, so take() keeps or drops them along
// with that walk.
void FolderPrefetch::expect_below(const std::shared_ptr<Slot>& slot) {
  if (!slot->walked) return;
  std::vector<std::shared_ptr<Slot>> folders;
  for (const MetaObject& m : slot->members) {
    if (!m.is_folder()) continue;
    auto child = std::make_shared<Slot>();
    child->id = m.id;
    child->walk = slot->walk;
    folders.push_back(std::move(child));
  }
  if (folders.empty()) return;
  auto at = std::find(queue_.begin(), queue_.end(), slot);
  if (at == queue_.end()) return;
  queue_.insert(at + 1, folders.begin(), folders.end());
}

}  // namespace vorpane::rest
