// k6300-benchtime: wall-clock timing of a command, without a shell in between
// (its options: the table in main, which --help prints).
//
// --args-from appends the lines of LIST as further arguments (so tens of
// thousands of names need no shell glob or command string). --each runs CMD
// once per listed name instead, the way a shell loop would, all of it counted
// as one run. --stdout sends the command's output to FILE, truncated at the
// start of every run (inside the timing, as a shell's > would be); --prefix
// writes N zero octets there first, so the command's output starts at offset
// N (to copy data to the same place an image puts it). --remove
// deletes FILE before every run, outside the timing, so each run writes a new
// file instead of replacing one. Prints "median=S min=S max=S runs=R" in seconds; exits
// non-zero if any run of the command failed.

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "options.h"

namespace {

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs argv with stdout on out_fd (-1: inherit); true when it exited with 0.
bool run(const std::vector<std::string> &args, int out_fd, const std::string &cwd) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (out_fd >= 0) dup2(out_fd, 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 3, warmup = 1;
  long prefix = 0;
  bool each = false;
  std::string list, out, cwd, remove;
  std::vector<std::string> cmd;
  const bench::Command command = {
      "k6300-benchtime",
      "[--runs R] [--warmup W] [--args-from LIST] [--each] [--stdout FILE [--prefix N]] [--remove FILE]\n"
      "         [--cwd DIR] -- CMD ARGS...",
      "Times CMD, without a shell in between, and prints \"median=S min=S max=S runs=R\" in seconds;\n"
      "exits non-zero if any run of the command failed.",
      {{"--runs", "R", "measured runs, 1..100 (default 3)"},
       {"--warmup", "W", "runs before measuring, 0..10 (default 1)"},
       {"--args-from", "LIST", "the lines of LIST are further arguments of CMD"},
       {"--each", nullptr, "with --args-from: CMD once per line, all of it one run"},
       {"--stdout", "FILE", "CMD's standard output goes to FILE, truncated at every run"},
       {"--prefix", "N", "with --stdout: N zero octets are written to FILE first, 0..65536"},
       {"--remove", "FILE", "FILE is removed before every run, outside the timing"},
       {"--cwd", "DIR", "CMD runs in DIR"}},
      true,
  };
  bench::parse(
      command, argc, argv,
      [&](const std::string &a, const char *v) {
        if (a == "--each") each = true;
        else if (a == "--runs") runs = std::atoi(v);
        else if (a == "--warmup") warmup = std::atoi(v);
        else if (a == "--args-from") list = v;
        else if (a == "--stdout") out = v;
        else if (a == "--cwd") cwd = v;
        else if (a == "--remove") remove = v;
        else if (a == "--prefix") prefix = std::atol(v);
      },
      &cmd);
  if (cmd.empty() || runs < 1 || runs > 100 || warmup < 0 || warmup > 10 || prefix < 0 || prefix > 65536 ||
      (prefix > 0 && out.empty())) {
    std::fprintf(stderr, "k6300-benchtime: bad arguments or no command after -- (see --help)\n");
    return 2;
  }
  std::vector<std::string> names;
  if (!list.empty()) {
    std::ifstream in(list);
    if (!in) {
      std::fprintf(stderr, "k6300-benchtime: cannot read %s\n", list.c_str());
      return 2;
    }
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) names.push_back(line);
  }
  if (each && names.empty()) {
    std::fprintf(stderr, "k6300-benchtime: --each needs --args-from\n");
    return 2;
  }

  std::vector<double> times;
  bool ok = true;
  for (int r = 0; r < warmup + runs && ok; ++r) {
    if (!remove.empty()) unlink(remove.c_str());
    double t0 = now_s();
    int fd = -1;
    if (!out.empty()) {
      fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) {
        std::perror("k6300-benchtime: --stdout");
        return 2;
      }
      std::vector<char> zeros(static_cast<size_t>(prefix), 0);
      if (prefix > 0 && write(fd, zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size())) {
        std::perror("k6300-benchtime: --prefix");
        return 2;
      }
    }
    if (each) {
      std::vector<std::string> one = cmd;
      one.push_back("");
      for (const auto &n : names) {
        one.back() = n;
        if (!run(one, fd, cwd)) {
          ok = false;
          break;
        }
      }
    } else {
      std::vector<std::string> all = cmd;
      all.insert(all.end(), names.begin(), names.end());
      ok = run(all, fd, cwd);
    }
    if (fd >= 0) close(fd);
    double t = now_s() - t0;
    if (r >= warmup) times.push_back(t);
  }
  if (!ok) {
    std::fprintf(stderr, "k6300-benchtime: %s failed\n", cmd[0].c_str());
    return 1;
  }
  std::sort(times.begin(), times.end());
  std::printf("median=%.6f min=%.6f max=%.6f runs=%d\n", times[times.size() / 2], times.front(), times.back(), runs);
  return 0;
}
