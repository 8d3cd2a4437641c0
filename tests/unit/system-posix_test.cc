// The POSIX system file's own logic, with its system calls supplied here: short writes,
// EINTR and EAGAIN, a read that another reader beat, a tcsetattr that fails, a terminal
// that keeps a field its own way, and another program changing the modes. What needs a
// kernel (signals delivered, job control, timing) is tried on real terminals instead.
#include <errno.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/keys.h"
#include "runtime/posix-calls.h"
#include "runtime/system.h"

namespace {

// What the system shows the file, and what the file did to it.
struct World {
  // The terminal: what opening /dev/tty gives, its process groups, modes and keys typed.
  int opened = 5;  // the descriptor, or -1 with no terminal
  pid_t group = 100;
  pid_t foreground = 100;
  struct termios modes = {};
  std::string typed;
  std::deque<int> read_errors;    // errno of each read that fails, before the reads that work
  int another_reader_after = -1;  // bytes read before another reader takes the rest
  std::deque<int> poll_errors;    // errno of each poll that fails, before the polls that work
  std::string comes_at_a_wait;    // bytes typed while the first poll that works waits
  std::deque<int> set_errors;     // errno of each tcsetattr that fails (0: works), in order
  // What a tcsetattr that works leaves: the modes asked for, or as the terminal keeps them.
  std::function<void(struct termios &)> terminal_keeps = [](struct termios &) {};
  bool stdin_is_terminal = true;
  std::vector<int> tcsetattr_whens;
  std::vector<int> closed;
  std::vector<int> raised;
  // Standard output: its type and flags, whether /proc gives a second description of it
  // (-1: no /proc), and whether a poll finds room in it. The result of each write or send
  // (> 0: at most that many bytes taken; 0; or minus an errno); with none left, every
  // write takes all it is given.
  mode_t output_type = S_IFIFO;
  int output_flags = O_WRONLY;
  int reopened_output = 12;
  bool output_room = true;
  std::deque<long> write_results;
  int writes = 0;
  std::string written;
  // Signal dispositions as the file set them, how many calls read or set each, and the
  // signal mask at each call that set one to a handler of the file's.
  std::map<int, struct sigaction> actions;
  std::map<int, int> sigaction_calls;
  std::vector<sigset_t> mask_at_each_handler_set;
  // The signal mask as the file set it, and as it was at each tcsetattr.
  sigset_t mask = {};
  std::vector<sigset_t> mask_at_each_set;
  // A Ctrl+Z waiting (SIGTSTP pending, seen where the sleep waits for it), until the file
  // lets it through.
  bool stop_requested = false;
  // What the file asked of the system, in order: "raise N", "kill N" (to itself),
  // "unblock N", "sleep NS", "write FD", "send FLAGS", "poll for room", "stopped".
  std::vector<std::string> calls;
  // The unslept nanoseconds of each nanosleep that a handled signal cuts short, in order;
  // with none left, each sleeps all it is asked.
  std::deque<long> sleeps_cut_with;
  // The monotonic clock, which moves only as the file sleeps, waits, or stands stopped.
  long long now_ns = 1000000000000LL;
  // What happens in each wait for the terminal's bytes (a poll of it alone with a timeout),
  // in order: after `after_ms` of it (or its whole timeout, if shorter), bytes are typed,
  // or the wait is interrupted, or another job takes the terminal, or Ctrl+Z comes (its
  // handler runs, and the process stands stopped `stopped_ms`). With none left, nothing
  // comes in a wait.
  struct WaitStep {
    int after_ms = 0;
    std::string typed = {};
    int error = 0;
    bool goes_behind = false;
    bool ctrl_z = false;
    int stopped_ms = 0;
  };
  std::deque<WaitStep> wait_steps;
  int stop_lasts_ms = 0;        // how long a stop made by the Ctrl+Z handler lasts
  long long timer_due_ns = -1;  // when the sleep's timer is due
};

World world;

// The descriptors of the stop requests (a signalfd) and of the sleep's timer, which the
// Linux path waits on.
constexpr int kStopRequests = 9;
constexpr int kSleepTimer = 8;

// The control characters that the terminal itself holds: Linux's 19, which is fewer than
// the C library's array has room for.
constexpr int kTerminalControlCharacters = NCCS < 19 ? NCCS : 19;

struct Exited {
  int status;
};

// The modes of a terminal as a shell leaves it, every field set to something of its own.
struct termios shell_modes() {
  struct termios modes = {};
  modes.c_iflag = ICRNL | IXON;
  modes.c_oflag = OPOST | ONLCR;
  modes.c_cflag = CS8 | CREAD;
  modes.c_lflag = ISIG | ICANON | ECHO | ECHOE | IEXTEN;
  modes.c_cc[VINTR] = 3;
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 5;
  return modes;
}

bool same(const struct termios &a, const struct termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

int fail_with(int error) {
  errno = error;
  return -1;
}

// What standard output takes of a write or a send.
ssize_t take_output(const void *data, std::size_t size) {
  ++world.writes;
  long result = static_cast<long>(size);
  if (!world.write_results.empty()) {
    result = world.write_results.front();
    world.write_results.pop_front();
  }
  if (result < 0) return fail_with(static_cast<int>(-result));
  const std::size_t taken =
      static_cast<std::size_t>(result) < size ? static_cast<std::size_t>(result) : size;
  world.written.append(static_cast<const char *>(data), taken);
  return static_cast<ssize_t>(taken);
}
}  // namespace

namespace runtime::posix {

void _exit(int status) {
  throw Exited{status};
}
int clock_gettime(clockid_t, struct timespec *now) {
  *now = {static_cast<time_t>(world.now_ns / 1000000000LL),
          static_cast<long>(world.now_ns % 1000000000LL)};
  return 0;
}
int close(int fd) {
  world.closed.push_back(fd);
  return 0;
}
int fcntl(int fd, int command, int argument) {
  if (command == F_DUPFD_CLOEXEC) return argument + 4;
  if (command == F_GETFL && fd == STDOUT_FILENO) return world.output_flags;
  return 0;
}
int fstat(int, struct stat *status) {
  *status = {};
  status->st_mode = world.output_type;
  return 0;
}
pid_t getpgrp() {
  return world.group;
}
pid_t getpid() {
  return 4242;
}
int ioctl(int fd, unsigned long request, int *argument) {
  if (fd != world.opened || request != FIONREAD) return fail_with(EINVAL);
  *argument = static_cast<int>(world.typed.size());
  return 0;
}
int isatty(int) {
  return world.stdin_is_terminal ? 1 : 0;
}
int kill(pid_t, int sig) {
  world.calls.push_back("kill " + std::to_string(sig));
  return 0;
}
int nanosleep(const struct timespec *wanted, struct timespec *left) {
  long long asked = wanted->tv_sec * 1000000000LL + wanted->tv_nsec;
  if (!world.sleeps_cut_with.empty()) {
    const long unslept = world.sleeps_cut_with.front();
    world.sleeps_cut_with.pop_front();
    world.now_ns += asked - unslept;
    world.calls.push_back("sleep " + std::to_string(asked - unslept));
    *left = {static_cast<time_t>(unslept / 1000000000L), unslept % 1000000000L};
    return fail_with(EINTR);
  }
  world.now_ns += asked;
  world.calls.push_back("sleep " + std::to_string(asked));
  return 0;
}
int open(const char *path, int) {
  if (std::string(path) == "/proc/self/fd/1") {
    return world.reopened_output >= 0 ? world.reopened_output : fail_with(ENOENT);
  }
  return world.opened >= 0 ? world.opened : fail_with(ENXIO);
}
int poll(struct pollfd *fds, nfds_t count, int timeout_ms) {
  if (count == 1 && fds[0].fd == world.opened && timeout_ms > 0) {
    world.calls.push_back("wait " + std::to_string(timeout_ms));
    if (world.wait_steps.empty()) {
      world.now_ns += timeout_ms * 1000000LL;
    } else {
      const World::WaitStep step = world.wait_steps.front();
      world.wait_steps.pop_front();
      world.now_ns += std::min(step.after_ms, timeout_ms) * 1000000LL;
      if (step.after_ms <= timeout_ms) {
        world.typed += step.typed;
        if (step.goes_behind) world.foreground = 200;
        if (step.ctrl_z) {
          // As the system runs a handler: with its signal and its mask blocked.
          world.stop_lasts_ms = step.stopped_ms;
          const sigset_t before = world.mask;
          for (int sig = 1; sig < NSIG; ++sig) {
            if (sigismember(&world.actions[SIGTSTP].sa_mask, sig) == 1) {
              sigaddset(&world.mask, sig);
            }
          }
          sigaddset(&world.mask, SIGTSTP);
          world.actions[SIGTSTP].sa_handler(SIGTSTP);
          world.mask = before;
          // Continued: the continue's handler runs once the stop's has returned.
          world.actions[SIGCONT].sa_handler(SIGCONT);
        }
        if (step.error != 0) return fail_with(step.error);
      }
    }
  }
  if (!world.poll_errors.empty()) {
    const int error = world.poll_errors.front();
    world.poll_errors.pop_front();
    return fail_with(error);
  }
  world.typed += world.comes_at_a_wait;
  world.comes_at_a_wait.clear();
  int ready = 0;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].fd == STDOUT_FILENO) {
      world.calls.emplace_back("poll for room");
      fds[i].revents = world.output_room ? POLLOUT : 0;
      if (fds[i].revents != 0) ++ready;
      continue;
    }
    if (fds[i].fd == kStopRequests) {
      fds[i].revents = world.stop_requested ? POLLIN : 0;
      if (fds[i].revents != 0) ++ready;
      continue;
    }
    if (fds[i].fd == kSleepTimer && !world.stop_requested) {
      // The sleep waits until its timer is due.
      if (world.timer_due_ns > world.now_ns) world.now_ns = world.timer_due_ns;
      fds[i].revents = POLLIN;
      ++ready;
      continue;
    }
    fds[i].revents = fds[i].fd == world.opened && !world.typed.empty() ? POLLIN : 0;
    if (fds[i].revents != 0) ++ready;
  }
  return ready;
}
int raise(int sig) {
  world.raised.push_back(sig);
  world.calls.push_back("raise " + std::to_string(sig));
  return 0;
}
ssize_t read(int fd, void *data, std::size_t size) {
  if (fd != world.opened || size < 1) return fail_with(EBADF);
  if (!world.read_errors.empty()) {
    const int error = world.read_errors.front();
    world.read_errors.pop_front();
    return fail_with(error);
  }
  if (world.another_reader_after == 0) world.typed.clear();
  if (world.typed.empty()) return fail_with(EAGAIN);
  *static_cast<char *>(data) = world.typed.front();
  world.typed.erase(0, 1);
  --world.another_reader_after;
  return 1;
}
int sigaction(int sig, const struct sigaction *action, struct sigaction *old) {
  ++world.sigaction_calls[sig];
  if (action != nullptr && action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN) {
    world.mask_at_each_handler_set.push_back(world.mask);
  }
  if (old != nullptr) *old = world.actions[sig];  // never set: zero, the default action
  if (action != nullptr) world.actions[sig] = *action;
  return 0;
}
Handler signal(int sig, Handler handler) {
  const Handler before = world.actions[sig].sa_handler;
  world.actions[sig].sa_handler = handler;
  return before;
}
int sigpending(sigset_t *set) {
  sigemptyset(set);
  return 0;
}
int sigprocmask(int how, const sigset_t *set, sigset_t *old) {
  if (old != nullptr) *old = world.mask;
  if (set == nullptr) return 0;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(set, sig) != 1) continue;
    if (how == SIG_UNBLOCK && sigismember(&world.mask, sig) == 1) {
      world.calls.push_back("unblock " + std::to_string(sig));
      // The Ctrl+Z handler lets its stop through: the process stands stopped a while.
      if (sig == SIGTSTP) world.now_ns += world.stop_lasts_ms * 1000000LL;
    }
    if (how == SIG_BLOCK) sigaddset(&world.mask, sig);
    if (how == SIG_UNBLOCK) sigdelset(&world.mask, sig);
  }
  if (how == SIG_SETMASK) world.mask = *set;
  // A Ctrl+Z waiting, let through: the process stops here, and is continued.
  if (world.stop_requested && sigismember(&world.mask, SIGTSTP) == 0) {
    world.stop_requested = false;
    world.calls.emplace_back("stopped");
  }
  return 0;
}
int tcgetattr(int fd, struct termios *modes) {
  if (fd != world.opened) return fail_with(ENOTTY);
  // As Linux fills in musl's struct termios: only as far as the kernel's own structure
  // goes. The rest is whatever the caller's memory held, different at every call.
  static unsigned char garbage = 0x5a;
  *modes = world.modes;
  for (int i = kTerminalControlCharacters; i < NCCS; ++i) modes->c_cc[i] = ++garbage;
  return 0;
}
pid_t tcgetpgrp(int) {
  return world.foreground;
}
int tcsetattr(int fd, int when, const struct termios *modes) {
  if (fd != world.opened) return fail_with(ENOTTY);
  world.tcsetattr_whens.push_back(when);
  world.mask_at_each_set.push_back(world.mask);
  if (!world.set_errors.empty()) {
    const int error = world.set_errors.front();
    world.set_errors.pop_front();
    if (error != 0) return fail_with(error);
  }
  world.modes = *modes;
  for (int i = kTerminalControlCharacters; i < NCCS; ++i) world.modes.c_cc[i] = 0;
  world.terminal_keeps(world.modes);
  return 0;
}
ssize_t write(int fd, const void *data, std::size_t size) {
  world.calls.push_back("write " + std::to_string(fd));
  return take_output(data, size);
}
#if defined(__linux__) && !defined(TARROWEN_GENERIC_POSIX)
int prctl(int, unsigned long, unsigned long, unsigned long, unsigned long) {
  return 0;
}
ssize_t send(int, const void *data, std::size_t size, int flags) {
  world.calls.push_back((flags & MSG_DONTWAIT) != 0 ? "send without waiting" : "send");
  return take_output(data, size);
}
int signalfd(int, const sigset_t *, int) {
  return kStopRequests;
}
int timerfd_create(clockid_t, int) {
  return kSleepTimer;
}
int timerfd_settime(int, int, const struct itimerspec *due, struct itimerspec *) {
  const long long at = due->it_value.tv_sec * 1000000000LL + due->it_value.tv_nsec;
  world.calls.push_back("sleep " + std::to_string(at - world.now_ns));
  world.timer_due_ns = at;
  return 0;
}
#endif

}  // namespace runtime::posix

namespace {

using runtime::system::exit_process;
using runtime::system::keystroke_waiting;
using runtime::system::read_keystrokes;
using runtime::system::take_keyboard;
using runtime::system::write_output;

class PosixSeam : public testing::Test {
 protected:
  void SetUp() override {
    world = World{};
    sigemptyset(&world.mask);
    world.modes = shell_modes();
    runtime::posix::forget_state();
  }

  // Ends the process as the command does, and says with what status.
  static int end() {
    try {
      exit_process(0);
    } catch (const Exited &exited) {
      return exited.status;
    }
    return -1;
  }

  // The codes of one take from the keyboard; none when it took nothing.
  static std::vector<int> take() {
    runtime::CodeQueue codes;
    std::vector<int> taken;
    if (!read_keystrokes(codes)) return taken;
    while (!codes.empty()) taken.push_back(codes.take());
    return taken;
  }

  static void (*handler(int sig))(int) { return world.actions[sig].sa_handler; }
};

// Output ---------------------------------------------------------------------------------

struct WriteCase {
  const char *name;
  std::deque<long> results;
  int returned;
  std::string written;
  int writes;
};

class PosixSeamWrites : public PosixSeam, public testing::WithParamInterface<WriteCase> {};

TEST_P(PosixSeamWrites, GoOnAfterShortWritesAndInterruptionsAndStopAtARefusal) {
  world.write_results = GetParam().results;
  EXPECT_EQ(write_output("0123456789", 10), GetParam().returned);
  EXPECT_EQ(world.written, GetParam().written);
  EXPECT_EQ(world.writes, GetParam().writes);
}

const WriteCase kWrites[] = {
    {"whole_at_once", {}, 0, "0123456789", 1},
    {"short_writes_go_on_in_order", {3, 3, 3}, 0, "0123456789", 4},
    {"one_byte_at_a_time", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0, "0123456789", 10},
    {"interrupted_before_any_byte_is_tried_again", {-EINTR, -EINTR}, 0, "0123456789", 3},
    {"interrupted_between_short_writes", {4, -EINTR, 2, -EINTR}, 0, "0123456789", 5},
    {"a_full_non_blocking_pipe_is_a_refusal_not_waited_for", {-EAGAIN}, -1, "", 1},
    {"a_full_pipe_midway_refuses_the_rest", {6, -EAGAIN}, -1, "012345", 2},
    {"a_reader_gone", {-EPIPE}, -1, "", 1},
    {"a_write_of_nothing_is_a_refusal", {0}, -1, "", 1},
    {"a_hung_up_terminal", {5, -EIO}, -1, "01234", 2},
};
INSTANTIATE_TEST_SUITE_P(Output, PosixSeamWrites, testing::ValuesIn(kWrites),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PosixSeam, OnlyACharacterDeviceCountsAsADevice) {
  for (const mode_t type : {S_IFIFO, S_IFSOCK, S_IFREG}) {
    runtime::posix::forget_state();
    world.output_type = type;
    EXPECT_FALSE(runtime::system::output_is_device()) << "type " << type;
  }
  runtime::posix::forget_state();
  world.output_type = S_IFCHR;
  EXPECT_TRUE(runtime::system::output_is_device());
}

#if defined(__linux__) && !defined(TARROWEN_GENERIC_POSIX)
// Where the sleep waits for Ctrl+Z, a write that would block on a pipe or socket waits for
// room and Ctrl+Z at once; one that fits is written at once, whatever a poll says of room.
struct RoomCase {
  const char *name;
  mode_t type;
  int reopened_output;          // the pipe's second description from /proc; -1 without
  bool room;                    // what a poll says
  std::deque<long> results;     // of each write or send
  bool stop;                    // a Ctrl+Z waiting while the write waits
  std::deque<int> poll_errors;  // of the polls for room
  std::vector<std::string> calls;
};

class PosixSeamWritesWithTheKeyboardTaken : public PosixSeam,
                                            public testing::WithParamInterface<RoomCase> {};

TEST_P(PosixSeamWritesWithTheKeyboardTaken, WaitOnlyWhereTheWriteWouldBlock) {
  const RoomCase &c = GetParam();
  world.output_type = c.type;
  world.reopened_output = c.reopened_output;
  take_keyboard();
  world.calls.clear();
  world.output_room = c.room;
  world.write_results = c.results;
  world.stop_requested = c.stop;
  world.poll_errors = c.poll_errors;
  EXPECT_EQ(write_output("\r3 ", 3), 0);
  EXPECT_EQ(world.written, "\r3 ");
  EXPECT_EQ(world.calls, c.calls);
}

const RoomCase kRoomCases[] = {
    // A one-page pipe holding a byte: no free page, so no room by poll, but the update
    // fits the page.
    {"a_pipe_that_says_no_room_but_takes_the_update",
     S_IFIFO,
     12,
     false,
     {},
     false,
     {},
     {"write 12"}},
    {"a_full_pipe_is_waited_on_then_written",
     S_IFIFO,
     12,
     true,
     {-EAGAIN},
     false,
     {},
     {"write 12", "poll for room", "write 12"}},
    {"a_short_write_goes_on_without_waiting",
     S_IFIFO,
     12,
     true,
     {1, 2},
     false,
     {},
     {"write 12", "write 12"}},
    {"ctrl_z_while_a_full_pipe_is_waited_on_stops_at_once",
     S_IFIFO,
     12,
     false,
     {-EAGAIN},
     true,
     {},
     {"write 12", "poll for room", "stopped", "poll for room", "write 12"}},
    {"an_interrupted_wait_for_room_is_tried_again",
     S_IFIFO,
     12,
     true,
     {-EAGAIN},
     false,
     {EINTR},
     {"write 12", "poll for room", "write 12"}},
    {"a_socket_is_sent_to_without_waiting",
     S_IFSOCK,
     12,
     false,
     {},
     false,
     {},
     {"send without waiting"}},
    {"ctrl_z_while_a_full_socket_is_waited_on_stops_at_once",
     S_IFSOCK,
     12,
     false,
     {-EAGAIN},
     true,
     {},
     {"send without waiting", "poll for room", "stopped", "poll for room",
      "send without waiting"}},
    // Without /proc, a pipe is waited on before each write.
    {"without_proc_a_pipe_is_waited_on_first",
     S_IFIFO,
     -1,
     true,
     {},
     false,
     {},
     {"poll for room", "write 1"}},
    {"a_file_is_written_as_it_is", S_IFREG, 12, false, {}, false, {}, {"write 1"}},
};
INSTANTIATE_TEST_SUITE_P(Output, PosixSeamWritesWithTheKeyboardTaken,
                         testing::ValuesIn(kRoomCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PosixSeam, ANonBlockingPipeIsNeverWaitedOn) {
  world.output_flags = O_WRONLY | O_NONBLOCK;
  take_keyboard();
  world.calls.clear();
  world.write_results = {-EAGAIN};
  EXPECT_EQ(write_output("\r3 ", 3), -1);
  EXPECT_EQ(world.calls, std::vector<std::string>{"write 1"});
}
#endif

// Reading the keyboard --------------------------------------------------------------------

TEST_F(PosixSeam, AReadInterruptedIsTriedAgain) {
  take_keyboard();
  world.typed = "q";
  world.read_errors = {EINTR, EINTR};
  EXPECT_TRUE(keystroke_waiting());
  EXPECT_EQ(take(), std::vector<int>{'q'});
  EXPECT_EQ(world.typed, "");
}

TEST_F(PosixSeam, AKeyWhoseRestAnotherReaderTookEndsWithWhatCame) {
  take_keyboard();
  world.typed = "\x1b[A";
  // After the first byte, another reader takes the rest: the read fails rather than
  // waiting, and is not tried again.
  world.another_reader_after = 1;
  EXPECT_EQ(take(), std::vector<int>{27}) << "Escape, from the one byte that came";
}

TEST_F(PosixSeam, AnInterruptedWaitForTheRestOfAKeyGoesOn) {
  take_keyboard();
  world.typed = "\x1b";
  // A signal interrupts the wait, which goes on for what is left; the rest comes then.
  world.poll_errors = {EINTR};
  world.comes_at_a_wait = "[A";
  EXPECT_EQ(take(), (std::vector<int>{0xe0, 0x48}));
}

// The waits for a key's rest ---------------------------------------------------------------

// All the waits of a take come out of the next sleep, and only out of that one.
TEST_F(PosixSeam, TheWaitsOfATakeComeOutOfTheNextSleepAllOfThemOnce) {
  take_keyboard();
  world.typed = "\x1b";
  world.wait_steps = {{20, "\x1b"}};  // Escape twice, 20 ms apart, then nothing
  world.calls.clear();
  EXPECT_EQ(take(), (std::vector<int>{0x00, 0x00}));
  runtime::system::sleep_ms(1000);
  runtime::system::sleep_ms(1000);
  const std::vector<std::string> expected = {"wait 75", "wait 55", "sleep 925000000",
                                             "sleep 1000000000"};
  EXPECT_EQ(world.calls, expected);
}

TEST_F(PosixSeam, AWaitThatASignalCutsGoesOnForWhatIsLeftOfIt) {
  take_keyboard();
  world.typed = "\x1b";
  world.wait_steps = {{20, "", EINTR}, {10, "["}, {0, "A"}};
  world.calls.clear();
  EXPECT_EQ(take(), (std::vector<int>{0xe0, 0x48}));
  runtime::system::sleep_ms(1000);
  const std::vector<std::string> expected = {"wait 75", "wait 55", "wait 45",
                                             "sleep 970000000"};
  EXPECT_EQ(world.calls, expected);
}

// A wait that finds another job in front reads nothing: the key begun stays begun, and the
// bytes typed meanwhile are read once this process has the terminal again.
TEST_F(PosixSeam, AWaitBehindReadsNothingAndTheKeyBegunStaysBegun) {
  take_keyboard();
  world.typed = "\x1bO";
  world.wait_steps = {{20, "Q", 0, true}};
  EXPECT_EQ(take(), std::vector<int>{});
  EXPECT_EQ(world.typed, "Q");
  EXPECT_FALSE(keystroke_waiting());
  world.foreground = world.group;
  EXPECT_TRUE(keystroke_waiting());
  EXPECT_EQ(take(), (std::vector<int>{0x00, 0x3c})) << "F2, never Q";
}

// At the end the key whose first bytes were taken is read to its end and dropped, so that
// the next program starts at a key.
TEST_F(PosixSeam, TheEndReadsTheRestOfAKeyBegunAndDropsIt) {
  take_keyboard();
  world.typed = std::string(62, '\xe9') + "\x1b]0;t\x1b[6~z";
  EXPECT_EQ(take().size(), 64u) << "the codes full";
  EXPECT_EQ(end(), 0);
  EXPECT_EQ(world.typed, "z");
}

TEST_F(PosixSeam, TheEndReadsNothingWithNoKeyInHand) {
  take_keyboard();
  world.typed = "ab";
  EXPECT_EQ(take(), std::vector<int>{'a'});
  EXPECT_EQ(end(), 0);
  EXPECT_EQ(world.typed, "b");
}

#if !defined(__linux__) || defined(TARROWEN_GENERIC_POSIX)
// Where the Ctrl+Z handler makes the stop, it may stop the process inside a wait: the time
// stopped is neither waited, nor taken out of the next sleep as if it had been.
TEST_F(PosixSeam, TimeStoppedByCtrlZInAWaitIsNotWaitedTime) {
  take_keyboard();
  world.typed = "\x1b";
  world.wait_steps = {{20, "", EINTR, false, true, 3000}, {10, "q"}};
  world.calls.clear();
  EXPECT_EQ(take(), (std::vector<int>{0x00, 0x10})) << "Escape and q within the wait: Alt+Q";
  runtime::system::sleep_ms(1000);
  EXPECT_EQ(world.calls.back(), "sleep 970000000");
}
#endif

// A key that found no room when the codes filled up is still waiting, with nothing left on
// the terminal: the next take gives it.
TEST_F(PosixSeam, AKeyThatFoundNoRoomIsStillWaiting) {
  take_keyboard();
  world.typed = std::string(64, '\xe9');  // Latin-1: each ended by the next
  EXPECT_EQ(take(), std::vector<int>(63, 0xe9));
  EXPECT_TRUE(world.typed.empty());
  EXPECT_TRUE(keystroke_waiting());
  EXPECT_EQ(take(), std::vector<int>{0xe9});
  EXPECT_FALSE(keystroke_waiting());
}

TEST_F(PosixSeam, NoTerminalMeansNoKeysAndNothingToGiveBack) {
  world.opened = -1;
  take_keyboard();
  world.typed = "q";
  EXPECT_FALSE(keystroke_waiting());
  EXPECT_EQ(take(), std::vector<int>{});
  EXPECT_EQ(end(), 0);
  EXPECT_TRUE(world.tcsetattr_whens.empty());
}

TEST_F(PosixSeam, AScriptsBackgroundCommandLeavesTheTerminalAlone) {
  world.actions[SIGINT].sa_handler = SIG_IGN;
  world.actions[SIGQUIT].sa_handler = SIG_IGN;
  world.stdin_is_terminal = false;
  take_keyboard();
  world.typed = "q";
  EXPECT_FALSE(keystroke_waiting());
  EXPECT_EQ(end(), 0);
  EXPECT_TRUE(world.tcsetattr_whens.empty());
}

TEST_F(PosixSeam, ATerminalOpenedOnAClosedStandardStreamsNumberMovesAbove) {
  world.opened = 1;
  // The descriptor that fcntl gives the mock is its argument plus 4: 7 for 3.
  take_keyboard();
  EXPECT_EQ(world.closed, std::vector<int>{1});
}

// The terminal's modes ------------------------------------------------------------------

TEST_F(PosixSeam, TakingTheKeyboardClearsOnlyEchoAndLineInputAndTheEndGivesAllBack) {
  take_keyboard();
  struct termios expected = shell_modes();
  expected.c_lflag &= ~(ICANON | ECHO);
  expected.c_cc[VMIN] = 1;
  expected.c_cc[VTIME] = 0;
  EXPECT_TRUE(same(world.modes, expected));
  EXPECT_EQ(world.tcsetattr_whens, std::vector<int>{TCSANOW}) << "never TCSAFLUSH";
  EXPECT_EQ(end(), 0);
  EXPECT_TRUE(same(world.modes, shell_modes()));
}

// tcgetattr leaves the control characters past the terminal's own as it found them (musl
// does so): a comparison that read them would never find the modes as this process set
// them, and would leave the terminal without echo at every end.
TEST_F(PosixSeam, ModesAreComparedOnlyInWhatTheTerminalFillsIn) {
  take_keyboard();
  EXPECT_EQ(world.modes.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(end(), 0);
  EXPECT_TRUE(same(world.modes, shell_modes())) << "echo and line input given back";
  EXPECT_EQ(world.tcsetattr_whens.size(), 2u);
}

TEST_F(PosixSeam, ModesThatAnotherProgramChangedMeanwhileAreLeftAsItSetThem) {
  take_keyboard();
  world.modes.c_lflag |= ECHO;  // a shell that took the terminal back, say
  const struct termios theirs = world.modes;
  EXPECT_EQ(end(), 0);
  EXPECT_TRUE(same(world.modes, theirs));
  EXPECT_EQ(world.tcsetattr_whens.size(), 1u) << "nothing set at the end";
}

TEST_F(PosixSeam, ATerminalThatKeepsAFieldItsOwnWayStillGetsItsModesBack) {
  // Asked for VTIME 0, this terminal keeps 1: the modes it holds are what count as ours.
  world.terminal_keeps = [](struct termios &modes) {
    if ((modes.c_lflag & ICANON) == 0) modes.c_cc[VTIME] = 1;
  };
  take_keyboard();
  EXPECT_EQ(end(), 0);
  EXPECT_TRUE(same(world.modes, shell_modes()));
}

class PosixSeamFailingTcsetattr : public PosixSeam, public testing::WithParamInterface<int> {};

TEST_P(PosixSeamFailingTcsetattr, LeavesNothingToGiveBackAndIsTriedAgainAtTheNextLook) {
  world.set_errors = {GetParam()};
  take_keyboard();
  EXPECT_TRUE(same(world.modes, shell_modes()));
  EXPECT_FALSE(keystroke_waiting());  // tried again here, and this time it works
  EXPECT_EQ(world.tcsetattr_whens.size(), 2u);
  EXPECT_EQ(world.modes.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(end(), 0);
  EXPECT_TRUE(same(world.modes, shell_modes()));
}

TEST_P(PosixSeamFailingTcsetattr, AtEveryLookNeverGivesBackWhatItNeverSet) {
  world.set_errors = {GetParam(), GetParam(), GetParam()};
  take_keyboard();
  EXPECT_FALSE(keystroke_waiting());
  EXPECT_FALSE(keystroke_waiting());
  EXPECT_EQ(end(), 0);
  EXPECT_EQ(world.tcsetattr_whens.size(), 3u) << "none at the end";
  EXPECT_TRUE(same(world.modes, shell_modes()));
}

INSTANTIATE_TEST_SUITE_P(Errors, PosixSeamFailingTcsetattr, testing::Values(EIO, EINTR, EINVAL),
                         [](const auto &info) {
                           return std::string(info.param == EIO     ? "EIO"
                                              : info.param == EINTR ? "EINTR"
                                                                    : "EINVAL");
                         });

TEST_F(PosixSeam, ModesAreTakenOnlyOnceTheProcessIsInTheForeground) {
  world.foreground = 200;
  take_keyboard();
  world.typed = "q";
  EXPECT_FALSE(keystroke_waiting()) << "keys in the background are not this process's";
  EXPECT_TRUE(world.tcsetattr_whens.empty());
  world.foreground = world.group;  // "fg" with no continue
  EXPECT_TRUE(keystroke_waiting());
  EXPECT_EQ(world.tcsetattr_whens.size(), 1u);
  EXPECT_EQ(take(), std::vector<int>{'q'});
}

TEST_F(PosixSeam, KeysTypedOnceAShellTookTheTerminalWithoutAStopAreNotThisProcesss) {
  take_keyboard();
  world.foreground = 200;  // a shell that put the job in the background with no stop
  world.typed = "q";
  EXPECT_FALSE(keystroke_waiting());
  EXPECT_EQ(world.typed, "q") << "left for the shell";
}

TEST_F(PosixSeam, AContinueInTheBackgroundLeavesTheShellsModesAtTheEnd) {
  take_keyboard();
  // Stopped by a signal that no handler sees, then continued in the background: the
  // terminal is the shell's, whatever modes it holds, even the very ones this process set
  // (which the shell keeps for the job, or another countdown set).
  const struct termios shells = world.modes;
  world.foreground = 200;
  ASSERT_NE(handler(SIGCONT), nullptr);
  handler(SIGCONT)(SIGCONT);
  EXPECT_EQ(end(), 0);
  EXPECT_TRUE(same(world.modes, shells));
}

// Stopped by a signal no handler sees, continued behind, then given the terminal back by a
// parent that left the modes as they were: the terminal holds this process's own counting
// modes, and the end gives back those from before it first changed them.
TEST_F(PosixSeam, BackInFrontWithItsOwnModesStillOnItGivesBackTheOnesFromBefore) {
  take_keyboard();
  world.foreground = 200;
  handler(SIGCONT)(SIGCONT);
  world.foreground = world.group;
  EXPECT_FALSE(keystroke_waiting());  // takes the terminal again
  EXPECT_EQ(end(), 0);
  EXPECT_TRUE(same(world.modes, shell_modes())) << "echo and line input given back";
}

TEST_F(PosixSeam, AContinueInTheForegroundTakesTheModesAgain) {
  take_keyboard();
  world.modes = shell_modes();  // given back while it was stopped
  handler(SIGCONT)(SIGCONT);
  EXPECT_EQ(world.modes.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(end(), 0);
  EXPECT_TRUE(same(world.modes, shell_modes()));
}

TEST_F(PosixSeam, AnEndingSignalGivesTheModesBackThenTakesItsDefaultAction) {
  take_keyboard();
  ASSERT_NE(handler(SIGTERM), nullptr);
  handler(SIGTERM)(SIGTERM);
  EXPECT_TRUE(same(world.modes, shell_modes()));
  EXPECT_EQ(handler(SIGTERM), SIG_DFL);
  EXPECT_EQ(world.raised, std::vector<int>{SIGTERM});
}

TEST_F(PosixSeam, ASignalIgnoredByTheParentStaysIgnored) {
  world.actions[SIGHUP].sa_handler = SIG_IGN;  // nohup
  take_keyboard();
  EXPECT_EQ(handler(SIGHUP), SIG_IGN);
  EXPECT_NE(handler(SIGTERM), SIG_DFL);
}

// The raised signal is let through in the handler itself: left blocked, it would come only
// when the handler returns, after a continue pending meanwhile had taken the modes again.
TEST_F(PosixSeam, AnEndingSignalIsLetThroughInItsHandler) {
  take_keyboard();
  // As the system runs a handler: with the handled signals blocked.
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGTERM, SIGINT, SIGTSTP, SIGCONT}) sigaddset(&handled, sig);
  world.mask = handled;
  world.calls.clear();
  handler(SIGTERM)(SIGTERM);
  const std::vector<std::string> expected = {"raise " + std::to_string(SIGTERM),
                                             "unblock " + std::to_string(SIGTERM)};
  EXPECT_EQ(world.calls, expected);
  EXPECT_TRUE(same(world.modes, shell_modes()));
}

TEST_F(PosixSeam, AtTheEndTheModesAreGivenBackWithTheHandlersHeldOff) {
  take_keyboard();
  EXPECT_EQ(end(), 0);
  ASSERT_FALSE(world.mask_at_each_set.empty());
  const sigset_t &mask = world.mask_at_each_set.back();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) {
    EXPECT_EQ(sigismember(&mask, sig), 1) << "signal " << sig;
  }
  EXPECT_TRUE(same(world.modes, shell_modes()));
}

#if !defined(__linux__) || defined(TARROWEN_GENERIC_POSIX)
// Where the Ctrl+Z handler makes the stop: every continue plants its witness again.
TEST_F(PosixSeam, EachContinuePlantsTheWitnessAgain) {
  take_keyboard();
  const std::string witness = "kill " + std::to_string(SIGTTIN);
  auto planted = [&] { return std::count(world.calls.begin(), world.calls.end(), witness); };
  EXPECT_EQ(planted(), 1);
  handler(SIGCONT)(SIGCONT);
  EXPECT_EQ(planted(), 2);
  handler(SIGCONT)(SIGCONT);
  EXPECT_EQ(planted(), 3);
}

// In the background the portable sleep sleeps a second in slices, to look for the front
// between them; a handled signal that cuts one short leaves the rest to the next.
TEST_F(PosixSeam, InTheBackgroundASecondIsSleptInSlicesThatAddUpToIt) {
  world.foreground = 200;  // another job has the terminal
  take_keyboard();
  world.calls.clear();
  world.sleeps_cut_with = {0, 20000000};  // the second slice is cut 20 ms short
  runtime::system::sleep_ms(1000);
  long long slept = 0;
  for (const std::string &call : world.calls) {
    if (call.rfind("sleep ", 0) != 0) continue;
    const long long ns = std::stoll(call.substr(6));
    EXPECT_LE(ns, 50000000) << "a slice of at most 50 ms";
    slept += ns;
  }
  EXPECT_EQ(slept, 1000000000LL);
}
#endif

// No signal finds its action half set: one call sets each handler and says what it
// replaced, so no signal comes between a look and a set; only an ignore that the parent
// left takes a second call, which puts it back (and throws away one that came meanwhile,
// as the ignore would have). SIGINT and SIGQUIT are looked at once before, to tell a
// script's background command.
// The handled signals are held off while their handlers are set: one that comes meanwhile
// waits for its handler, and a handler that ran while others are still being set could
// find the state half made.
TEST_F(PosixSeam, TheSignalsAreHeldOffWhileTheirHandlersAreSet) {
  take_keyboard();
  ASSERT_GT(world.mask_at_each_handler_set.size(), 20u);
  for (const sigset_t &mask : world.mask_at_each_handler_set) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCONT, SIGUSR1}) {
      EXPECT_EQ(sigismember(&mask, sig), 1) << "signal " << sig;
    }
  }
}

TEST_F(PosixSeam, NoSignalFindsItsActionHalfSet) {
  world.actions[SIGHUP].sa_handler = SIG_IGN;
  take_keyboard();
  ASSERT_GT(world.sigaction_calls.size(), 20u);
  for (const auto &[sig, calls] : world.sigaction_calls) {
    const int looks = sig == SIGINT || sig == SIGQUIT ? 1 : 0;
    const int put_back = sig == SIGHUP ? 1 : 0;
    EXPECT_EQ(calls, 1 + looks + put_back) << "signal " << sig;
  }
}

}  // namespace
