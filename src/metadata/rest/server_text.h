// metadata/rest/server_text.h: what the server sends, as it may go into a message.
#pragma once

#include <string>
#include <string_view>

namespace vorpane::rest {

//! Server text (an error message, a name, an ID, curl's description of an answer) as a message
//! or a log line may hold it: every registered secret replaced by its placeholder, control
//! characters shown visibly, cut to kShownTextMax characters.
std::string shown(std::string_view server_text);

//! A secret of a live session (its token, its cookie) that no shown text may hold while this
//! lives; a server that echoes it in a message must not get it into the log.
class HiddenSecret {
 public:
  HiddenSecret(std::string secret, const char* placeholder);
  ~HiddenSecret();
  HiddenSecret(const HiddenSecret&) = delete;
  HiddenSecret& operator=(const HiddenSecret&) = delete;

 private:
  std::string secret_;
};

}  // namespace vorpane::rest
