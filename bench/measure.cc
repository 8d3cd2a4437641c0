// Runs a command several times, on a pseudo-terminal or with no terminal at all, and prints
// the medians of what a waiting command costs: wall time, CPU time, peak memory, and how
// far apart its updates come.
//
//   tarrowen-measure [--no-terminal] [--runs R] --ticks N -- COMMAND [ARG...]
//
// prints one line: wall_ms cpu_us_per_tick max_rss_kb over_us_per_tick_total
// over_us_per_tick_updates. CPU a tick is the scheduler's own count of the time the process
// ran between 1.5 s and N - 0.5 s, so start-up and exit are left out; "-" where the command
// ended before that (or N < 3), and where it shows fewer than two updates.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pty-harness.h"

namespace {

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Nanoseconds that `pid` has spent on a CPU so far, or -1 when it is gone.
double ran_ns(pid_t pid) {
  const std::string stat = terminal::read_file("/proc/" + std::to_string(pid) + "/schedstat");
  return stat.empty() ? -1 : std::strtod(stat.c_str(), nullptr);
}

void print(const std::vector<double> &values, const char *format, const char *end) {
  if (values.empty()) {
    std::printf("-%s", end);
  } else {
    std::printf(format, median(values));
    std::printf("%s", end);
  }
}

int usage() {
  (void)std::fprintf(
      stderr, "usage: tarrowen-measure [--no-terminal] [--runs R] --ticks N -- COMMAND...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  bool has_terminal = true;
  int runs = 3;
  int ticks = -1;
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    if (std::strcmp(argv[at], "--no-terminal") == 0) {
      has_terminal = false;
    } else if (std::strcmp(argv[at], "--runs") == 0 && at + 1 < argc) {
      runs = std::atoi(argv[++at]);
    } else if (std::strcmp(argv[at], "--ticks") == 0 && at + 1 < argc) {
      ticks = std::atoi(argv[++at]);
    } else {
      return usage();
    }
  }
  if (ticks <= 0 || runs <= 0 || at + 1 >= argc) return usage();
  const std::vector<std::string> command(argv + at + 1, argv + argc);

  terminal::Options options;
  options.has_terminal = has_terminal;
  if (!has_terminal) {
    options.output = terminal::Output::kPipe;
    options.input = terminal::Input::kNull;
  }
  std::vector<double> wall, cpu, rss, over_total, over_updates;
  for (int run = 0; run < runs; ++run) {
    terminal::Session session(command, options);
    if (ticks >= 3) {
      session.wait_until(1500);
      const double from = ran_ns(session.pid());
      session.wait_until(ticks * 1000L - 500);
      const double to = ran_ns(session.pid());
      if (from >= 0 && to >= 0) cpu.push_back((to - from) / 1000 / (ticks - 2));
    }
    if (session.finish(ticks * 2000L + 10000) == -1) {
      (void)std::fprintf(stderr, "tarrowen-measure: %s did not end in time\n",
                         command[0].c_str());
      return 1;
    }
    const double wall_us = static_cast<double>(session.ended_at_us());
    wall.push_back(wall_us / 1000);
    rss.push_back(static_cast<double>(session.usage().ru_maxrss));
    over_total.push_back((wall_us - ticks * 1e6) / ticks);
    // Between updates: the first comes after start-up, so only the later gaps count.
    const auto &chunks = session.chunks();
    for (size_t i = 1; i < chunks.size(); ++i) {
      over_updates.push_back(static_cast<double>(chunks[i].at_us - chunks[i - 1].at_us) - 1e6);
    }
  }
  print(wall, "%.1f", " ");
  print(cpu, "%.1f", " ");
  print(rss, "%.0f", " ");
  print(over_total, "%.1f", " ");
  print(over_updates, "%.1f", "\n");
  return 0;
}
