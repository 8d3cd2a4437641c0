// What the emulator tests run inside a real terminal emulator: each step runs the command
// or reads the terminal, as the test's plan says, and writes what it saw as one line of the
// findings file, which the test reads from outside. Not a test itself.
//
//   tarrowen_emulator_inside FINDINGS COMMAND STEP...
//
// A step is "count=N", the command with N, its output and when each piece of it came,
// status and time, the terminal's modes (`stty -g`) before and after, and what it left on
// the terminal; or "read", what the terminal gives, read by read, with when the step began
// on the machine's monotonic clock (so that the test can tell which of its key presses a
// read came from). Each step begins with a line "begin K" (K counts from 0),
// when the test types its keys, and ends with a line "end K ...". The steps wait, after a
// line "ready", for the test to make the file FINDINGS.go.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "read-all.h"

namespace {

int findings = -1;

long now_ms() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// One line of findings, in one write, so that the test never reads half of one.
void say(const std::string &line) {
  const std::string whole = line + "\n";
  if (write(findings, whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) {
    std::_Exit(3);
  }
}

std::string hex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out.empty() ? "-" : out;
}

// The terminal's modes as stty prints them, so that a person can compare them too.
std::string stty_modes() {
  FILE *stty = popen("stty -g", "r");
  if (stty == nullptr) return "none";
  char line[512] = "";
  if (std::fgets(line, sizeof line, stty) == nullptr) line[0] = '\0';
  pclose(stty);
  line[std::strcspn(line, "\n")] = '\0';
  return line[0] != '\0' ? line : "none";
}

struct Read {
  std::string bytes;
  long at_ms;  // on the monotonic clock
};

// What the terminal gives, read by read, as a program after the command would read it: raw,
// waiting up to `first_ms` for the first byte and then until nothing has come for
// `idle_ms`. The modes are put back as they were, with nothing thrown away.
std::vector<Read> read_terminal(long first_ms, long idle_ms) {
  std::vector<Read> reads;
  struct termios saved {};
  if (tcgetattr(0, &saved) != 0) return reads;
  struct termios raw = saved;
  raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &raw);
  const long began = now_ms();
  long deadline = began + first_ms;
  for (;;) {
    const long left = deadline - now_ms();
    if (left <= 0) break;
    struct pollfd terminal = {0, POLLIN, 0};
    if (poll(&terminal, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(0, buffer, sizeof buffer);
    if (got <= 0) break;
    reads.push_back({std::string(buffer, static_cast<std::size_t>(got)), now_ms()});
    deadline = now_ms() + idle_ms;
  }
  tcsetattr(0, TCSANOW, &saved);
  return reads;
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit:" + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal:" + std::to_string(WTERMSIG(status));
  return "other:" + std::to_string(status);
}

// The command with `seconds`, standard input the terminal, standard output a pipe read here.
void count(int step, const char *command, const std::string &seconds) {
  const std::string before = stty_modes();
  int output[2];
  if (pipe(output) != 0) std::_Exit(3);
  say("begin " + std::to_string(step));
  const long began = now_ms();
  const pid_t child = fork();
  if (child == 0) {
    // As a shell starts a command in front: Ctrl+C and Ctrl+\ are its to take.
    (void)signal(SIGINT, SIG_DFL);
    (void)signal(SIGQUIT, SIG_DFL);
    dup2(output[1], 1);
    close(output[0]);
    close(output[1]);
    execl(command, command, seconds.c_str(), static_cast<char *>(nullptr));
    std::_Exit(127);
  }
  close(output[1]);
  // The output as it comes, each piece with its time after the start.
  std::string shown;
  std::string updates;
  for (;;) {
    char buffer[4096];
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(got));
    if (!updates.empty()) updates += ',';
    updates += std::to_string(now_ms() - began);
  }
  close(output[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  const long took = now_ms() - began;
  const std::string after = stty_modes();
  std::string left;
  for (const Read &piece : read_terminal(300, 300)) left += piece.bytes;
  say("end " + std::to_string(step) + " status=" + status_text(status) +
      " ms=" + std::to_string(took) + " output=" + hex(shown) +
      " updates=" + (updates.empty() ? "-" : updates) + " before=" + before +
      " after=" + after + " left=" + hex(left));
}

// What the terminal gives, read by read, each read's bytes with when it came after the step
// began (HEX@MS), waiting up to 8 seconds for the first.
void read_step(int step) {
  say("begin " + std::to_string(step));
  const long began = now_ms();
  std::string reads;
  // Up to two seconds between reads: keys that an emulator keeps for itself send nothing.
  for (const Read &piece : read_terminal(8000, 2000)) {
    if (!reads.empty()) reads += ',';
    reads += hex(piece.bytes) + "@" + std::to_string(piece.at_ms - began);
  }
  say("end " + std::to_string(step) + " began=" + std::to_string(began) +
      " reads=" + (reads.empty() ? "-" : reads));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    (void)std::fputs("usage: tarrowen_emulator_inside FINDINGS COMMAND STEP...\n", stderr);
    return 2;
  }
  findings = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (findings < 0) return 3;
  // Ctrl+C is typed at the command, which is in this process group too.
  (void)signal(SIGINT, SIG_IGN);
  (void)signal(SIGQUIT, SIG_IGN);
  say("ready");
  // The test says "go" by making FINDINGS.go once the keyboard is this window's.
  const std::string go = std::string(argv[1]) + ".go";
  for (int waited = 0; access(go.c_str(), F_OK) != 0; ++waited) {
    if (waited == 6000) return 4;
    usleep(10000);
  }
  for (int i = 3; i < argc; ++i) {
    const std::string step = argv[i];
    if (step.rfind("count=", 0) == 0) {
      count(i - 3, argv[2], step.substr(6));
    } else {
      read_step(i - 3);
    }
  }
  say("done");
  // Some emulators close at once when their program ends, some hold the window: either way
  // the test ends it.
  return 0;
}
