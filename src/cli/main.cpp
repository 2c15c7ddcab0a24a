#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/cli.h"
#include "cli/output.h"
#include "run/source_options.h"
#include "metadata/metadata.h"

namespace {

std::string read_secret_from_terminal() {
  std::cerr << "Password: " << std::flush;
  termios old{};
  bool restore = tcgetattr(STDIN_FILENO, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  std::cerr << "\n";
  return line;
}

// A standard descriptor that was closed would be taken by the next file opened (the workbook):
// /dev/null holds its place. True when it was closed.
bool hold_place_of(int fd) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (null >= 0 && null != fd) {
    dup2(null, fd);
    ::close(null);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) try {
  // No core file: it would hold the password and the session's token.
  prctl(PR_SET_DUMPABLE, 0);
  std::setlocale(LC_ALL, "");
  // A closed standard output must not kill a run half way through its workbook.
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit fails the write (EFBIG), which the save reports, instead of killing us.
  signal(SIGXFSZ, SIG_IGN);
  hold_place_of(STDIN_FILENO);
  bool no_stdout = hold_place_of(STDOUT_FILENO);
  hold_place_of(STDERR_FILENO);
  // Standard output's write errors are kept for the end of the command, which reports them.
  vorpane::cli::DescriptorOutput stdout_buffer(STDOUT_FILENO);
  if (no_stdout) stdout_buffer.fail(EBADF);
  std::ostream out(&stdout_buffer);
  vorpane::Clock clock;
  vorpane::cli::Context ctx{
      out,
      std::cerr,
      std::cin,
      vorpane::process_environment(),
      isatty(STDIN_FILENO) == 1,
      isatty(STDERR_FILENO) == 1,
      vorpane::application_directory(),
      clock,
      read_secret_from_terminal,
      [&stdout_buffer] { return stdout_buffer.close(); },
  };
  std::vector<std::string> args(argv + 1, argv + argc);
  return vorpane::cli::run(args, ctx);
} catch (...) {
  // cli::run reports every std::exception; this is for anything else, never an abort.
  std::cerr << "vorpane-cli: unexpected failure\n";
  return vorpane::cli::kExitRunFailed;
}
