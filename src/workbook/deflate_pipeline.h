// workbook/deflate_pipeline.h: one zip entry's data deflated in chunks, on worker threads.
//
// Each chunk is a raw deflate stream of its own, primed with the last 32 KiB of the chunk before
// it and ended by a sync flush (the last by a finish), so that the chunks joined in order are
// one deflate stream; their CRC-32s are joined with crc32_combine. The output is the same
// whatever the number of threads. Chunks in flight are bounded, so memory does not grow with
// the entry.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorpane {

//! Called on the thread that deflates a chunk, just before it does; `chunk` numbers the chunks
//! from 0 over the pipeline's life. A throw (a std::exception) is that chunk's failure, as a
//! failing deflate's would be. For tests: a chunk that fails, a worker that is slow.
using ChunkHook = std::function<void(std::uint64_t chunk)>;

class DeflatePipeline {
 public:
  //! Receives compressed bytes, in order; may throw (the pipeline passes the throw on).
  using Output = std::function<void(const char*, std::size_t)>;

  //! Worker threads that several pipelines share, each pipeline fed from a thread of its own.
  struct Pool;
  //! `threads` workers (as many as the system will start); 1 or none: no workers, each
  //! pipeline compresses on its caller's thread.
  static std::shared_ptr<Pool> make_pool(int threads);

  struct Options {
    //! 1: every chunk is compressed on the caller's thread; more: on that many workers (as
    //! many as the system will start; none: on the caller's thread).
    int threads = 1;
    ChunkHook before_chunk = {};
    //! The workers to use instead of a pool of `threads` of the pipeline's own.
    std::shared_ptr<Pool> pool = {};
    //! zlib's level, 1 (fastest) to 9.
    int level = 6;
    //! Chunks in flight at most; 0: two more than the workers.
    int in_flight = 0;
  };
  explicit DeflatePipeline(int threads) : DeflatePipeline(Options{threads, {}}) {}
  explicit DeflatePipeline(Options options);
  ~DeflatePipeline();
  DeflatePipeline(const DeflatePipeline&) = delete;
  DeflatePipeline& operator=(const DeflatePipeline&) = delete;

  //! Starts an entry; its first chunk gets no dictionary (what `out` was given before stays
  //! out of reach of the chunks' back-references).
  void begin(Output out);
  //! Adds a chunk of the entry's data (moved in; a recycled buffer may come back in `data`).
  //! A chunk's failure (or the output's throw) is thrown here or by finish(), and again, as a
  //! std::runtime_error with its description, by every later push() or finish() until
  //! begin(): nothing after a failed chunk reaches the output.
  void push(std::string& data);
  //! Compresses `data` as the entry's last chunk, writes everything out and returns the
  //! entry's CRC-32 and length of the data pushed since begin().
  struct Totals {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
  };
  Totals finish(std::string& data);
  //! Drops the chunks in flight (after a failure); the pipeline can begin again.
  void abandon() noexcept;

 private:
  struct Chunk;
  struct Worker;
  void submit(std::shared_ptr<Chunk> chunk);
  void write_front();

  int threads_;
  ChunkHook before_chunk_;
  int level_;
  std::size_t in_flight_most_;
  std::uint64_t chunks_ = 0;  // chunks submitted
  std::string failure_;       // the failed chunk's description, until begin()
  Output out_;
  std::string dictionary_;  // the previous chunk's last 32 KiB
  Totals totals_;
  std::deque<std::shared_ptr<Chunk>> in_flight_;
  std::unique_ptr<Worker> inline_worker_;
  std::vector<std::string> spare_;  // buffers to reuse
  std::shared_ptr<Pool> pool_;      // none: the inline worker
};

}  // namespace vorpane
