// The deflate pipeline when a chunk fails: the failure comes back in order, and nothing of a
// later chunk reaches the output.
#include "workbook/deflate_pipeline.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace vorpane {
namespace {

// The raw deflate data inflated as far as it goes (a stream cut after a sync flush is whole
// up to there).
std::string inflated(const std::string& deflated) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
  std::string out;
  char buf[16384];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  zs.avail_in = static_cast<uInt>(deflated.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) << rc;
  inflateEnd(&zs);
  return out;
}

std::string chunk_data(int i) {
  std::string s;
  while (s.size() < 3000) s += "<row r=\"" + std::to_string(i) + "\"><c><v>" + std::to_string(s.size()) + "</v></c></row>";
  return s;
}

class FailedChunk : public ::testing::TestWithParam<int> {};

TEST_P(FailedChunk, StopsTheEntryThereUntilTheNextBegins) {
  constexpr std::uint64_t kFailing = 7;
  DeflatePipeline pipeline(DeflatePipeline::Options{GetParam(), [](std::uint64_t chunk) {
                                                      if (chunk == kFailing)
                                                        throw std::runtime_error("zlib's deflate failed");
                                                    }});
  std::string out;
  pipeline.begin([&](const char* d, std::size_t n) { out.append(d, n); });
  std::string before;  // the data of the chunks ahead of the failing one
  int first_thrown = -1;
  for (int i = 0; i < 20; ++i) {
    std::string data = chunk_data(i);
    if (i < static_cast<int>(kFailing)) before += data;
    try {
      pipeline.push(data);
      EXPECT_EQ(first_thrown, -1) << "push " << i << " went on after the failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "zlib's deflate failed");
      if (first_thrown == -1) first_thrown = i;
    }
  }
  // Thrown where the failed chunk's turn to be written came, at the latest by finish().
  EXPECT_GE(first_thrown, static_cast<int>(kFailing)) << "thrown before the chunk was compressed";
  std::string last = "</sheetData>";
  try {
    pipeline.finish(last);
    ADD_FAILURE() << "the entry finished after a failed chunk";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "zlib's deflate failed");
  }
  EXPECT_EQ(inflated(out), before);

  // A new entry starts clean.
  out.clear();
  pipeline.begin([&](const char* d, std::size_t n) { out.append(d, n); });
  std::string whole;
  for (int i = 0; i < 5; ++i) {
    std::string data = chunk_data(100 + i);
    whole += data;
    pipeline.push(data);
  }
  std::string tail = "</worksheet>";
  whole += tail;
  DeflatePipeline::Totals t = pipeline.finish(tail);
  EXPECT_EQ(inflated(out), whole);
  EXPECT_EQ(t.size, whole.size());
  EXPECT_EQ(t.crc, crc32(0, reinterpret_cast<const Bytef*>(whole.data()), static_cast<uInt>(whole.size())));
}

INSTANTIATE_TEST_SUITE_P(Threads, FailedChunk, ::testing::Values(1, 3, 8));

long tasks_of_this_process() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

// How many threads this process can start now, all at once.
int startable_threads() {
  const long before = tasks_of_this_process();
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::vector<std::thread> started;
  try {
    while (started.size() < 64)
      started.emplace_back([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return go; });
      });
  } catch (const std::system_error&) {
  }
  {
    std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  for (auto& t : started) t.join();
  // A joined thread counts against the limit until the system has let it go.
  for (int i = 0; i < 100 && tasks_of_this_process() > before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return static_cast<int>(started.size());
}

// The pipeline's run in a child process under a limit on its user's tasks, `allowed` threads
// more than it has (root is exempt from the limit, so the child gives up root first); the
// child's exit status: 0 right, 1 wrong data, 2 a throw, 77 no such limit here.
int run_with_threads_allowed(int allowed) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
    // The user's tasks: this process's alone, where nothing else runs as that user. A thread
    // first, for what a sanitizer starts beside the first.
    std::thread([] {}).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto limit = static_cast<rlim_t>(tasks_of_this_process() + allowed);
    rlimit l{limit, limit};
    if (setrlimit(RLIMIT_NPROC, &l) != 0 || startable_threads() != allowed) _exit(77);
    try {
      DeflatePipeline pipeline(8);
      std::string out, whole;
      pipeline.begin([&](const char* d, std::size_t n) { out.append(d, n); });
      for (int i = 0; i < 20; ++i) {
        std::string data = chunk_data(i);
        whole += data;
        pipeline.push(data);
      }
      std::string last;
      pipeline.finish(last);
      _exit(inflated(out) == whole ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(DeflatePipeline, StartsTheThreadsTheSystemGivesAndCompressesTheSame) {
  // One after the other: both children run as the same user.
  int limited = 0;
  for (int allowed : {0, 2}) {
    SCOPED_TRACE("threads allowed: " + std::to_string(allowed));
    int status = run_with_threads_allowed(allowed);
    if (status == 77) continue;
    ++limited;
    EXPECT_EQ(status, 0) << (status == 1 ? "the data came out wrong" : status == 2 ? "the pipeline threw" : "the child was killed");
  }
  if (limited == 0) GTEST_SKIP() << "threads cannot be limited here";
}

}  // namespace
}  // namespace vorpane
