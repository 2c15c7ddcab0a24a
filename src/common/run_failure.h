// common/run_failure.h: a failure that ends the run.
#pragma once

#include <exception>
#include <string>

namespace vorpane {

//! Carries the run log's message (the text after the date and time: a fixed message, for some
//! failures followed by the description) and the description itself for people.
class RunFailure : public std::exception {
 public:
  RunFailure(std::string log_message, std::string detail)
      : log_message_(std::move(log_message)), detail_(std::move(detail)) {}
  const char* what() const noexcept override { return log_message_.c_str(); }
  const std::string& log_message() const { return log_message_; }
  const std::string& detail() const { return detail_; }

 private:
  std::string log_message_;
  std::string detail_;
};

}  // namespace vorpane
