// Runs a command and prints its own peak resident set, in KiB: the VmHWM that Linux keeps
// for the process, read as it exits. getrusage() of a forked child counts the parent's
// image from before the exec as well, which for a small program is most of the figure.
//
//   tarrowen-peak [--runs R] -- COMMAND [ARG...]
//
// prints the median over R runs (5 by default). The command runs in a session of its own,
// with no terminal, standard input and output on /dev/null.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// VmHWM of `pid` in KiB, or -1.
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// One run: stopped by the kernel as it exits, its figure read while it is still there.
long one_run(char **command) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
    }
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    execvp(command[0], command);
    _exit(127);
  }
  long peak = -1;
  int status = 0;
  // First stop: the exec itself.
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT);
  ptrace(PTRACE_CONT, child, nullptr, nullptr);
  for (;;) {
    if (waitpid(child, &status, 0) != child) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = peak_kib(child);
      ptrace(PTRACE_CONT, child, nullptr, nullptr);
      continue;
    }
    // Any other stop is a signal for the command: passed on, as a number in ptrace's
    // pointer argument.
    const long signal = WSTOPSIG(status);
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void *>(signal));
  }
  return peak;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 5;
  int at = 1;
  if (at + 1 < argc && std::strcmp(argv[at], "--runs") == 0) {
    runs = std::atoi(argv[at + 1]);
    at += 2;
  }
  if (at >= argc || std::strcmp(argv[at], "--") != 0 || at + 1 >= argc || runs < 1) {
    (void)std::fprintf(stderr, "usage: tarrowen-peak [--runs R] -- COMMAND [ARG...]\n");
    return 2;
  }
  std::vector<long> peaks;
  for (int run = 0; run < runs; ++run) {
    const long peak = one_run(argv + at + 1);
    if (peak < 0) {
      (void)std::fprintf(stderr, "tarrowen-peak: no figure for %s\n", argv[at + 1]);
      return 1;
    }
    peaks.push_back(peak);
  }
  std::sort(peaks.begin(), peaks.end());
  std::printf("%ld\n", peaks[peaks.size() / 2]);
  return 0;
}
