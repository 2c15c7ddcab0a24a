// run/login.h: logging in to the server and reading its project list (MSTRInit).
#pragma once

#include <string>
#include <vector>

#include "run/run_log.h"
#include "metadata/metadata.h"

namespace vorpane {

struct LoginResult {
  enum class Status {
    ok,                //!< logged in; "-LoginSuccessfull-" is in the log
    incorrect_login,   //!< answered with the message kIncorrectLogin; nothing logged
    incorrect_server,  //!< answered with the message kIncorrectServer; nothing logged
    failure,           //!< the program ends: `log_message` is the line to log
  };
  Status status = Status::failure;
  std::vector<std::string> projects;  //!< in the server's order
  std::string message;                //!< the text to show (incorrect_*), or the description
  std::string log_message;            //!< "-LoginFailure-" + description (failure)
};

//! Logs in on `source` and reads the project list. A RunLogError propagates.
LoginResult login(DataSource& source, const std::string& user, const std::string& password,
                  const RunLog& log, LoginMode mode = LoginMode::standard);

}  // namespace vorpane
