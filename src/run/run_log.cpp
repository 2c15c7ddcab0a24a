#include "run/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/visible_text.h"

namespace vorpane {
namespace {

// A log line is for people: a message longer than this is cut.
constexpr std::size_t kLogMessageMax = 4 * kShownTextMax;

}  // namespace

RunLogError RunLog::not_a_file() const {
  return RunLogError("the log " + file_.string() + " is not a regular file");
}

void RunLog::write(const std::string& message) const {
  // O_APPEND without O_CREAT: the file is never created, and each line lands whole at the end.
  // O_NONBLOCK: a FIFO without a reader must not stop the run before it starts.
  int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;
    if (errno == ENXIO) throw not_a_file();
    throw RunLogError("cannot open the log " + file_.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw not_a_file();
  }
  // Names, IDs and server texts inside the message are outside text: one event, one line.
  std::string line = date_time_text(clock_.now()) + visible_text(message, kLogMessageMax) + "\r\n";
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      throw RunLogError("cannot write the log " + file_.string() + ": " + std::strerror(err));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0)
    throw RunLogError("cannot write the log " + file_.string() + ": " + std::strerror(errno));
}

}  // namespace vorpane
