// run/run_log.h: the run log, <app dir>/Log/VorpaneLog.log.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/date_time.h"

namespace vorpane {

//! Writing a line failed for another reason than a missing file: the program ends.
class RunLogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

//! Appends one line per call to an existing log file and never creates it: a missing file or
//! folder means the line is dropped. Each line is the date and time as text, then the message
//! with its control characters shown visibly (visible_text),
//! then CR LF; the file is opened and closed for every line.
class RunLog {
 public:
  RunLog(std::filesystem::path file, const Clock& clock) : file_(std::move(file)), clock_(clock) {}
  //! The log of the tool installed in `app_dir`.
  static std::filesystem::path default_file(const std::filesystem::path& app_dir) {
    return app_dir / "Log" / "VorpaneLog.log";
  }

  //! Appends date/time text + message; throws RunLogError when the file exists but cannot be
  //! written.
  void write(const std::string& message) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  RunLogError not_a_file() const;

  std::filesystem::path file_;
  const Clock& clock_;
};

}  // namespace vorpane
