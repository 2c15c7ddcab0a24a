// bench/measure.h: what the benchmarks share: a measured child process and the --sizes list.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct Measure {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the child and its threads
  double peak_mb = 0;
  int status = 0;
};

// Runs `child` in a forked process: wall time, CPU time and the child's own peak resident set.
template <class F>
Measure in_child(F&& child) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(child());
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto cpu = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  m.cpu_seconds = cpu(usage.ru_utime) + cpu(usage.ru_stime);
  m.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return m;
}

// Exec's vorpane-cli `cli` with `args` in a child (from in_child): standard output to
// /dev/null, the demo's empty password.
inline int exec_cli(const std::filesystem::path& cli, std::vector<std::string> args) {
  int devnull = ::open("/dev/null", O_WRONLY);
  dup2(devnull, STDOUT_FILENO);
  setenv("VORPANE_PASSWORD", "", 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cli.c_str()));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(cli.c_str(), argv.data());
  return 127;
}

// "100000,1000000" → {100000, 1000000}.
inline std::vector<long long> parse_sizes(const std::string& s) {
  std::vector<long long> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t comma = s.find(',', start);
    out.push_back(std::stoll(s.substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// "xlsx,csv" → {"xlsx", "csv"}.
inline std::vector<std::string> parse_words(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace bench
