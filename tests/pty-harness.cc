// The pty harness: see pty-harness.h.
#include "pty-harness.h"

#include <fcntl.h>
#include <poll.h>
#if defined(TARROWEN_HAVE_PTY_H)
#include <pty.h>
#elif defined(TARROWEN_HAVE_UTIL_H)
#include <util.h>
#elif defined(TARROWEN_HAVE_LIBUTIL_H)
#include <libutil.h>
#endif
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/syscall.h>  // pidfd_open
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace terminal {
namespace {

long monotonic_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000L + now.tv_nsec;
}

[[noreturn]] void fail_in_child(const char *what) {
  (void)std::fprintf(stderr, "terminal session: %s: %s\n", what, std::strerror(errno));
  _exit(127);
}

void put_on(int fd, int target) {
  if (fd != target && dup2(fd, target) < 0) fail_in_child("dup2");
}

void say(int fd, const std::string &text) {
  const std::string line = text + "\n";
  if (write(fd, line.data(), line.size()) < 0) _exit(126);
}

// The session leader of a job-control test: starts the command as a job in a process group
// of its own, gives it the terminal or not, and takes the terminal back when it stops or
// ends, as a shell does; it never changes the terminal's modes, so whatever the modes are
// while the job is stopped or gone is the job's doing.
[[noreturn]] void run_job_control_shell(int commands, int reports, char **argv, bool foreground,
                                        bool takes_terminal_on_stop) {
  for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP}) (void)::signal(sig, SIG_IGN);
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    if (foreground) tcsetpgrp(0, getpid());
    for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP}) (void)::signal(sig, SIG_DFL);
    close(commands);
    close(reports);
    execvp(argv[0], argv);
    _exit(127);
  }
  setpgid(job, job);
  if (foreground) tcsetpgrp(0, job);
  bool ended = false;
  std::string pending;
  for (;;) {
    int status;
    const pid_t changed = waitpid(job, &status, WNOHANG | WUNTRACED);
    if (changed == job && WIFSTOPPED(status)) {
      if (takes_terminal_on_stop) tcsetpgrp(0, getpgrp());
      say(reports, "stopped");
    } else if (changed == job && !ended) {
      ended = true;
      tcsetpgrp(0, getpgrp());
      say(reports, "ended " + std::to_string(status));
    }
    struct pollfd ready = {commands, POLLIN, 0};
    if (poll(&ready, 1, 10) <= 0) continue;
    char buffer[64];
    const ssize_t got = read(commands, buffer, sizeof buffer);
    if (got <= 0) _exit(0);
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (command == "front") {
        tcsetpgrp(0, job);
      } else if (command == "fg") {
        tcsetpgrp(0, job);
        kill(-job, SIGCONT);
      } else if (command == "take") {
        tcsetpgrp(0, getpgrp());
      } else if (command == "bg") {
        kill(-job, SIGCONT);
      } else if (command == "read") {
        char line[4096];
        ssize_t length = read(0, line, sizeof line);
        if (length > 0 && line[length - 1] == '\n') --length;
        say(reports, "read " + std::string(line, length > 0 ? static_cast<size_t>(length) : 0));
      } else if (command.rfind("kill ", 0) == 0) {
        kill(-job, std::atoi(command.c_str() + 5));
      }
    }
  }
}

}  // namespace

const char *emulator() {
  const char *name = std::getenv("TARROWEN_EMULATOR");
  return name != nullptr && *name != '\0' ? name : nullptr;
}

std::string command() {
  // Another build of the command, for comparing one with another under the same tests, or
  // one built for another processor.
  const char *other = std::getenv("TARROWEN_UNDER_TEST");
  std::string built = other != nullptr ? other : built_command();
  if (emulator() == nullptr) return built;
  // A script that becomes the emulator running the command, so that the process a test
  // starts, signals and waits for is the command's own, as it is on its processor.
  // Removed when the tests end, by the process that wrote it.
  struct Wrapper {
    std::string path;
    pid_t writer;
    ~Wrapper() {
      if (getpid() == writer) unlink(path.c_str());
    }
  };
  static const Wrapper wrapper = [&built] {
    Wrapper written{"/tmp/tarrowen-emulated-" + std::to_string(getpid()), getpid()};
    std::ofstream(written.path) << "#!/bin/sh\nexec " << emulator() << " '" << built
                                << "' \"$@\"\n";
    chmod(written.path.c_str(), 0755);
    return written;
  }();
  return wrapper.path;
}

Session::Session(const std::vector<std::string> &argv, const Options &options) {
  int slave = -1;
  if (options.has_terminal) {
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
    // The command's own bytes, untouched by the terminal's output processing, so that
    // tests can compare them exactly; input is processed as on any new terminal.
    struct termios modes;
    tcgetattr(slave, &modes);
    modes.c_oflag &= ~OPOST;
    if (options.stop_background_output) modes.c_lflag |= TOSTOP;
    tcsetattr(slave, TCSANOW, &modes);
    tcgetattr(master_, &start_modes_);
    type_before_start(options.typed_before_start);
  }
  int commands[2] = {-1, -1};
  int reports[2] = {-1, -1};
  if (options.job != Job::kNone && (pipe(commands) != 0 || pipe(reports) != 0)) std::abort();
  int pipe_ends[2] = {-1, -1};
  if (options.output == Output::kPipe || options.output == Output::kPipeWithoutReader) {
    if (pipe(pipe_ends) != 0) std::abort();
  }
  if (options.output == Output::kFullPipe || options.output == Output::kFullNonBlockingPipe) {
    // Filled while non-blocking, then handed over blocking, as a pipe usually is, or not.
    if (pipe(pipe_ends) != 0 || fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK) != 0) std::abort();
    const std::string filler(4096, '.');
    for (ssize_t wrote; (wrote = write(pipe_ends[1], filler.data(), filler.size())) > 0;) {
      pipe_filler_ += static_cast<std::size_t>(wrote);
    }
    if (options.output == Output::kFullPipe) fcntl(pipe_ends[1], F_SETFL, 0);
    pipe_held_ = true;
  }
  if (options.output == Output::kOnePagePipe) {
    if (pipe(pipe_ends) != 0) std::abort();
#if defined(F_SETPIPE_SZ)
    if (fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096) < 0) std::abort();
#endif
    if (write(pipe_ends[1], ".", 1) != 1) std::abort();
    pipe_filler_ = 1;
    pipe_held_ = true;
  }
  if (options.output == Output::kSmallSocket) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pipe_ends) != 0) std::abort();
    const int smallest = 1;  // the kernel gives its least
    if (setsockopt(pipe_ends[1], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest) != 0) {
      std::abort();
    }
    pipe_held_ = true;
  }

  start_ns_ = monotonic_ns();
  pid_ = fork();
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    setsid();
    if (slave >= 0) {
      if (ioctl(slave, TIOCSCTTY, 0) != 0) fail_in_child("TIOCSCTTY");
      put_on(slave, 0);
      put_on(slave, 1);
      put_on(slave, 2);
    } else {
      int null = open("/dev/null", O_RDWR);
      put_on(null, 0);
      put_on(null, 2);
    }
    if (options.input == Input::kNull) put_on(open("/dev/null", O_RDONLY), 0);
    switch (options.output) {
      case Output::kTerminal:
        break;
      case Output::kPipe:
      case Output::kPipeWithoutReader:
      case Output::kFullPipe:
      case Output::kFullNonBlockingPipe:
      case Output::kOnePagePipe:
      case Output::kSmallSocket:
        put_on(pipe_ends[1], 1);
        break;
      case Output::kFile:
        put_on(open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        break;
      case Output::kFull:
        put_on(open("/dev/full", O_WRONLY), 1);
        break;
      case Output::kClosed:
        close(1);
        break;
    }
    if (options.job != Job::kNone) {
      // Out of the way of the descriptors that the job inherits and closes.
      put_on(commands[0], 250);
      put_on(reports[1], 251);
    }
    for (int fd = 3; fd < 250; ++fd) close(fd);
    // Nothing in the test may leave core files behind.
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // Whatever the test runner did with signals, the command starts as from a shell.
    for (int sig = 1; sig < NSIG; ++sig) (void)::signal(sig, SIG_DFL);
    sigset_t empty;
    sigemptyset(&empty);
    sigprocmask(SIG_SETMASK, &empty, nullptr);

    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    if (options.job != Job::kNone) {
      run_job_control_shell(250, 251, args.data(), options.job == Job::kForeground,
                            options.shell_takes_terminal_on_stop);
    }
    execvp(args[0], args.data());
    fail_in_child("exec");
  }
  if (slave >= 0) close(slave);
    // Readable the moment the child ends, so that its end is timed exactly.
#if defined(SYS_pidfd_open)
  child_ended_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
#endif
  if (options.job != Job::kNone) {
    close(commands[0]);
    close(reports[1]);
    shell_commands_ = commands[1];
    shell_reports_ = reports[0];
  }
  master_open_ = master_ >= 0;
  if (pipe_ends[1] >= 0) close(pipe_ends[1]);
  if (options.output == Output::kPipeWithoutReader) {
    close(pipe_ends[0]);
  } else {
    pipe_ = pipe_ends[0];
  }
}

Session::~Session() {
  if (ended_at_ms_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, pipe_, shell_commands_, shell_reports_, child_ended_}) {
    if (fd >= 0) close(fd);
  }
}

// Typed before the command starts: the kernel echoes typed bytes later, from its own work
// queue, so a command that turns echo off at once may leave none, and a key typed a moment
// before a program starts is echoed or not by chance. The command starts only once the
// terminal has taken them, which their echo, read back here, shows.
void Session::type_before_start(const std::string &keys) {
  if (keys.empty()) return;
  type(keys);
  std::string echoed;
  const long deadline = monotonic_ns() + 5000000000L;
  while (echoed.find(keys) == std::string::npos && monotonic_ns() < deadline) {
    struct pollfd ready = {master_, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got > 0) echoed.append(buffer, static_cast<std::size_t>(got));
  }
  chunks_.push_back({0, echoed, 0});
}

void Session::tell_shell(const std::string &command) {
  const std::string line = command + "\n";
  if (write(shell_commands_, line.data(), line.size()) < 0) std::abort();
}

std::string Session::shell_report(long timeout_ms) {
  const long deadline = now_ms() + timeout_ms;
  for (;;) {
    const size_t end = reports_.find('\n');
    if (end != std::string::npos) {
      std::string report = reports_.substr(0, end);
      reports_.erase(0, end + 1);
      return report;
    }
    if (now_ms() >= deadline) return "";
    pump(now_ms() + 10);
    struct pollfd ready = {shell_reports_, POLLIN, 0};
    if (poll(&ready, 1, 0) > 0) {
      char buffer[256];
      const ssize_t got = read(shell_reports_, buffer, sizeof buffer);
      if (got > 0) reports_.append(buffer, static_cast<size_t>(got));
    }
  }
}

long Session::now_ms() const {
  return now_us() / 1000;
}
long Session::now_us() const {
  return (monotonic_ns() - start_ns_) / 1000L;
}

void Session::type(std::string_view keys) {
  if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    std::abort();
}

void Session::signal(int sig) {
  kill(pid_, sig);
}

void Session::pump(long until_ms) {
  for (;;) {
    if (ended_at_ms_ < 0) {
      int status;
      if (wait4(pid_, &status, WNOHANG, &usage_) == pid_) {
        status_ = status;
        ended_at_us_ = now_us();
        ended_at_ms_ = ended_at_us_ / 1000;
      }
    }
    const long left = until_ms - now_ms();
    if (left <= 0) return;
    struct pollfd fds[3];
    int count = 0;
    if (master_open_) fds[count++] = {master_, POLLIN, 0};
    if (pipe_ >= 0 && !pipe_held_) fds[count++] = {pipe_, POLLIN, 0};
    if (child_ended_ >= 0 && ended_at_ms_ < 0) fds[count++] = {child_ended_, POLLIN, 0};
    // Short waits where the child's end cannot be seen coming.
    const int most = child_ended_ >= 0 ? 1000 : 10;
    if (poll(fds, count, static_cast<int>(left < most ? left : most)) <= 0) continue;
    for (int i = 0; i < count; ++i) {
      if (fds[i].fd == child_ended_) continue;
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0 && fds[i].fd == pipe_ && pipe_filler_ > 0) {
        const size_t filler = std::min(pipe_filler_, static_cast<size_t>(got));
        pipe_filler_ -= filler;
        if (filler < static_cast<size_t>(got)) {
          const long at_us = now_us();
          chunks_.push_back({at_us / 1000, std::string(buffer + filler, got - filler), at_us});
        }
      } else if (got > 0) {
        const long at_us = now_us();
        chunks_.push_back({at_us / 1000, std::string(buffer, static_cast<size_t>(got)), at_us});
      } else if (got == 0 || errno != EINTR) {
        // The other side is gone for good: a pipe at its end, a terminal that nobody holds.
        // The terminal itself stays open, so that its modes can still be read.
        if (fds[i].fd == master_) {
          master_open_ = false;
        } else {
          close(pipe_);
          pipe_ = -1;
        }
      }
    }
  }
}

void Session::drain_pipe() {
  pipe_held_ = false;
  pump(now_ms());
}

void Session::close_pipe() {
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
}

void Session::wait_until(long ms) {
  pump(ms);
}

int Session::finish(long timeout_ms) {
  const long deadline = now_ms() + timeout_ms;
  while (ended_at_ms_ < 0 && now_ms() < deadline) pump(now_ms() + 20);
  if (ended_at_ms_ < 0) return -1;
  // What the child wrote just before it ended may still be on its way.
  pump(now_ms() + 50);
  return status_;
}

std::string Session::output() const {
  std::string all;
  for (const Chunk &chunk : chunks_) all += chunk.bytes;
  return all;
}

struct termios Session::modes() const {
  struct termios now {};
  tcgetattr(master_, &now);
  return now;
}

int Session::set_modes(const struct termios &modes) {
  return tcsetattr(master_, TCSANOW, &modes);
}

bool same_modes(const struct termios &a, const struct termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string describe(const struct termios &modes) {
  char text[160];
  (void)std::snprintf(
      text, sizeof text, "iflag=%#lo oflag=%#lo cflag=%#lo lflag=%#lo vmin=%d vtime=%d",
      // tcflag_t is unsigned int on Linux, unsigned long on macOS and the BSDs.
      static_cast<unsigned long>(modes.c_iflag), static_cast<unsigned long>(modes.c_oflag),
      static_cast<unsigned long>(modes.c_cflag), static_cast<unsigned long>(modes.c_lflag),
      modes.c_cc[VMIN], modes.c_cc[VTIME]);
  return text;
}

std::string describe_bytes(const std::string &bytes) {
  std::string text;
  for (const unsigned char byte : bytes) {
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      text += static_cast<char>(byte);
    } else {
      char hex[8];
      (void)std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      text += hex;
    }
  }
  return text;
}

std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream all;
  all << file.rdbuf();
  return all.str();
}

}  // namespace terminal
