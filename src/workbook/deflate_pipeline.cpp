/*
 * Compresses a series of buffers, on worker threads or the caller's, and hands the results to a
 * callback in the order the buffers came. push() and finish() turn each buffer into a chunk that
 * carries its own dictionary, so chunks can be compressed independently; in_flight_ keeps the
 * order of submission, and write_front() waits for its oldest chunk before passing it on. With
 * workers, the pool's mutex guards the work queue, the stop flag and each chunk's done mark.
 * begin() comes before each entry, since it sets the output and clears the failure, the dictionary
 * and the totals.
 */
#include "workbook/deflate_pipeline.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <new>
#include <stdexcept>
#include <system_error>

namespace vorpane {
namespace {

constexpr std::size_t kWindow = 32768;

}  // namespace

struct DeflatePipeline::Chunk {
  std::uint64_t number = 0;
  std::string in;
  std::string dictionary;
  bool last = false;
  std::string out;
  std::uint32_t crc = 0;
  std::string error;  // empty unless the chunk failed
  int level = 6;
  const ChunkHook* before = nullptr;  // the pipeline's, which outlives its chunks in flight
  bool done = false;  // under the pool's mutex
};

// A deflate state kept for the life of a thread: set-up costs more than a chunk's reset.
struct DeflatePipeline::Worker {
  z_stream zs{};
  bool ready = false;
  int level = 6;
  Worker() { ready = deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Worker() {
    if (ready) deflateEnd(&zs);
  }

  void run(Chunk& c) {
    try {
      if (c.before && *c.before) (*c.before)(c.number);
      if (!ready || deflateReset(&zs) != Z_OK) throw std::runtime_error("cannot start zlib's deflate");
      // Before any input, a new level takes effect at once.
      if (c.level != level) {
        if (deflateParams(&zs, c.level, Z_DEFAULT_STRATEGY) != Z_OK)
          throw std::runtime_error("cannot set zlib's level");
        // Remembered only on success, so a refused change is tried again for the next chunk.
        level = c.level;
      }
      // The dictionary goes in after the reset, which would drop it, and before the first input,
      // so that the chunk's earliest bytes can refer back to it.
      if (!c.dictionary.empty() &&
          deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(c.dictionary.data()),
                               static_cast<uInt>(c.dictionary.size())) != Z_OK)
        throw std::runtime_error("cannot prime zlib's deflate");
      // Sheet XML deflates to about a fifth: start there and grow, rather than hold the bound.
      c.out.resize(c.in.size() / 3 + 4096);
      zs.next_in = reinterpret_cast<Bytef*>(c.in.data());
      zs.avail_in = static_cast<uInt>(c.in.size());
      // A sync flush ends on a byte boundary without closing the stream, so the next chunk's bytes
      // can follow directly; Z_FINISH marks the final block.
      const int flush = c.last ? Z_FINISH : Z_SYNC_FLUSH;
      std::size_t produced = 0;
      for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(c.out.data() + produced);
        zs.avail_out = static_cast<uInt>(c.out.size() - produced);
        int rc = deflate(&zs, flush);
        produced = c.out.size() - zs.avail_out;
        if (rc == Z_STREAM_ERROR) throw std::runtime_error("zlib's deflate failed");
        // A finish is over only at Z_STREAM_END; a sync flush is over when all input is taken and
        // room is left, since a full buffer may mean more output is waiting. A chunk of 300000
        // bytes starts with 104096 bytes of room and goes to 208192 if that fills up.
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out > 0)) break;
        c.out.resize(c.out.size() * 2);
      }
      c.out.resize(produced);
      c.crc = static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(c.in.data()), static_cast<uInt>(c.in.size())));
    } catch (const std::bad_alloc&) {
      c.error = "out of memory";
    } catch (const std::exception& e) {
      // Never empty: an empty description would pass for success and lose the chunk.
      c.error = *e.what() ? e.what() : "cannot compress the workbook's data";
    }
  }
};

struct DeflatePipeline::Pool {
  explicit Pool(int threads) {
    if (threads <= 1) return;
    workers.reserve(static_cast<std::size_t>(threads));  // only a thread's start can fail below
    for (int i = 0; i < threads; ++i) {
      try {
        workers.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the system gives no more threads: the output is the same with fewer
      }
    }
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    work_ready.notify_all();
    for (auto& t : workers) t.join();
  }

  void work() {
    Worker worker;
    for (;;) {
      std::shared_ptr<Chunk> chunk;
      {
        std::unique_lock lock(mutex);
        work_ready.wait(lock, [&] { return stopping || !queue.empty(); });
        // Stopping wins over queued chunks. A pipeline that uses workers holds a share of the pool
        // and waits out its own chunks before letting go, so none is left by then.
        if (stopping) return;
        chunk = std::move(queue.front());
        queue.pop_front();
      }
      worker.run(*chunk);
      {
        std::lock_guard lock(mutex);
        chunk->done = true;
      }
      // Pipelines that share the pool wait on this one condition for different chunks; notify_one
      // could wake the wrong one.
      chunk_done.notify_all();
    }
  }

  std::mutex mutex;
  std::condition_variable work_ready, chunk_done;
  std::deque<std::shared_ptr<Chunk>> queue;
  bool stopping = false;
  std::vector<std::thread> workers;
};

std::shared_ptr<DeflatePipeline::Pool> DeflatePipeline::make_pool(int threads) {
  return std::make_shared<Pool>(threads);
}

DeflatePipeline::DeflatePipeline(Options options)
    : before_chunk_(std::move(options.before_chunk)),
      level_(std::clamp(options.level, 1, 9)),
      pool_(options.pool ? std::move(options.pool) : make_pool(options.threads)) {
  // Counted after the start, as the system may have given fewer threads than asked. Unless
  // in_flight is set, four workers allow 6 chunks in flight and the inline worker 3.
  threads_ = static_cast<int>(pool_->workers.size());
  if (threads_ == 0) {
    pool_.reset();
    inline_worker_ = std::make_unique<Worker>();
    threads_ = 1;
  }
  in_flight_most_ = static_cast<std::size_t>(options.in_flight > 0 ? options.in_flight : threads_ + 2);
}

DeflatePipeline::~DeflatePipeline() { abandon(); }

void DeflatePipeline::begin(Output out) {
  abandon();
  out_ = std::move(out);
  failure_.clear();
  dictionary_.clear();
  totals_ = {};
}

void DeflatePipeline::submit(std::shared_ptr<Chunk> chunk) {
  const std::string& in = chunk->in;
  std::size_t keep = std::min(in.size(), kWindow);
  totals_.size += in.size();
  chunk->number = chunks_++;
  chunk->level = level_;
  chunk->before = &before_chunk_;
  in_flight_.push_back(chunk);
  if (inline_worker_) {
    inline_worker_->run(*chunk);
    chunk->done = true;
  } else {
    {
      std::lock_guard lock(pool_->mutex);
      pool_->queue.push_back(chunk);
    }
    pool_->work_ready.notify_one();
  }
  // A worker may be compressing the chunk by now, which is no conflict as both sides only read
  // `in`. A chunk of 100000 bytes leaves its bytes from 67232 on; one of 10 bytes leaves a
  // dictionary of 10, not topped up from earlier chunks.
  dictionary_.assign(in.data() + in.size() - keep, keep);
}

void DeflatePipeline::write_front() {
  std::shared_ptr<Chunk> chunk = in_flight_.front();
  if (!inline_worker_) {
    std::unique_lock lock(pool_->mutex);
    pool_->chunk_done.wait(lock, [&] { return chunk->done; });
  }
  in_flight_.pop_front();
  if (!chunk->error.empty()) {
    failure_ = chunk->error;
    throw std::runtime_error(failure_);
  }
  try {
    out_(chunk->out.data(), chunk->out.size());
  } catch (const std::exception& e) {
    failure_ = *e.what() ? e.what() : "cannot write the workbook's data";
    throw;
  }
  // Combining needs the length of the chunk's input, so `in` is cleared only afterwards.
  totals_.crc = static_cast<std::uint32_t>(
      crc32_combine(totals_.crc, chunk->crc, static_cast<z_off_t>(chunk->in.size())));
  chunk->in.clear();
  if (spare_.size() < 4) spare_.push_back(std::move(chunk->in));
}

void DeflatePipeline::push(std::string& data) {
  if (!failure_.empty()) throw std::runtime_error(failure_);
  auto chunk = std::make_shared<Chunk>();
  chunk->in.swap(data);
  chunk->dictionary = dictionary_;
  data.clear();
  if (!spare_.empty()) {
    data.swap(spare_.back());
    spare_.pop_back();
  }
  submit(std::move(chunk));
  // One chunk per worker and two waiting: the workers never run dry while the run fills the
  // next chunk, and memory stays a few chunks per thread.
  while (in_flight_.size() > in_flight_most_) write_front();
}

// Empty `data` still makes a chunk, because only a finish writes the stream's final block.
DeflatePipeline::Totals DeflatePipeline::finish(std::string& data) {
  if (!failure_.empty()) throw std::runtime_error(failure_);
  auto chunk = std::make_shared<Chunk>();
  chunk->in.swap(data);
  chunk->dictionary = dictionary_;
  chunk->last = true;
  data.clear();
  submit(std::move(chunk));
  while (!in_flight_.empty()) write_front();
  return totals_;
}

// Each chunk points at before_chunk_, which goes away once the destructor is done, so the wait
// protects more than buffers. Results and errors are discarded without reaching the output, and
// failure_ stays until begin().
void DeflatePipeline::abandon() noexcept {
  // Workers may still hold chunks: wait for them, they are short.
  while (!in_flight_.empty()) {
    std::shared_ptr<Chunk> chunk = in_flight_.front();
    if (!inline_worker_) {
      std::unique_lock lock(pool_->mutex);
      pool_->chunk_done.wait(lock, [&] { return chunk->done; });
    }
    in_flight_.pop_front();
  }
}

}  // namespace vorpane
