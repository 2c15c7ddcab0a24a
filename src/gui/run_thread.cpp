/*
 * Runs generate() on the worker thread and turns its observer callbacks into signals, holding back
 * the frequent ones. The result stays in outcome_ or log_error_, to be read once the thread has
 * finished.
 */
#include "gui/run_thread.h"

#include <chrono>

namespace vorpane {
namespace {

// Called for every listed object: a signal each time would flood the window's queue.
class ThreadObserver final : public RunObserver {
 public:
  explicit ThreadObserver(RunThread& thread) : thread_(thread) {}

  void status(const std::string& line) override {
    flush();
    emit thread_.status(QString::fromStdString(line));
  }
  void collecting() override { emit thread_.collecting(); }
  void listed(std::int64_t total) override {
    total_ = total;
    auto now = std::chrono::steady_clock::now();
    if (now - last_sent_ < std::chrono::milliseconds(100)) return;
    last_sent_ = now;
    flush();
  }
  void dependencies(std::int64_t answered, std::int64_t listed) override {
    auto now = std::chrono::steady_clock::now();
    // Equal counts are sent even within the 100 ms, so the last report is not lost. last_sent_ is
    // shared with listed(), so either signal holds back the other.
    if (answered != listed && now - last_sent_ < std::chrono::milliseconds(100)) return;
    last_sent_ = now;
    emit thread_.dependencies(answered, listed);
  }

 private:
  void flush() {
    // A total already sent is not repeated, nor is an initial 0 sent.
    if (total_ == sent_) return;
    sent_ = total_;
    emit thread_.listed(total_);
  }

  RunThread& thread_;
  std::int64_t total_ = 0, sent_ = 0;
  std::chrono::steady_clock::time_point last_sent_{};
};

}  // namespace

RunThread::RunThread(DataSource& session, RunRequest request, const RunLog& log, const Clock& clock,
                     QObject* parent)
    : QThread(parent), session_(session), request_(std::move(request)), log_(log), clock_(clock) {}

void RunThread::run() {
  ThreadObserver observer(*this);
  try {
    outcome_ = generate(session_, request_, log_, observer, clock_);
  } catch (const RunLogError& e) {
    // Caught first, so a log failure does not become a log_message.
    log_error_ = e.what();
  } catch (const std::exception& e) {
    // An exception leaving run() would terminate the program.
    outcome_ = RunOutcome{};
    outcome_.log_message = std::string("-Error in Cmd - Enter-") + e.what();
  }
}

}  // namespace vorpane
