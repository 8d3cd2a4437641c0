// The run-time's system services on POSIX systems. Only POSIX code belongs here; what is
// the same on every system lives in the portable files beside it.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "runtime/keys.h"
#include "runtime/runtime.h"
#include "runtime/system.h"

namespace runtime {
namespace {

// The controlling terminal, or -1 when the process has none.
int terminal = -1;
pid_t own_group = 0;

// The terminal's modes as they were just before this process changed them, and whether
// they are changed now. Signal handlers read and write both.
struct termios saved_modes;
volatile sig_atomic_t modes_changed = 0;

// The signals whose handlers touch the terminal's modes. They are blocked whenever the main
// flow changes the modes itself, so that a handler never sees a change half made.
sigset_t handled_signals;

bool in_foreground() {
  return tcgetpgrp(terminal) == own_group;
}

// Switches off echo and line-at-a-time input, and nothing else: interrupt keys keep
// interrupting, and output is processed as before. The modes are read afresh before each
// change, so that giving them back restores whatever the terminal had just before.
// Signal-safe.
void change_modes() {
  if (!in_foreground()) return;
  if (modes_changed == 0 && tcgetattr(terminal, &saved_modes) != 0) return;
  struct termios modes = saved_modes;
  modes.c_lflag &= ~(ICANON | ECHO);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  // TCSANOW, never TCSAFLUSH: keys typed before now stay for whoever reads them.
  if (tcsetattr(terminal, TCSANOW, &modes) == 0) modes_changed = 1;
}

// Gives the terminal its modes back. SIGTTOU is ignored, so this works from the background
// too. Signal-safe.
void restore_modes() {
  if (modes_changed == 0) return;
  // A terminal that has hung up refuses; there is nothing more to give back to then.
  (void)tcsetattr(terminal, TCSANOW, &saved_modes);
  modes_changed = 0;
}

void set_disposition(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = handled_signals;
  // Reads and writes go on after a stop and a continue rather than failing.
  action.sa_flags = SA_RESTART;
  // Fails only for a signal that cannot be caught, and these all can.
  (void)sigaction(sig, &action, nullptr);
}

void unblock(int sig) {
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  (void)sigprocmask(SIG_UNBLOCK, &just, nullptr);  // cannot fail with a valid set
}

// Interrupt, quit, hang-up and termination: the terminal gets its modes back, then the
// signal takes its default action, so the parent sees the process ended by it. Nothing is
// flushed. Signal-safe.
void end_by_signal(int sig) {
  restore_modes();
  set_disposition(sig, SIG_DFL);
  (void)raise(sig);  // cannot fail for a valid signal
  unblock(sig);      // the raised signal is delivered here and ends the process
}

// Ctrl+Z: the terminal gets its modes back while the process is stopped. Signal-safe.
void stop_for_job_control(int sig) {
  const int saved_errno = errno;
  restore_modes();
  set_disposition(sig, SIG_DFL);
  (void)raise(sig);
  unblock(sig);  // the process stops here until it is continued
  set_disposition(sig, stop_for_job_control);
  errno = saved_errno;
}

// Continued: counting modes again if this process has the terminal. If it was stopped by a
// signal it could not catch and is continued in the background, the job-control shell has
// taken the terminal back with modes of its own, which must not be overwritten at the end.
// Signal-safe.
void resume_after_stop(int) {
  const int saved_errno = errno;
  if (in_foreground()) {
    change_modes();
  } else {
    modes_changed = 0;
  }
  errno = saved_errno;
}

// Sets `handler` for `sig` unless the parent had the signal ignored (as nohup does): an
// ignored signal stays ignored.
void handle_unless_ignored(int sig, void (*handler)(int)) {
  struct sigaction inherited;
  if (sigaction(sig, nullptr, &inherited) != 0 || inherited.sa_handler == SIG_IGN) return;
  set_disposition(sig, handler);
}

void take_signals() {
  static constexpr int kEnding[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  sigemptyset(&handled_signals);
  for (int sig : kEnding) sigaddset(&handled_signals, sig);
  sigaddset(&handled_signals, SIGTSTP);
  sigaddset(&handled_signals, SIGCONT);

  for (int sig : kEnding) handle_unless_ignored(sig, end_by_signal);
  handle_unless_ignored(SIGTSTP, stop_for_job_control);
  handle_unless_ignored(SIGCONT, resume_after_stop);
  // A countdown in the background must never stop: not to read (it reads only when in
  // front, but may be sent to the back between looking and reading; the read then fails),
  // not to give the modes back, not to write with "stty tostop".
  // Ignoring a valid signal cannot fail.
  (void)signal(SIGTTIN, SIG_IGN);
  (void)signal(SIGTTOU, SIG_IGN);
}

// Changes the modes from the main flow, with the handlers that also change them held off.
void change_modes_safely() {
  sigset_t before;
  sigprocmask(SIG_BLOCK, &handled_signals, &before);
  change_modes();
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

void start_process() {
  // A reader that has gone makes a write fail, like any other failed write.
  (void)signal(SIGPIPE, SIG_IGN);
#if defined(PR_SET_TIMERSLACK)
  // Linux may wake a sleeper up to 50 us late by default, to batch wake-ups; one wake-up a
  // second gains nothing from that, and every late second shows.
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // refused: the default stays
#endif
}

void sleep_ms(int milliseconds) {
  struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  // Interrupted, it sleeps what is left; it has no other way to fail with a valid time.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void take_keyboard() {
  // /dev/tty is the terminal itself, whatever standard input and output are.
  // Non-blocking: a key that another reader took between the look and the read makes the
  // read fail instead of waiting for the next key.
  terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (terminal < 0) return;
  if (terminal <= STDERR_FILENO) {
    // Standard output (or input, or error) was closed, and the terminal took its number:
    // move it, so that writes meant for standard output never reach the keyboard.
    const int moved = fcntl(terminal, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(terminal);
    terminal = moved;
    if (terminal < 0) return;
  }
  own_group = getpgrp();
  take_signals();
  change_modes_safely();
}

namespace system {

bool keystroke_waiting() {
  if (terminal < 0 || !in_foreground()) return false;
  // Brought to the front without being stopped first, or changing failed before.
  if (modes_changed == 0) change_modes_safely();
  int waiting = 0;
  return ioctl(terminal, FIONREAD, &waiting) == 0 && waiting > 0;
}

Keystroke take_keystroke() {
  if (terminal < 0) return {};
  int waiting = 0;
  if (ioctl(terminal, FIONREAD, &waiting) != 0 || waiting <= 0) return {};
  // One byte a read, so that not a byte of the key after this one is taken.
  auto take_byte = [](void *) -> int {
    unsigned char byte;
    ssize_t got;
    do got = read(terminal, &byte, 1);
    while (got < 0 && errno == EINTR);
    return got == 1 ? byte : -1;
  };
  return take_terminal_key(static_cast<std::size_t>(waiting), take_byte, nullptr);
}

int write_output(const char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return -1;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

bool output_is_device() {
  struct stat status;
  return fstat(STDOUT_FILENO, &status) == 0 && S_ISCHR(status.st_mode);
}

void exit_process(int status) {
  if (terminal >= 0) {
    // Held off for good: no handler may change the modes again once they are given back.
    sigprocmask(SIG_BLOCK, &handled_signals, nullptr);
    restore_modes();
  }
  _exit(status);
}

}  // namespace system
}  // namespace runtime
