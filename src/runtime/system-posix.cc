// system.h on POSIX systems. Only POSIX code belongs here; what is the same on every
// system lives in the portable files beside it. Every system call goes through the seam of
// posix-calls.h.
//
// Linux's own calls (signalfd, timerfd, prctl) refine the portable code in blocks that
// TARROWEN_LINUX_CALLS guards, each beside the portable code it refines. A build with
// TARROWEN_GENERIC_POSIX leaves them out, as macOS and the BSDs build this file, so that
// the portable code runs in the tests too.
#if defined(__linux__) && !defined(TARROWEN_GENERIC_POSIX)
#define TARROWEN_LINUX_CALLS 1
#endif

#include <cerrno>
#include <cstdint>

#include "runtime/output.h"
#include "runtime/posix-calls.h"
#include "runtime/system.h"
#include "runtime/terminal-keys.h"

namespace runtime {
namespace {

// What signal handlers touch ------------------------------------------------------------
// The handlers of the ending signals, of Ctrl+Z and of continue read and write the state
// below, and nothing else. The rule: each handler runs with all of handled_signals
// blocked, so no two run at once, and the main flow changes this state only with
// handled_signals blocked too (or before any handler is set), so that a handler never sees
// a change half made. Whatever a handler calls is signal-safe.
struct HandlerState {
  // The controlling terminal, or -1 when the process has none, and this process's group.
  int terminal = -1;
  pid_t own_group = 0;
  // The terminal's modes as they were just before this process changed them, its counting
  // modes (no echo, a key at a time) as the terminal holds them since, whether the
  // terminal has the counting modes now, and whether they are known (once set).
  struct termios saved_modes = {};
  struct termios counting_modes = {};
  volatile sig_atomic_t modes_changed = 0;
  volatile sig_atomic_t counting_modes_known = 0;
  // The signals whose handlers touch the terminal's modes.
  sigset_t handled_signals = {};
  // Whether the Ctrl+Z handler's continue witness is kept, and the continues whose
  // handler has run (see "Ctrl+Z, where a handler makes the stop").
  volatile sig_atomic_t witness_kept = 0;
  volatile sig_atomic_t continues_handled = 0;
  // The milliseconds that the Ctrl+Z handler has stood stopped, in all: time that a wait
  // for a key's rest spent stopped is not waited time.
  volatile sig_atomic_t stopped_ms = 0;
};
HandlerState state;

// Readable while SIGTSTP is pending, where the sleep waits for Ctrl+Z itself; else -1. The
// main flow's alone.
int stop_requests = -1;

// Small helpers for signals, time and descriptors ---------------------------------------

// Signal-safe.
long long monotonic_ns() {
  struct timespec now;
  (void)posix::clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for this clock
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

sigset_t just(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  return set;
}

using Handler = void (*)(int);

// Reads the handler that `sig` has now (SIG_DFL, SIG_IGN or a function); false when it
// cannot be read.
bool read_disposition(int sig, Handler *handler) {
  struct sigaction now;
  if (posix::sigaction(sig, nullptr, &now) != 0) return false;
  *handler = now.sa_handler;
  return true;
}

void block(int sig) {
  const sigset_t set = just(sig);
  (void)posix::sigprocmask(SIG_BLOCK, &set, nullptr);  // cannot fail with a valid set
}

void unblock(int sig) {
  const sigset_t set = just(sig);
  (void)posix::sigprocmask(SIG_UNBLOCK, &set, nullptr);  // cannot fail with a valid set
}

bool pending(int sig) {
  sigset_t now;
  return posix::sigpending(&now) == 0 && sigismember(&now, sig) == 1;
}

// Runs `work` from the main flow with the handlers held off, then lets them in again as
// they were.
template <typename Work>
void with_handlers_held_off(Work work) {
  sigset_t before;
  (void)posix::sigprocmask(SIG_BLOCK, &state.handled_signals, &before);
  work();
  (void)posix::sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Sets `handler` for `sig`, and keeps what it replaced in `replaced` unless that is null.
// False only for a signal that cannot be caught (an emulator may keep one for itself).
// Signal-safe.
bool set_disposition(int sig, Handler handler, struct sigaction *replaced = nullptr) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = state.handled_signals;
  // Reads and writes go on after a stop and a continue rather than failing.
  action.sa_flags = SA_RESTART;
  return posix::sigaction(sig, &action, replaced) == 0;
}

// Sets `handler` for `sig` unless the parent had the signal ignored (as nohup does): an
// ignored signal stays ignored. One call sets the handler and says what it replaced; an
// ignore is put back at once. Called with the handled signals blocked, so that an ignored
// signal that comes between the two calls is thrown away by the ignore put back, and a
// handled one waits for its handler. Says whether the handler is set.
bool handle_unless_ignored(int sig, Handler handler) {
  struct sigaction replaced;
  if (!set_disposition(sig, handler, &replaced)) return false;
  if (replaced.sa_handler != SIG_IGN) return true;
  (void)posix::sigaction(sig, &replaced, nullptr);  // what it was a moment ago: cannot fail
  return false;
}

// Descriptors of its own (/dev/tty, and on Linux the sleep's timer, the stop requests and
// a second description of a pipe) are kept above the standard streams' numbers, so that
// writes meant for a closed standard output never reach them. Moves `fd` there, and
// returns its new number, or -1.
int above_standard_streams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = posix::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  (void)posix::close(fd);
  return moved;
}

// Terminal modes ------------------------------------------------------------------------

bool in_foreground() {
  return posix::tcgetpgrp(state.terminal) == state.own_group;
}

// The control characters that have a name, and so can be set: the terminal's own array
// may be shorter than the C library's (Linux keeps 19 of musl's and glibc's 32), and
// tcgetattr writes only as far as the terminal's goes, so the unnamed rest of c_cc is
// never read.
constexpr int kNamedControlCharacters[] = {
    VEOF,     VEOL, VERASE, VINTR, VKILL, VMIN, VQUIT, VSTART, VSTOP, VSUSP, VTIME,
#if defined(VEOL2)
    VEOL2,
#endif
#if defined(VWERASE)
    VWERASE,
#endif
#if defined(VREPRINT)
    VREPRINT,
#endif
#if defined(VDISCARD)
    VDISCARD,
#endif
#if defined(VLNEXT)
    VLNEXT,
#endif
#if defined(VSWTC)
    VSWTC,
#endif
#if defined(VSTATUS)
    VSTATUS,
#endif
#if defined(VDSUSP)
    VDSUSP,
#endif
};

// Whether two sets of modes agree in everything a program can set, reading only what
// tcgetattr fills in. Signal-safe.
bool same_modes(const struct termios &a, const struct termios &b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
      a.c_lflag != b.c_lflag || cfgetispeed(&a) != cfgetispeed(&b) ||
      cfgetospeed(&a) != cfgetospeed(&b)) {
    return false;
  }
  for (const int named : kNamedControlCharacters) {
    if (a.c_cc[named] != b.c_cc[named]) return false;
  }
  return true;
}

// Gives the terminal its counting modes: echo and line-at-a-time input off, and nothing
// else, so that interrupt keys keep interrupting and output is processed as before. The
// modes are read afresh before each change, so that giving them back restores whatever the
// terminal had just before. Signal-safe.
void change_modes() {
  if (!in_foreground()) return;
  if (state.modes_changed == 0) {
    struct termios now;
    if (posix::tcgetattr(state.terminal, &now) != 0) return;
    // A terminal that still holds this process's own counting modes (its parent left them
    // as they were while it stood stopped or behind) gets back at the end what it had
    // before this process first changed them, not those.
    if (state.counting_modes_known == 0 || !same_modes(now, state.counting_modes)) {
      state.saved_modes = now;
    }
  }
  struct termios modes = state.saved_modes;
  modes.c_lflag &= ~(ICANON | ECHO);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  // TCSANOW, never TCSAFLUSH: keys typed before now stay for whoever reads them.
  if (posix::tcsetattr(state.terminal, TCSANOW, &modes) != 0) return;
  // As the terminal holds them: it may keep a field otherwise than it was asked to.
  if (posix::tcgetattr(state.terminal, &state.counting_modes) != 0) {
    state.counting_modes = modes;
  }
  state.counting_modes_known = 1;
  state.modes_changed = 1;
}

// Changes the modes from the main flow.
void change_modes_safely() {
  with_handlers_held_off(change_modes);
}

// Gives the terminal its modes back, but only while it still has the counting modes: if
// something else changed them since (another countdown that started after this one and ended
// before it, a shell that took the terminal back), they are not this process's to overwrite.
// SIGTTOU is ignored, so this works from the background too. Signal-safe.
void restore_modes() {
  if (state.modes_changed == 0) return;
  state.modes_changed = 0;
  struct termios now;
  if (posix::tcgetattr(state.terminal, &now) != 0 || !same_modes(now, state.counting_modes)) {
    return;
  }
  // A terminal that has hung up refuses; there is nothing more to give back to then.
  (void)posix::tcsetattr(state.terminal, TCSANOW, &state.saved_modes);
}

// A shell's "fg" sends no continue to a job that is running: a countdown without its modes
// learns that it has come to the foreground only by looking. The sleep looks when it
// begins and then this often while in the background, so that keys typed after "fg" are
// not echoed, whatever the countdown was doing when it came to the foreground (handing out
// a held second code, waiting on a blocked write); with its modes it never needs to.
constexpr long long kLookForForegroundNs = 50000000;  // 50 ms

// Takes the modes if this process has the keyboard's terminal in the foreground without
// them, and says whether it is still without them and in the background, so must look
// again soon. With its modes it makes no call at all.
bool still_in_background() {
  if (state.terminal < 0 || state.modes_changed != 0) return false;
  if (!in_foreground()) return true;
  change_modes_safely();
  return false;
}

// Ending signals ------------------------------------------------------------------------

// Interrupt, quit, hang-up and termination: the terminal gets its modes back, then the
// signal takes its default action, so the parent sees the process ended by it. Nothing is
// flushed. Signal-safe.
void end_by_signal(int sig) {
  restore_modes();
  (void)set_disposition(sig, SIG_DFL);
  (void)posix::raise(sig);  // cannot fail for a valid signal
  unblock(sig);             // the raised signal is delivered here and ends the process
}

// Every signal whose default action ends the process, and that can be caught. SIGPIPE is
// not among them: it is ignored, so that a broken pipe is a failed write.
void for_each_ending_signal(Handler act) {
  static constexpr int kEnding[] = {
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGILL,
    SIGTRAP,
    SIGABRT,
    SIGBUS,
    SIGFPE,
    SIGUSR1,
    SIGSEGV,
    SIGUSR2,
    SIGALRM,
    SIGTERM,
    SIGXCPU,
    SIGXFSZ,
    SIGVTALRM,
    SIGPROF,
    SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
#if defined(SIGLOST)
    SIGLOST,
#endif
  };
  for (int sig : kEnding) act(sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) act(sig);
#endif
}

// Ctrl+Z, where a handler makes the stop ------------------------------------------------
// The handler has taken the stop signal, so it must make one of its own to stop, and the
// system throws a pending continue away when a stop signal is made: a continue that came
// while the handler ran would be lost, and the process left stopped with nobody to
// continue it. Two things let the handler see such a continue:
// - the continue's own handler counts the continues it has run (continues_handled);
// - a witness: a stop signal kept pending and blocked, never taken, only so that its
//   absence shows that a continue has come. The system throws every pending stop signal
//   away when a continue is sent, and keeps no other trace of a continue that came while
//   the process ran. SIGTTIN, because blocking it makes a read from the background fail at
//   once, as ignoring it would. It is not ignored, as a system may throw an ignored signal
//   away even while it is blocked.
//
// The timeline of one Ctrl+Z in the handler (stop_for_job_control), which notes on entry
// the continues counted so far (counted_on_entry) and whether the witness is there
// (witnessed_on_entry):
//   1. Continues are let in: one that came after the stop signal and waits in the mask
//      runs its handler now, which counts it; with none, a grace of a millisecond lets one
//      that follows close behind land and be counted the same way.
//   2. With none counted, the stop is made pending (it is blocked here), unless a stop
//      signal is pending already (stop_made says which). From then on any continue throws
//      it away.
//   3. A continue counted: it came after this stop signal, so only a stop signal pending
//      now, which came after it (a continue throws earlier ones away), is taken.
//      None counted: the stop is taken, unless the witness is gone after a stop made in 2,
//      which shows a continue that the stop threw away before its handler could run, in
//      the very instant it was made. (A stop signal that was pending instead came after
//      every continue: taken.) Where the witness was gone already on entry (a continue came
//      just before this stop signal, and the stop threw it away), nothing can see such a
//      continue: that instant, after the grace, is the one race left.
//   4. On a continue, its handler plants the witness again.

constexpr int kContinueWitness = SIGTTIN;

// How long the Ctrl+Z handler lets continues in before it makes a stop with no witness.
constexpr int kStopGraceMs = 1;

// Cannot fail for this process and a valid signal. Throws away a continue that is pending.
void plant_witness() {
  (void)posix::kill(posix::getpid(), kContinueWitness);
}

bool continued_since_planted() {
  return !pending(kContinueWitness);
}

// Continued: the counting modes again if this process has the terminal in the foreground. If
// it was stopped by a signal it could not catch and is continued in the background, the
// job-control shell has taken the terminal back with modes of its own, which must not be
// overwritten at the end. The continue's handler on either path. Signal-safe.
void resume_after_stop(int) {
  const int saved_errno = errno;
  state.continues_handled = state.continues_handled + 1;
  if (state.witness_kept != 0) plant_witness();  // step 4
  if (in_foreground()) {
    change_modes();
  } else {
    state.modes_changed = 0;
  }
  errno = saved_errno;
}

// Gives the modes back once more (a continue's handler may have taken them meanwhile) and
// lets the pending stop signal through: the process stops here, unless a continue has
// thrown the stop away since it was made.
void let_pending_stop_through(int sig) {
  restore_modes();
  unblock(sig);
}

// Ctrl+Z: the terminal gets its modes back while the process is stopped, as the timeline
// above tells. Signal-safe.
void stop_for_job_control(int sig) {
  const int saved_errno = errno;
  const sig_atomic_t counted_on_entry = state.continues_handled;
  const bool witnessed_on_entry = state.witness_kept != 0 && !continued_since_planted();
  restore_modes();
  (void)set_disposition(sig, SIG_DFL);
  // Step 1.
  unblock(SIGCONT);
  if (state.continues_handled == counted_on_entry) (void)posix::poll(nullptr, 0, kStopGraceMs);
  // Step 2.
  const bool stop_made = !pending(sig) && state.continues_handled == counted_on_entry;
  if (stop_made) (void)posix::kill(posix::getpid(), sig);
  block(SIGCONT);
  // Step 3.
  bool stop = true;
  if (state.continues_handled != counted_on_entry) {
    stop = pending(sig);
  } else if (stop_made && witnessed_on_entry && continued_since_planted()) {
    // Ignoring a pending signal throws it away, blocked or not. The continue's own handler
    // will not run, so its work is done here.
    stop = false;
    (void)set_disposition(sig, SIG_IGN);
    resume_after_stop(SIGCONT);  // step 4 with it
  }
  // The process stops here, unless a continue has thrown the stop away since.
  if (stop) {
    const long long stopped_at = monotonic_ns();
    let_pending_stop_through(sig);
    state.stopped_ms =
        state.stopped_ms + static_cast<sig_atomic_t>((monotonic_ns() - stopped_at) / 1000000);
  }
  (void)set_disposition(sig, stop_for_job_control);
  errno = saved_errno;
}

// Plants the witness that the Ctrl+Z handler looks at, where it makes the stop and the
// continue's handler is set too.
void keep_continue_witness() {
  block(kContinueWitness);
  (void)set_disposition(kContinueWitness, SIG_DFL);
  state.witness_kept = 1;
  plant_witness();
}

// The sleep -----------------------------------------------------------------------------

// How long the keyboard waited for the rest of keys since the last sleep: the next sleep is
// that much shorter, so that keys never slow the count.
long long keys_waited_ns = 0;

// The portable sleep. In the background it sleeps in slices, so as to take the modes soon
// after coming to the foreground.
void plain_sleep(long long ns) {
  struct timespec left = {static_cast<time_t>(ns / 1000000000LL),
                          static_cast<long>(ns % 1000000000LL)};
  for (;;) {
    if (!still_in_background()) {
      // Interrupted, it sleeps what is left; it has no other way to fail with a valid time.
      if (posix::nanosleep(&left, &left) == 0 || errno != EINTR) return;
      continue;
    }
    // A slice cut short by a stop counts only what was slept before it.
    const long long left_ns = left.tv_sec * 1000000000LL + left.tv_nsec;
    const long long slice_ns = left_ns < kLookForForegroundNs ? left_ns : kLookForForegroundNs;
    struct timespec slice = {0, static_cast<long>(slice_ns)};
    struct timespec unslept = {0, 0};
    if (posix::nanosleep(&slice, &unslept) != 0 && errno != EINTR) return;
    const long long rest_ns = left_ns - slice_ns + unslept.tv_nsec;
    if (rest_ns <= 0) return;
    left = {static_cast<time_t>(rest_ns / 1000000000LL),
            static_cast<long>(rest_ns % 1000000000LL)};
  }
}

// Ctrl+Z and the sleep on Linux, where the sleep waits for Ctrl+Z itself ----------------
#if defined(TARROWEN_LINUX_CALLS)
// Where the system lets a blocked signal be waited for without taking it (signalfd),
// Ctrl+Z needs no handler: SIGTSTP stays blocked and keeps its default action, and the
// sleep wakes while it is pending, gives the modes back and unblocks it, so that the very
// stop signal that was sent stops the process. A continue that comes at any moment before
// that throws it away, as the kernel does with any pending stop, so no continue is ever
// lost.

// The sleep's timer beside it, readable at the end of the sleep. A timer fd, not a
// timeout of poll's: the kernel lets a poll of a second end up to a millisecond late,
// while a timer fd ends when it is due.
int sleep_timer = -1;

// Opens the timer and the stop requests, unless the parent left SIGTSTP ignored (it stays
// so) or either cannot be opened; says whether the sleep waits for Ctrl+Z. SIGTSTP is
// blocked already, among the handled signals, and stays blocked.
bool wait_for_stops_in_sleep() {
  Handler inherited;
  if (!read_disposition(SIGTSTP, &inherited) || inherited != SIG_DFL) return false;
  const sigset_t stops = just(SIGTSTP);
  sleep_timer = above_standard_streams(posix::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
  if (sleep_timer < 0) return false;
  stop_requests =
      above_standard_streams(posix::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));
  if (stop_requests < 0) {
    (void)posix::close(sleep_timer);
    sleep_timer = -1;
    return false;
  }
  return true;
}

// Stops the process for the SIGTSTP that is pending, from the main flow, with the terminal
// given its modes back meanwhile; returns once it is continued. If a continue threw the
// stop away first, nothing stops, and the modes are taken again.
void stop_for_pending_stop_signal() {
  sigset_t before;
  (void)posix::sigprocmask(SIG_BLOCK, &state.handled_signals, &before);
  restore_modes();
  // Only SIGTSTP is let through. Were the continue's handler let in too, it could take the
  // modes while a second stop signal is on its way, and that stop would find them taken.
  sigset_t during = state.handled_signals;
  sigdelset(&during, SIGTSTP);
  (void)posix::sigprocmask(SIG_SETMASK, &during, nullptr);  // the process stops here
  (void)posix::sigprocmask(SIG_SETMASK, &state.handled_signals, nullptr);
  if (state.modes_changed == 0) change_modes();
  (void)posix::sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The sleep, on the timer, woken early by a pending Ctrl+Z; the time stopped does not
// count.
void timer_sleep(long long ns) {
  long long end = monotonic_ns() + ns;
  for (;;) {
    struct itimerspec due = {};
    due.it_value = {static_cast<time_t>(end / 1000000000LL),
                    static_cast<long>(end % 1000000000LL)};
    // Arming an open timer with a valid time cannot fail.
    (void)posix::timerfd_settime(sleep_timer, TFD_TIMER_ABSTIME, &due, nullptr);
    struct pollfd ready[2] = {{sleep_timer, POLLIN, 0}, {stop_requests, POLLIN, 0}};
    // In the background, it looks now and then whether it has come to the foreground.
    // Interrupted by a handled signal, it waits on for the same end.
    const int look_ms = still_in_background() ? kLookForForegroundNs / 1000000 : -1;
    const int woken = posix::poll(ready, 2, look_ms);
    if (woken <= 0) continue;
    if ((ready[1].revents & POLLIN) != 0) {
      const long long stopped_at = monotonic_ns();
      stop_for_pending_stop_signal();
      end += monotonic_ns() - stopped_at;
      continue;
    }
    if ((ready[0].revents & POLLIN) != 0) return;
  }
}
#else
// Elsewhere the Ctrl+Z handler makes the stop, and the portable sleep serves.
bool wait_for_stops_in_sleep() {
  return false;
}
void timer_sleep(long long) {}
#endif

// Which Ctrl+Z, and every handler, set once ---------------------------------------------

void handle_signals() {
  sigemptyset(&state.handled_signals);
  for_each_ending_signal([](int sig) { sigaddset(&state.handled_signals, sig); });
  sigaddset(&state.handled_signals, SIGTSTP);
  sigaddset(&state.handled_signals, SIGCONT);

  // Held off while they are set, and left so for the stop requests that the sleep waits for.
  sigset_t mask;
  (void)posix::sigprocmask(SIG_BLOCK, &state.handled_signals, &mask);
  for_each_ending_signal([](int sig) { (void)handle_unless_ignored(sig, end_by_signal); });
  bool stop_handled = false;
  if (wait_for_stops_in_sleep()) {
    sigaddset(&mask, SIGTSTP);
  } else {
    stop_handled = handle_unless_ignored(SIGTSTP, stop_for_job_control);
  }
  const bool continue_handled = handle_unless_ignored(SIGCONT, resume_after_stop);
  if (stop_handled && continue_handled) {
    keep_continue_witness();
    sigaddset(&mask, kContinueWitness);
  }
  (void)posix::sigprocmask(SIG_SETMASK, &mask, nullptr);
}

}  // namespace

// Start-up ------------------------------------------------------------------------------

void system::start_process() {
  // A reader that has gone makes a write fail, like any other failed write.
  // A countdown in the background must never stop, whether or not it takes the keyboard:
  // not to write with "stty tostop" (nor lose its output to EIO when its process group is
  // orphaned), not to give the modes back, not to read (it reads only when in the
  // foreground, but may be sent to the background between looking and reading; the read
  // then fails). Ignoring a valid signal cannot fail.
  (void)posix::signal(SIGPIPE, SIG_IGN);
  (void)posix::signal(SIGTTIN, SIG_IGN);
  (void)posix::signal(SIGTTOU, SIG_IGN);
#if defined(TARROWEN_LINUX_CALLS)
  // Linux may wake a sleeper up to 50 us late by default, to batch wake-ups; one wake-up a
  // second gains nothing from that, and every late second shows.
  (void)posix::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // refused: the default stays
#endif
}

void system::sleep_ms(int milliseconds) {
  long long ns = milliseconds * 1000000LL - keys_waited_ns;
  keys_waited_ns = 0;
  if (ns < 0) ns = 0;
  if (stop_requests < 0) {
    plain_sleep(ns);
  } else {
    timer_sleep(ns);
  }
}

// The keyboard --------------------------------------------------------------------------

namespace {

// Whether this process is a command that a shell without job control (a script, "sh -c",
// a subshell) started in the background. Such a command shares the script's process
// group, so the terminal counts it as in the foreground; but the shell started it with
// SIGINT and SIGQUIT ignored and, unless redirected, standard input from /dev/null. Both
// together are the tell: the signals alone would also catch a foreground countdown after a
// deliberate trap '' INT QUIT, which still reads Q as long as its input is the terminal.
bool started_in_background_without_job_control() {
  Handler interrupt, quit;
  if (!read_disposition(SIGINT, &interrupt) || !read_disposition(SIGQUIT, &quit)) return false;
  return interrupt == SIG_IGN && quit == SIG_IGN && posix::isatty(STDIN_FILENO) == 0;
}

// How many bytes the terminal holds for reading; 0 when that cannot be told.
std::size_t terminal_bytes_waiting() {
  int waiting = 0;
  if (posix::ioctl(state.terminal, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
  return static_cast<std::size_t>(waiting);
}

// The key in hand, kept from one take to the next: a sequence whose rest comes late, or a
// key that the codes had no room for.
TerminalReader terminal_reader;

// Whether the keyboard is this process's now: it has the terminal in front, with its
// modes.
bool has_the_keyboard() {
  return state.modes_changed != 0 && in_foreground();
}

// One byte a read, so that not a byte of the key after these is taken.
int read_terminal_byte(void *) {
  unsigned char byte;
  ssize_t got;
  do got = posix::read(state.terminal, &byte, 1);
  while (got < 0 && errno == EINTR);
  return got == 1 ? byte : -1;
}

// A handled signal does not cut the wait short (an Escape and a q that follows it within
// the wait are still Alt+Q): it waits on for what is left. Time stopped by Ctrl+Z meanwhile
// is neither waited nor counted as waited; what it waited comes out of the next sleep. Behind
// (another job has the terminal, or a continue left this one in the background) it waits
// for nothing: the bytes there are not this process's to read.
std::size_t wait_for_terminal_bytes(int milliseconds, int *waited_ms, void *) {
  *waited_ms = 0;
  if (!has_the_keyboard()) return 0;
  const long long began = monotonic_ns();
  const sig_atomic_t stopped_before = state.stopped_ms;
  auto stopped_ns = [stopped_before] {
    return (state.stopped_ms - stopped_before) * 1000000LL;
  };
  struct pollfd ready = {state.terminal, POLLIN, 0};
  int woken;
  for (;;) {
    const long long left_ns = began + milliseconds * 1000000LL + stopped_ns() - monotonic_ns();
    const int left_ms = left_ns <= 0 ? 0 : static_cast<int>((left_ns + 999999) / 1000000);
    woken = posix::poll(&ready, 1, left_ms);
    if (woken >= 0 || errno != EINTR || left_ms == 0) break;
  }
  long long waited = monotonic_ns() - began - stopped_ns();
  if (waited > milliseconds * 1000000LL) waited = milliseconds * 1000000LL;
  if (waited < 0) waited = 0;
  keys_waited_ns += waited;
  *waited_ms = static_cast<int>((waited + 999999) / 1000000);
  if (woken <= 0 || !has_the_keyboard()) return 0;
  return terminal_bytes_waiting();
}

constexpr TerminalBytes kTerminalBytes = {read_terminal_byte, wait_for_terminal_bytes, nullptr};

}  // namespace

void system::take_keyboard() {
  // Keys typed meanwhile belong to the script in the foreground, and so do the modes.
  if (started_in_background_without_job_control()) return;
  // /dev/tty is the terminal itself, whatever standard input and output are.
  // Non-blocking: a key that another reader took between the look and the read makes the
  // read fail instead of waiting for the next key.
  // Standard output (or input, or error) may be closed, and the terminal take its number.
  state.terminal = above_standard_streams(
      posix::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (state.terminal < 0) return;
  state.own_group = posix::getpgrp();
  handle_signals();
  change_modes_safely();
}

bool system::keystroke_waiting() {
  if (state.terminal < 0) return false;
  // Without its modes, this process is in the background: look each second whether it has
  // come to the foreground without being stopped first (or whether changing failed
  // before).
  if (state.modes_changed == 0) {
    if (!in_foreground()) return false;
    change_modes_safely();
  }
  if (!terminal_reader.holds_a_key_to_give() && terminal_bytes_waiting() == 0) return false;
  // Keys are there; they are this process's only while it is in the foreground, which a
  // shell may have ended without stopping it.
  return in_foreground();
}

bool system::read_keystrokes(CodeQueue &codes) {
  if (state.terminal < 0) return false;
  const std::size_t waiting = terminal_bytes_waiting();
  if (waiting == 0 && !terminal_reader.holds_a_key_to_give()) return false;
  return terminal_reader.take(waiting, kTerminalBytes, codes);
}

// Output --------------------------------------------------------------------------------

namespace {

// Standard output's file type, asked once (-1: not yet; 0: it could not be told).
mode_t output_type = static_cast<mode_t>(-1);

mode_t type_of_output() {
  if (output_type == static_cast<mode_t>(-1)) {
    struct stat status;
    output_type = posix::fstat(STDOUT_FILENO, &status) == 0 ? (status.st_mode & S_IFMT) : 0;
  }
  return output_type;
}

#if defined(TARROWEN_LINUX_CALLS)
// Where the sleep waits for Ctrl+Z, Ctrl+Z stays blocked while a write waits on a full pipe
// or socket, and the job would hold its shell until a reader came. So such a write is
// tried first without waiting, and only one that would block waits, for room and for
// Ctrl+Z at once, stopping for Ctrl+Z as the sleep does. Room is not asked first: a pipe
// or socket says it has none (POLLOUT) while an update still fits (the rest of a pipe's
// last page, a socket's buffer above its mark), and a count would wait on a reader that
// never comes. A terminal or a file is written to as it is, with no call before.
//
// How a write is tried without waiting, chosen at the first write with the keyboard taken:
// a socket by send() with MSG_DONTWAIT; a pipe through a second, non-blocking description
// of it (/proc/self/fd/1), since the flags of the one it shares with others are not this
// process's to change; a pipe without /proc is waited on before each write instead.
enum class Writer : std::uint8_t { kUnknown, kPlain, kSocket, kPipe, kRoomFirst };
Writer writer = Writer::kUnknown;
int pipe_without_waiting = -1;

Writer choose_writer() {
  const mode_t type = type_of_output();
  if (type != S_IFIFO && type != S_IFSOCK) return Writer::kPlain;
  // One that does not wait refuses a write when full, and is never waited for.
  const int flags = posix::fcntl(STDOUT_FILENO, F_GETFL, 0);
  if (flags < 0 || (flags & O_NONBLOCK) != 0) return Writer::kPlain;
  if (type == S_IFSOCK) return Writer::kSocket;
  pipe_without_waiting =
      above_standard_streams(posix::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  return pipe_without_waiting >= 0 ? Writer::kPipe : Writer::kRoomFirst;
}

// Waits until standard output has room or Ctrl+Z comes, and stops for Ctrl+Z.
void wait_for_room() {
  for (;;) {
    struct pollfd ready[2] = {{STDOUT_FILENO, POLLOUT, 0}, {stop_requests, POLLIN, 0}};
    if (posix::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;  // the write says what is wrong
    }
    if ((ready[1].revents & POLLIN) == 0) return;  // room, or a fault the write reports
    stop_for_pending_stop_signal();
  }
}

// Writes what standard output takes of `size` bytes, as write() does, waiting only where
// the write would block.
ssize_t write_some(const char *data, std::size_t size) {
  if (stop_requests < 0) return posix::write(STDOUT_FILENO, data, size);
  if (writer == Writer::kUnknown) writer = choose_writer();
  for (;;) {
    ssize_t written;
    switch (writer) {
      case Writer::kSocket:
        written = posix::send(STDOUT_FILENO, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
      case Writer::kPipe:
        written = posix::write(pipe_without_waiting, data, size);
        break;
      case Writer::kRoomFirst:
        wait_for_room();
        [[fallthrough]];
      default:
        return posix::write(STDOUT_FILENO, data, size);
    }
    if (written >= 0 || errno != EAGAIN) return written;
    wait_for_room();
  }
}
#else
// Elsewhere Ctrl+Z's handler stops the process in the middle of a write that waits.
ssize_t write_some(const char *data, std::size_t size) {
  return posix::write(STDOUT_FILENO, data, size);
}
#endif

}  // namespace

int system::write_output(const char *data, std::size_t size) {
  return write_all(data, size, [](const char *bytes, std::size_t count) -> long {
    const ssize_t written = write_some(bytes, count);
    if (written < 0 && errno == EINTR) return 0;
    // EAGAIN on a non-blocking pipe that is full is a refusal too: waiting for a reader
    // could hold the countdown up without end. A write of nothing is one as well.
    return written > 0 ? static_cast<long>(written) : -1;
  });
}

bool system::output_is_device() {
  return type_of_output() == S_IFCHR;
}

// Process end ---------------------------------------------------------------------------

void system::exit_process(int status) {
  if (state.terminal >= 0) {
    // The rest of a key begun is read and dropped while the keyboard is still this
    // process's, so that what the next program reads begins at a key.
    if (has_the_keyboard()) terminal_reader.finish(terminal_bytes_waiting(), kTerminalBytes);
    // Held off for good: no handler may change the modes again once they are given back.
    (void)posix::sigprocmask(SIG_BLOCK, &state.handled_signals, nullptr);
    restore_modes();
  }
  posix::_exit(status);
}

#if defined(TARROWEN_POSIX_SEAM)
void posix::forget_state() {
  state.terminal = -1;
  state.own_group = 0;
  state.saved_modes = {};
  state.counting_modes = {};
  state.modes_changed = 0;
  state.counting_modes_known = 0;
  state.stopped_ms = 0;
  sigemptyset(&state.handled_signals);
  state.witness_kept = 0;
  state.continues_handled = 0;
  stop_requests = -1;
  terminal_reader = TerminalReader();
  keys_waited_ns = 0;
  output_type = static_cast<mode_t>(-1);
#if defined(TARROWEN_LINUX_CALLS)
  sleep_timer = -1;
  writer = Writer::kUnknown;
  pipe_without_waiting = -1;
#endif
}
#endif

}  // namespace runtime
