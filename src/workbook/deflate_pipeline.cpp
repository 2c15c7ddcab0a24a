#include "workbook/deflate_pipeline.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <system_error>

namespace vorpane {
namespace {

constexpr std::size_t kWindow = 32768;
constexpr int kLevel = 6;

}  // namespace

struct DeflatePipeline::Chunk {
  std::uint64_t number = 0;
  std::string in;
  std::string dictionary;
  bool last = false;
  std::string out;
  std::uint32_t crc = 0;
  std::string error;  // empty unless the chunk failed
  bool done = false;  // under mutex_
};

// A deflate state kept for the life of a thread: set-up costs more than a chunk's reset.
struct DeflatePipeline::Worker {
  z_stream zs{};
  bool ready = false;
  Worker() { ready = deflateInit2(&zs, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Worker() {
    if (ready) deflateEnd(&zs);
  }

  void run(Chunk& c, const ChunkHook& before) {
    try {
      if (before) before(c.number);
      if (!ready || deflateReset(&zs) != Z_OK) throw std::runtime_error("cannot start zlib's deflate");
      if (!c.dictionary.empty() &&
          deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(c.dictionary.data()),
                               static_cast<uInt>(c.dictionary.size())) != Z_OK)
        throw std::runtime_error("cannot prime zlib's deflate");
      // Sheet XML deflates to about a fifth: start there and grow, rather than hold the bound.
      c.out.resize(c.in.size() / 3 + 4096);
      zs.next_in = reinterpret_cast<Bytef*>(c.in.data());
      zs.avail_in = static_cast<uInt>(c.in.size());
      const int flush = c.last ? Z_FINISH : Z_SYNC_FLUSH;
      std::size_t produced = 0;
      for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(c.out.data() + produced);
        zs.avail_out = static_cast<uInt>(c.out.size() - produced);
        int rc = deflate(&zs, flush);
        produced = c.out.size() - zs.avail_out;
        if (rc == Z_STREAM_ERROR) throw std::runtime_error("zlib's deflate failed");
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

DeflatePipeline::DeflatePipeline(Options options)
    : threads_(std::max(1, options.threads)), before_chunk_(std::move(options.before_chunk)) {
  if (threads_ == 1) {
    inline_worker_ = std::make_unique<Worker>();
    return;
  }
  pool_.reserve(static_cast<std::size_t>(threads_));  // only a thread's start can fail below
  for (int i = 0; i < threads_; ++i) {
    try {
      pool_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: the output is the same with fewer
    }
  }
  if (pool_.empty()) inline_worker_ = std::make_unique<Worker>();
  threads_ = std::max<int>(1, static_cast<int>(pool_.size()));
}

DeflatePipeline::~DeflatePipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& t : pool_) t.join();
}

void DeflatePipeline::work() {
  Worker worker;
  for (;;) {
    std::shared_ptr<Chunk> chunk;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      chunk = std::move(queue_.front());
      queue_.pop_front();
    }
    worker.run(*chunk, before_chunk_);
    {
      std::lock_guard lock(mutex_);
      chunk->done = true;
    }
    chunk_done_.notify_all();
  }
}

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
  in_flight_.push_back(chunk);
  if (inline_worker_) {
    inline_worker_->run(*chunk, before_chunk_);
    chunk->done = true;
  } else {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(chunk);
    }
    work_ready_.notify_one();
  }
  dictionary_.assign(in.data() + in.size() - keep, keep);
}

void DeflatePipeline::write_front() {
  std::shared_ptr<Chunk> chunk = in_flight_.front();
  if (!inline_worker_) {
    std::unique_lock lock(mutex_);
    chunk_done_.wait(lock, [&] { return chunk->done; });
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
  while (in_flight_.size() > static_cast<std::size_t>(threads_ + 2)) write_front();
}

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

void DeflatePipeline::abandon() noexcept {
  // Workers may still hold chunks: wait for them, they are short.
  while (!in_flight_.empty()) {
    std::shared_ptr<Chunk> chunk = in_flight_.front();
    if (!inline_worker_) {
      std::unique_lock lock(mutex_);
      chunk_done_.wait(lock, [&] { return chunk->done; });
    }
    in_flight_.pop_front();
  }
}

}  // namespace vorpane
