// common/visible_text.h: the form of a text that may go into a log line or a message.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace vorpane {

//! Most characters of outside text (a server's message, a name) shown in one line.
inline constexpr std::size_t kShownTextMax = 1000;

//! `text` with every control character shown visibly, so that one event is always one line
//! and no terminal sequence reaches a terminal: CR, LF and TAB as \r, \n, \t, the other C0
//! and C1 controls, DEL and bytes that are not UTF-8 as \xNN. Text longer than `max_chars`
//! characters is cut there and ends in "…". Backslashes stay as they are: object paths use them.
std::string visible_text(std::string_view text,
                         std::size_t max_chars = std::numeric_limits<std::size_t>::max());

//! Outside text named in a message: in double quotes, shown visibly (text already shown
//! visibly stays as it is).
std::string in_quotes(std::string_view text);

}  // namespace vorpane
