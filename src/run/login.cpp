/*
 * Connects to the source, reads its project names and sorts a MetadataError by its exact text into
 * wrong login, wrong server or other failure.
 */
#include "run/login.h"

namespace vorpane {

LoginResult login(DataSource& source, const std::string& user, const std::string& password,
                  const RunLog& log, LoginMode mode) {
  LoginResult result;
  try {
    source.connect(user, password, mode);
    result.projects = source.project_names();
  } catch (const MetadataError& e) {
    std::string d = e.what();
    result.message = d;
    if (d == kIncorrectLogin) {
      result.status = LoginResult::Status::incorrect_login;
    } else if (d == kIncorrectServer) {
      result.status = LoginResult::Status::incorrect_server;
    } else {
      result.status = LoginResult::Status::failure;
      result.log_message = "-LoginFailure-" + d;
    }
    return result;
  }
  // Written only once the project list is read too; a RunLogError from here goes to the caller.
  log.write("-LoginSuccessfull-");
  result.status = LoginResult::Status::ok;
  return result;
}

}  // namespace vorpane
