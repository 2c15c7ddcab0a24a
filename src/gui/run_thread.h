// gui/run_thread.h: the generation run on a worker thread, reporting to the window.
#pragma once

#include <QString>
#include <QThread>
#include <optional>
#include <string>

#include "run/generation_run.h"

namespace vorpane {

//! Runs generate() off the window's thread, so the window paints and shows the busy cursor
//! while the run reads and saves. Its signals are emitted on the worker thread and reach the
//! window queued, in the order the run reached them; finished() comes last.
class RunThread : public QThread {
  Q_OBJECT

 public:
  //! `session`, `log` and `clock` must outlive the thread; the window leaves them alone
  //! while it runs.
  RunThread(DataSource& session, RunRequest request, const RunLog& log, const Clock& clock,
            QObject* parent = nullptr);

  //! After finished(): what the run came to.
  const RunOutcome& outcome() const { return outcome_; }
  //! After finished(): set when a log line could not be written (the program ends).
  const std::optional<std::string>& log_error() const { return log_error_; }

 signals:
  void status(const QString& line);
  //! The project is open and the workbook headed: the kinds are listed next.
  void collecting();
  //! Objects listed so far; at most a few times a second, and always before the next status
  //! line, so that "Saving Excel File" follows the final count.
  void listed(qint64 total);
  //! Listed objects whose dependencies are known, of those listed; as often as listed().
  void dependencies(qint64 answered, qint64 listed);

 protected:
  void run() override;

 private:
  DataSource& session_;
  RunRequest request_;
  const RunLog& log_;
  const Clock& clock_;
  RunOutcome outcome_;
  std::optional<std::string> log_error_;
};

}  // namespace vorpane
