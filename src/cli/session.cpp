#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <mutex>
#include <ostream>

#include "cli/commands.h"
#include "common/utf8.h"
#include "common/visible_text.h"
#include "run/source_options.h"

namespace vorpane::cli {

namespace {

// Longer than any password; a line past it is not one (a wrong file, a device).
constexpr std::size_t kLongestPassword = 4096;

// `file` as one word of a shell command the user may paste.
std::string shell_word(const std::filesystem::path& file) {
  std::string name = visible_text(file.string(), 300);
  // A leading "-" would be taken for an option.
  if (!name.empty() && name[0] == '-') name = "./" + name;
  bool plain = !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                       "0123456789_./+-:@%,=") == std::string::npos;
  if (plain) return name;
  std::string quoted = "'";
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

// The first line of `file`, without its line end. `private_only`: refused unless only its
// owner may read or write it, as ssh refuses keys. Nothing of the content ever enters a
// message. `missing_ok`: a file that does not exist gives nothing.
std::optional<std::string> password_line(const std::filesystem::path& file, const char* what,
                                         bool private_only, bool missing_ok) {
  const std::string name = in_quotes(visible_text(file.string(), 300));
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int error = errno;
    if (missing_ok && error == ENOENT) return std::nullopt;
    throw UsageError(std::string("cannot read the ") + what + " " + name + ": " +
                     std::strerror(error));
  }
  FileCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw UsageError(std::string("cannot read the ") + what + " " + name + ": " +
                     std::strerror(errno));
  if (private_only && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw UsageError(std::string("the ") + what + " " + name +
                     " is open to its group or others (permissions " + mode +
                     "); make it private: chmod 600 " + shell_word(file));
  }
  std::string line;
  struct Wipe {
    char* bytes;
    std::size_t size;
    ~Wipe() { sodium_memzero(bytes, size); }
  };
  char buffer[512];
  Wipe wipe_buffer{buffer, sizeof buffer};
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      sodium_memzero(line.data(), line.size());
      throw UsageError(std::string("cannot read the ") + what + " " + name + ": " +
                       std::strerror(error));
    }
    if (n == 0) break;
    const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
    std::size_t take = end ? static_cast<std::size_t>(end - buffer) : static_cast<std::size_t>(n);
    if (line.size() + take > kLongestPassword) {
      sodium_memzero(line.data(), line.size());
      throw UsageError(std::string("the first line of the ") + what + " " + name +
                       " is longer than any password (" + std::to_string(kLongestPassword) +
                       " bytes)");
    }
    // Grown ahead: a reallocation would leave a copy of the first bytes behind.
    if (line.capacity() < kLongestPassword + 1) line.reserve(kLongestPassword + 1);
    line.append(buffer, take);
    if (end) break;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string read_password(const LoginOptions& login, Context& ctx) {
  if (login.password_stdin) {
    std::string line;
    // No line at all is not the empty password: that is an empty line.
    if (!std::getline(ctx.in, line)) throw UsageError("no password on standard input");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  if (!login.password_file.empty())
    return *password_line(login.password_file, "password file", true, false);
  // A systemd unit's credential: the service manager made the file for this service alone.
  if (auto dir = ctx.env("CREDENTIALS_DIRECTORY"); dir && !dir->empty())
    if (auto line = password_line(std::filesystem::path(*dir) / "vorpane-password",
                                  "credential", false, true))
      return *line;
  if (auto env = ctx.env("VORPANE_PASSWORD")) return *env;
  if (ctx.stdin_is_terminal && ctx.read_secret) return ctx.read_secret();
  return "";
}

Session open_session(const LoginOptions& login, Context& ctx, const RunLog& log) {
  Session s;
  SourceOptions options;
  try {
    options = source_options(ctx.env, ctx.app_dir, login.ca_file, login.connections);
    options.threads = login.threads;
    options.proxy = login.proxy;
  } catch (const SettingError& e) {
    throw UsageError(e.what());
  }
  // The backend's threads tell of waits while the run writes its status lines.
  options.notice = [&err = ctx.err, m = std::make_shared<std::mutex>()](const std::string& text) {
    std::lock_guard lock(*m);
    err << visible_text(text, kShownTextMax) << "\n" << std::flush;
  };
  if (!is_valid_utf8(login.user)) throw UsageError("--user is not UTF-8 text");
  s.source = make_data_source(login.server, options);
  std::string password = read_password(login, ctx);
  // The password is used once, here; no copy of it outlives the login.
  struct Wipe {
    std::string& text;
    ~Wipe() { sodium_memzero(text.data(), text.size()); }
  } wipe{password};
  if (!is_valid_utf8(password)) throw UsageError("the password is not UTF-8 text");
  s.result = vorpane::login(*s.source, login.user, password, log, login.login_mode);
  switch (s.result.status) {
    case LoginResult::Status::ok:
      break;
    case LoginResult::Status::incorrect_login:
    case LoginResult::Status::incorrect_server:
      ctx.err << visible_text(s.result.message) << "\n";
      s.ends_with = kExitLoginRefused;
      break;
    case LoginResult::Status::failure:
      log.write(s.result.log_message);
      ctx.err << visible_text(s.result.log_message) << "\n";
      s.ends_with = kExitRunFailed;
      break;
  }
  return s;
}

}  // namespace vorpane::cli
