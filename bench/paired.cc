// Times two commands' start-up in pairs, run by run in turn (A B, then B A, and so on),
// and prints the median of the pairs' ratios A/B. Runs of one command side by side with
// another's cancel out what drifts on the machine over a minute (its clock, its caches,
// what else runs), which medians taken one command after the other do not.
//
//   tarrowen-paired PAIRS "COMMAND A" "COMMAND B"
//
// Each command is split at blanks and run with its input from and its output to /dev/null;
// a run's time is from before the spawn to after the wait.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::vector<std::string> words(const char *line) {
  std::vector<std::string> out;
  std::string word;
  for (const char *c = line;; ++c) {
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) out.push_back(word);
      word.clear();
      if (*c == '\0') return out;
    } else {
      word += *c;
    }
  }
}

double now_us() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// One run's wall time in microseconds, or -1 when it could not be started.
double run_once(const std::vector<std::string> &command) {
  std::vector<char *> argv;
  argv.reserve(command.size() + 1);
  for (const std::string &word : command) argv.push_back(const_cast<char *>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const double began = now_us();
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return now_us() - began;
}

}  // namespace

int main(int argc, char **argv) {
  const int pairs = argc == 4 ? std::atoi(argv[1]) : 0;
  if (pairs <= 0) {
    (void)std::fprintf(stderr, "usage: tarrowen-paired PAIRS \"COMMAND A\" \"COMMAND B\"\n");
    return 2;
  }
  const std::vector<std::string> a = words(argv[2]);
  const std::vector<std::string> b = words(argv[3]);
  std::vector<double> ratios;
  for (int pair = -pairs / 10; pair < pairs; ++pair) {  // a tenth more first, uncounted
    double a_us = 0;
    double b_us = 0;
    if (pair % 2 == 0) {
      a_us = run_once(a);
      b_us = run_once(b);
    } else {
      b_us = run_once(b);
      a_us = run_once(a);
    }
    if (a_us < 0 || b_us < 0) {
      (void)std::fprintf(stderr, "tarrowen-paired: cannot start %s\n",
                         (a_us < 0 ? a : b).front().c_str());
      return 1;
    }
    if (pair >= 0) ratios.push_back(a_us / b_us);
  }
  std::sort(ratios.begin(), ratios.end());
  const std::size_t middle = ratios.size() / 2;
  std::printf("%.2f\n", ratios.size() % 2 != 0 ? ratios[middle]
                                               : (ratios[middle - 1] + ratios[middle]) / 2);
  return 0;
}
