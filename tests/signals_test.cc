// However the command ends or pauses, the terminal gets its modes back: interrupt keys,
// termination signals, Ctrl+Z and job control, and faults on standard output.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "checks.h"
#include "pty-harness.h"

namespace {

using terminal::counting_modes;
using terminal::expect_modes_restored;
using terminal::Job;
using terminal::Options;
using terminal::Output;
using terminal::Session;

std::vector<std::string> tarrowen(const std::string &seconds) {
  return terminal::tarrowen({seconds});
}

std::string ended_with(int wait_status) {
  return "ended " + std::to_string(wait_status);
}
constexpr int kExitedZero = 0;  // the wait status of an exit with status 0

struct EndingSignal {
  const char *name;
  int signal;
  const char *key;  // typed on the terminal; nullptr: sent with kill
};

class EndingSignals : public testing::TestWithParam<EndingSignal> {};

// What the command showed, without the line that qemu-user writes on the terminal itself
// when a signal that dumps core ends the program it runs.
std::string shown_by_the_command(const Session &session) {
  std::string shown = session.output();
  if (terminal::emulator() == nullptr) return shown;
  const size_t at = shown.find("qemu: uncaught target signal");
  if (at != std::string::npos) shown.erase(at, shown.find('\n', at) + 1 - at);
  return shown;
}

#if defined(SIGRTMIN)
// The first real-time signal that the running command's C library lets it catch, read
// from what it catches (/proc/PID/status); 0 without /proc. C libraries keep the lowest
// real-time signals for themselves: glibc 32 and 33, musl 32 to 34.
int first_real_time_signal_caught(pid_t pid) {
  const std::string caught = terminal::status_field(pid, "SigCgt");
  if (caught.empty()) return 0;
  const unsigned long long bits = std::stoull(caught, nullptr, 16);
  for (int sig = 32; sig <= 64; ++sig) {
    if ((bits >> (sig - 1) & 1) != 0) return sig;
  }
  return 0;
}
#endif

TEST_P(EndingSignals, GiveTheModesBackAndEndTheProcessByTheSignal) {
  const EndingSignal &c = GetParam();
  int sent = c.signal;
#if defined(SIGRTMIN)
  if (terminal::emulator() != nullptr && c.signal == SIGRTMIN) {
    GTEST_SKIP() << "under " << terminal::emulator()
                 << ": qemu-user keeps the first real-time signals for itself, so the "
                    "command's SIGRTMIN is not the one sent here (natively this runs)";
  }
#endif
  Session session(tarrowen("5"));
  session.wait_until(1400);
  ASSERT_TRUE(counting_modes(session));
#if defined(SIGRTMIN)
  if (c.signal == SIGRTMIN) {
    // The command's own first real-time signal, which is this test's only where both are
    // linked with the same C library: the command built here must catch this one.
    const int first = first_real_time_signal_caught(session.pid());
    if (first != 0 && first != SIGRTMIN) {
      ASSERT_NE(std::getenv("TARROWEN_UNDER_TEST"), nullptr)
          << "the command built here does not catch signal " << SIGRTMIN;
      ASSERT_LE(first, 35) << "no C library keeps more than signals 32 to 34";
      std::printf("the command's C library keeps signals up to %d for itself: sent %d\n",
                  first - 1, first);
      sent = first;
    }
  }
#endif
  if (c.key != nullptr) {
    session.type(c.key);
  } else {
    session.signal(sent);
  }
  const int status = session.finish();
  ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
  EXPECT_EQ(WTERMSIG(status), sent) << "the parent must see the real signal";
  EXPECT_LT(session.ended_at_ms(), 2000) << "the signal ends the wait at once";
  EXPECT_EQ(shown_by_the_command(session), "\r5 ") << "nothing is written after the last count";
  expect_modes_restored(session);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignals,
                         testing::Values(EndingSignal{"CtrlC", SIGINT, "\x03"},
                                         EndingSignal{"CtrlBackslash", SIGQUIT, "\x1c"},
                                         EndingSignal{"Term", SIGTERM, nullptr},
                                         EndingSignal{"Hangup", SIGHUP, nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

// Every other signal whose default action ends the process, sent with kill: the ones that
// end it quietly, and the ones that would dump core.
const EndingSignal kOtherEndingSignals[] = {
    {"Usr1", SIGUSR1, nullptr},           {"Usr2", SIGUSR2, nullptr},
    {"Alarm", SIGALRM, nullptr},          {"VirtualAlarm", SIGVTALRM, nullptr},
    {"Profiling", SIGPROF, nullptr},      {"CpuLimit", SIGXCPU, nullptr},
    {"FileSizeLimit", SIGXFSZ, nullptr},
#if defined(SIGPWR)
    {"Power", SIGPWR, nullptr},
#endif
#if defined(SIGPOLL)
    {"Poll", SIGPOLL, nullptr},
#endif
#if defined(SIGSTKFLT)
    {"StackFault", SIGSTKFLT, nullptr},
#endif
    {"Abort", SIGABRT, nullptr},          {"SegmentationFault", SIGSEGV, nullptr},
    {"BusError", SIGBUS, nullptr},        {"IllegalInstruction", SIGILL, nullptr},
    {"FloatingPoint", SIGFPE, nullptr},   {"Trap", SIGTRAP, nullptr},
    {"BadSystemCall", SIGSYS, nullptr},
#if defined(SIGRTMIN)
    {"FirstRealTime", SIGRTMIN, nullptr}, {"LastRealTime", SIGRTMAX, nullptr},
#endif
};
INSTANTIATE_TEST_SUITE_P(EverySignalThatEndsAProcess, EndingSignals,
                         testing::ValuesIn(kOtherEndingSignals),
                         [](const auto &info) { return std::string(info.param.name); });

class IgnoredSignals : public testing::TestWithParam<int> {};

TEST_P(IgnoredSignals, StayIgnored) {
  const std::string sig = std::to_string(GetParam());
  Session session({"/bin/sh", "-c", "trap '' " + sig + "; exec \"$0\" 2", terminal::command()});
  session.wait_until(1400);
  session.signal(GetParam());
  terminal::expect_exit_zero(session.finish());
  EXPECT_EQ(session.output(), "\r2 \r1 ");
  expect_modes_restored(session);
}

// As nohup leaves them, and as Python starts its children with SIGXFSZ.
INSTANTIATE_TEST_SUITE_P(LikeNohup, IgnoredSignals,
                         testing::Values(SIGHUP, SIGINT, SIGTERM, SIGXFSZ, SIGUSR1));

// A Ctrl+Z that the parent chose to ignore (trap '' TSTP) stays ignored: it neither stops
// the countdown nor ends it.
TEST(JobControl, AnIgnoredCtrlZStaysIgnored) {
  Options options;
  options.job = Job::kForeground;
  Session session({"/bin/sh", "-c", "trap '' TSTP; exec \"$0\" 3", terminal::command()},
                  options);
  session.wait_until(1400);
  ASSERT_TRUE(counting_modes(session));
  session.type("\x1a");
  EXPECT_EQ(session.shell_report(4000), ended_with(kExitedZero)) << "stopped or killed";
  EXPECT_EQ(session.output(), "\r3 \r2 \r1 ");
  expect_modes_restored(session);
}

TEST(JobControl, CtrlZGivesTheModesBackAndTheSleepGoesOnWithWhatWasLeft) {
  Options options;
  options.job = Job::kForeground;
  Session session(tarrowen("5"), options);
  session.wait_until(1700);  // 0.7 s into the second second
  ASSERT_TRUE(counting_modes(session));
  session.type("\x1a");
  ASSERT_EQ(session.shell_report(), "stopped");
  expect_modes_restored(session);
  session.wait_until(2800);
  EXPECT_EQ(session.output(), "\r5 ") << "a stopped countdown shows nothing";
  expect_modes_restored(session);

  const long continued = session.now_ms();
  session.tell_shell("fg");
  session.wait_until(continued + 100);
  EXPECT_TRUE(counting_modes(session)) << "keys typed right after continuing must not echo";
  while (session.output() == "\r5 " && session.now_ms() < continued + 3000) {
    session.wait_until(session.now_ms() + 20);
  }
  EXPECT_EQ(session.output(), "\r5 \r4 ");
  const long rest = session.chunks().back().at_ms - continued;
  EXPECT_GT(rest, 150) << "the second goes on with its 0.3 s left";
  EXPECT_LT(rest, 800) << "the second goes on with its 0.3 s left, not a new second";
  session.type("q");
  EXPECT_EQ(session.shell_report(), ended_with(kExitedZero));
  EXPECT_EQ(session.output(), "\r5 \r4 ");
  expect_modes_restored(session);
}

// Stopped in the middle of its wait for the rest of F2 (ESC O, then nothing yet), by a
// supervisor that pauses it and leaves the modes alone; the parent reads nothing while it
// has the terminal, and a Q typed then waits; continued behind, then given the terminal
// back. The wait reads nothing behind, F2's Q is F2's whenever it comes, and the modes
// given back at the end are those from before the run, not the counting modes the parent
// left on.
TEST(JobControl, AStopInsideAKeysWaitContinuedBehindReadsNoKeyAndEndsWithTheModes) {
  Options options;
  options.job = Job::kForeground;
  options.shell_takes_terminal_on_stop = false;
  Session session(tarrowen("5"), options);
  session.wait_until(970);
  session.type("\x1bO");
  session.wait_until(1020);
  session.tell_shell("kill " + std::to_string(SIGSTOP));
  ASSERT_EQ(session.shell_report(), "stopped");
  session.wait_until(1300);
  session.tell_shell("take");
  session.wait_until(1350);
  session.type("Q");
  session.wait_until(1400);
  session.tell_shell("bg");
  session.wait_until(2000);
  session.tell_shell("front");
  const std::string end = session.shell_report(8000);
  EXPECT_EQ(end, ended_with(kExitedZero));
  EXPECT_EQ(session.output(), "\r5 \r4 \r3 \r2 \r1 ") << "F2 does not end it";
  EXPECT_GT(session.now_ms(), 4700);
  expect_modes_restored(session);
}

TEST(JobControl, ABackgroundJobNeitherStopsNorTakesTheKeys) {
  Options options;
  options.job = Job::kBackground;
  options.stop_background_output = true;  // even with "stty tostop"
  Session session(tarrowen("2"), options);
  session.wait_until(400);
  expect_modes_restored(session);  // untouched while in the background
  session.type("hello\n");
  session.tell_shell("read");
  EXPECT_EQ(session.shell_report(), "read hello") << "the keys belong to the foreground";
  EXPECT_EQ(session.shell_report(), ended_with(kExitedZero)) << "not stopped, ended";
  EXPECT_GT(session.now_ms(), 1800);
  EXPECT_LT(session.now_ms(), 3000);
  const std::string shown = session.output();
  EXPECT_NE(shown.find("\r2 \r1 "), std::string::npos) << shown;
  expect_modes_restored(session);
}

TEST(JobControl, BroughtToTheFrontQWorksAgain) {
  Options options;
  options.job = Job::kBackground;
  Session session(tarrowen("6"), options);
  session.wait_until(1500);
  expect_modes_restored(session);
  session.tell_shell("fg");
  session.wait_until(2600);
  EXPECT_TRUE(counting_modes(session));
  session.type("Q");
  EXPECT_EQ(session.shell_report(), ended_with(kExitedZero));
  EXPECT_LT(session.now_ms(), 4000);
  expect_modes_restored(session);
}

// A countdown of three seconds as the foreground job, stopped half a second in by SIGSTOP,
// which it cannot catch; then, as a job-control shell does on taking the terminal back,
// modes of the shell's own are set, and returned.
struct termios stop_uncatchably_and_set_the_shells_modes(Session &session) {
  session.wait_until(500);
  EXPECT_TRUE(counting_modes(session));
  session.tell_shell("kill " + std::to_string(SIGSTOP));
  EXPECT_EQ(session.shell_report(), "stopped");
  struct termios shells = session.modes_at_start();
  shells.c_lflag |= ECHOCTL;
  shells.c_lflag &= ~ECHOKE;
  EXPECT_EQ(session.set_modes(shells), 0);
  return shells;
}

Options foreground_job() {
  Options options;
  options.job = Job::kForeground;
  return options;
}

TEST(JobControl, StoppedByAnUncatchableSignalAndContinuedBehindItLeavesTheModesAlone) {
  Session session(tarrowen("3"), foreground_job());
  const struct termios shells = stop_uncatchably_and_set_the_shells_modes(session);
  session.tell_shell("bg");
  EXPECT_EQ(session.shell_report(), ended_with(kExitedZero));
  EXPECT_TRUE(terminal::same_modes(session.modes(), shells))
      << "the shell's modes were overwritten: " << terminal::describe(session.modes());
}

// A supervisor's resume with no pause before it: the continue finds the counting modes
// already taken, and they must not become the ones given back at the end.
TEST(JobControl, AContinueWhileRunningInFrontLeavesTheModesToGiveBackAsTheyWere) {
  Session session(tarrowen("2"));
  session.wait_until(400);
  ASSERT_TRUE(counting_modes(session));
  session.signal(SIGCONT);
  session.wait_until(600);
  EXPECT_TRUE(counting_modes(session));
  terminal::expect_exit_zero(session.finish());
  EXPECT_EQ(session.output(), "\r2 \r1 ");
  expect_modes_restored(session);
}

// Stopped by a signal it cannot catch, the shell's modes set, continued behind, then given
// the terminal with no continue: it takes the modes again, and at the end gives back the
// ones it found on taking them, the shell's.
TEST(JobControl, StoppedByAnUncatchableSignalContinuedBehindThenGivenTheFrontItTakesTheModes) {
  Session session(tarrowen("3"), foreground_job());
  const struct termios shells = stop_uncatchably_and_set_the_shells_modes(session);
  session.tell_shell("bg");
  session.wait_until(900);
  EXPECT_TRUE(terminal::same_modes(session.modes(), shells)) << "taken while behind";
  session.tell_shell("front");
  session.wait_until(1050);
  EXPECT_TRUE(counting_modes(session)) << "no modes a tenth of a second after the front";
  EXPECT_EQ(session.shell_report(), ended_with(kExitedZero));
  EXPECT_TRUE(terminal::same_modes(session.modes(), shells))
      << "not the shell's modes at the end: " << terminal::describe(session.modes());
}

// Brought to the front with no continue (bash's and zsh's "fg" to a running job) after a
// continue that came while it was behind: it takes the modes soon, whatever it is doing when
// the front comes. Two states do not look at the terminal on their own: a tick that hands
// out a held second code, and a write that waits on a full pipe.
TEST(JobControl, BroughtToTheFrontJustBeforeATickThatHandsOutAHeldCodeItTakesTheModes) {
  Options options;
  options.job = Job::kForeground;
  Session session(tarrowen("4"), options);
  session.wait_until(400);
  session.type("\x1b[1;5Q");  // Ctrl+F2: 0x00 read at the first tick, 0x5F held for the next
  while (session.output().empty() && session.now_ms() < 2000) {
    session.wait_until(session.now_ms() + 5);
  }
  ASSERT_EQ(session.output(), "\r4 ");
  const long first_tick = session.chunks().back().at_ms;
  // Stopped 125 ms into the second and continued behind 100 ms later, the sleep has 875 ms
  // left: looking every 50 ms while behind, its last look falls 25 ms before its end.
  session.wait_until(first_tick + 125);
  const long stopped_at = session.now_ms();
  session.tell_shell("kill " + std::to_string(SIGTSTP));
  ASSERT_EQ(session.shell_report(), "stopped");
  session.wait_until(stopped_at + 100);
  const long continued_at = session.now_ms();
  session.tell_shell("bg");
  const long second_tick = first_tick + 1000 + (continued_at - stopped_at);
  session.wait_until(second_tick - 10);
  session.tell_shell("front");
  session.wait_until(second_tick + 90);
  EXPECT_EQ(session.output(), "\r4 \r3 ");
  EXPECT_TRUE(counting_modes(session)) << "no modes a tenth of a second after the front";
  session.type("q");
  EXPECT_EQ(session.shell_report(), ended_with(kExitedZero));
  expect_modes_restored(session);
}

TEST(JobControl, BroughtToTheFrontWhileAWriteWaitsItTakesTheModesAsTheWriteEnds) {
  Options options;
  options.job = Job::kForeground;
  options.output = Output::kFullPipe;
  Session session(tarrowen("3"), options);
  session.wait_until(500);
  ASSERT_TRUE(counting_modes(session));
  session.tell_shell("kill " + std::to_string(SIGTSTP));
  ASSERT_EQ(session.shell_report(), "stopped");
  session.wait_until(600);
  session.tell_shell("bg");
  session.wait_until(1400);  // its first update waits on the pipe
  session.tell_shell("front");
  session.wait_until(1500);
  session.drain_pipe();
  session.wait_until(1580);
  EXPECT_EQ(session.output(), "\r3 ");
  EXPECT_TRUE(counting_modes(session)) << "no modes once the write had gone out";
  EXPECT_EQ(session.shell_report(), ended_with(kExitedZero));
  EXPECT_EQ(session.output(), "\r3 \r2 \r1 ");
  expect_modes_restored(session);
}

// Ctrl+Z while the count's write waits on a full pipe stops the job at once, with the modes
// given back, and after fg the write goes out and the count goes on.
TEST(JobControl, CtrlZWhileAWriteWaitsStopsAtOnce) {
  Options options;
  options.job = Job::kForeground;
  options.output = Output::kFullPipe;
  Session session(tarrowen("3"), options);
  session.wait_until(1400);  // its first update waits on the pipe
  ASSERT_TRUE(counting_modes(session));
  const long typed = session.now_ms();
  session.type("\x1a");
  ASSERT_EQ(session.shell_report(3000), "stopped");
  EXPECT_LT(session.now_ms() - typed, 500) << "stopped only when the pipe was read";
  expect_modes_restored(session);
  session.drain_pipe();
  session.tell_shell("fg");
  EXPECT_EQ(session.shell_report(), ended_with(kExitedZero));
  EXPECT_EQ(session.output(), "\r3 \r2 \r1 ");
  expect_modes_restored(session);
}

// Standard output that refuses every write: the countdown still runs its course, and the
// stream tries once and never again.
class RefusingOutput : public testing::TestWithParam<Output> {};

TEST_P(RefusingOutput, IsTriedOnceAndTheCountGoesOn) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is missing";
  const terminal::TempFile file(
      "tarrowen-writes-" + std::to_string(static_cast<int>(GetParam())), ".log");
  const std::string &log = file.path;
  Options options;
  options.output = GetParam();
  Session session({"strace", "-qq", "-e", "trace=write", "-o", log, terminal::command(), "3"},
                  options);
  terminal::expect_exit_zero(session.finish());
  EXPECT_GT(session.ended_at_ms(), 2500) << "the countdown ran its three seconds";
  const std::string writes = terminal::read_file(log);
  size_t attempts = 0;
  for (size_t at = 0; (at = writes.find("write(1,", at)) != std::string::npos; ++at) ++attempts;
  EXPECT_EQ(attempts, 1u) << writes;
  expect_modes_restored(session);
}

INSTANTIATE_TEST_SUITE_P(Faults, RefusingOutput,
                         testing::Values(Output::kFull, Output::kClosed), [](const auto &info) {
                           return std::string(info.param == Output::kFull ? "DevFull"
                                                                          : "Closed");
                         });

TEST(BrokenPipe, DoesNotKillTheCountdown) {
  Options options;
  options.output = Output::kPipeWithoutReader;
  Session session(tarrowen("2"), options);
  const int status = session.finish();
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(session.ended_at_ms(), 1700);
  expect_modes_restored(session);
}

}  // namespace

namespace {

// The state letter of process `pid` in /proc ('T' when stopped), or 0 when it cannot be
// read.
char process_state(pid_t pid) {
  const std::string stat = terminal::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '\0';
}

// Sleeps until `delay_us` after `start_us`, without keeping a processor busy meanwhile.
void sleep_until_us(long start_us, long delay_us) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long left = delay_us - (now.tv_sec * 1000000L + now.tv_nsec / 1000L - start_us);
  if (left > 0) usleep(static_cast<useconds_t>(left));
}

long spin_until_us(long start_us, long delay_us) {
  struct timespec now;
  long at;
  do {
    clock_gettime(CLOCK_MONOTONIC, &now);
    at = now.tv_sec * 1000000L + now.tv_nsec / 1000L;
  } while (at - start_us < delay_us);
  return at;
}

}  // namespace

// Stops and continues close together, thousands of times: a supervisor's "pause, resume",
// and three signals microseconds apart in either order. Whatever the order, the last signal
// decides whether the countdown ends up stopped or running, and while it stands stopped the
// terminal has its modes back. A continue still on its way when the generic path's handler
// makes its own stop cannot be seen from inside the process, so the faults are counted.
struct QuickSignals {
  const char *name;
  std::vector<int> signals;  // sent in this order, each a few microseconds after the last
  bool starts_stopped;       // stopped first, and seen stopped, before the first is sent
  int most_faults;           // in kSequences
  int processors;            // the pair of processors it takes, so that cases run side by side
};

constexpr int kSequences = 10000;

// The sender and the countdown on processors of their own, as a supervisor and its job
// mostly are: on one processor the two never run at once, and a signal could never come
// while the countdown's handling of the one before runs. TARROWEN_UNPINNED=1 leaves both
// where the scheduler puts them, and so does a system without Linux's processor affinity.
class Pinning {
 public:
  // Puts `job` and this process each on a processor of its own: pair `pair` of the allowed
  // processors where there are enough, else the first two.
  Pinning(pid_t job, int pair) {
#if defined(__linux__)
    pinned_ = std::getenv("TARROWEN_UNPINNED") == nullptr &&
              sched_getaffinity(0, sizeof allowed_, &allowed_) == 0 &&
              CPU_COUNT(&allowed_) >= 2;
    if (!pinned_) return;
    const int first = CPU_COUNT(&allowed_) >= 2 * (pair + 1) ? 2 * pair : 0;
    int cpus[2];
    for (int cpu = 0, found = 0; found < first + 2; ++cpu) {
      if (CPU_ISSET(cpu, &allowed_) && found++ >= first) cpus[found - first - 1] = cpu;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpus[1], &one);
    sched_setaffinity(job, sizeof one, &one);
    CPU_ZERO(&one);
    CPU_SET(cpus[0], &one);
    sched_setaffinity(0, sizeof one, &one);
#else
    (void)job;
    (void)pair;
#endif
  }
  // This process gets back every processor it had.
  ~Pinning() {
#if defined(__linux__)
    if (pinned_) sched_setaffinity(0, sizeof allowed_, &allowed_);
#endif
  }
  Pinning(const Pinning &) = delete;
  Pinning &operator=(const Pinning &) = delete;
  bool pinned() const {
    return pinned_;
  }

 private:
#if defined(__linux__)
  cpu_set_t allowed_;
#endif
  bool pinned_ = false;
};

class QuickStopsAndContinues : public testing::TestWithParam<QuickSignals> {};

TEST_P(QuickStopsAndContinues, EndAsTheLastSignalSaysWithTheModesBackWhileStopped) {
  const QuickSignals &c = GetParam();
  if (access("/proc/self/stat", R_OK) != 0) GTEST_SKIP() << "no /proc to read states from";
  Options options;
  options.job = Job::kForeground;                // in a process group of its own, under a shell
  options.shell_takes_terminal_on_stop = false;  // and in front all along
  Session session(tarrowen("600"), options);
  session.wait_until(300);
  ASSERT_TRUE(counting_modes(session));
  // The job is the shell's one child.
  const std::string children =
      terminal::read_file("/proc/" + std::to_string(session.pid()) + "/task/" +
                          std::to_string(session.pid()) + "/children");
  const pid_t job = static_cast<pid_t>(std::atol(children.c_str()));
  ASSERT_GT(job, 0) << "no job under the shell";

  const Pinning pinning(job, c.processors);
  const bool pinned = pinning.pinned();

  // Stopped ('T'), or continued: any other state, as a loaded machine may show it running
  // rather than asleep. Two seconds at most, for a slow build (the sanitizers) on a busy one.
  auto reaches = [job](char state) {
    auto there = [job, state] {
      const char now = process_state(job);
      return state == 'T' ? now == 'T' : now != 'T' && now != 0;
    };
    for (int look = 0; look < 4000 && !there(); ++look) usleep(500);
    return there();
  };
  // First, that each stop does stop it, and each continue continues it.
  for (int pair = 0; pair < 20; ++pair) {
    kill(job, SIGTSTP);
    ASSERT_TRUE(reaches('T')) << "not stopped by SIGTSTP " << pair;
    kill(job, SIGCONT);
    ASSERT_TRUE(reaches('S')) << "not continued by SIGCONT " << pair;
  }

  const bool ends_stopped = c.signals.back() != SIGCONT;
  int wrong_state = 0;  // running when the last signal was a stop, or the other way round
  int modes_kept = 0;   // stopped with the terminal still in counting modes
  for (int sequence = 0; sequence < kSequences; ++sequence) {
    if (c.starts_stopped) {
      kill(job, SIGTSTP);
      if (!reaches('T')) {
        ++wrong_state;
        continue;
      }
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long start_us = now.tv_sec * 1000000L + now.tv_nsec / 1000L;
    // Every other sequence waits by spinning, so that each signal lands on each
    // microsecond of the handling of the one before; the others sleep for as long, as a
    // supervisor would, which adds the scheduler's own spread.
    const long gap_us = sequence / 2 % (c.signals.size() == 2 ? 150 : 20);
    long sent_us = start_us;
    for (size_t i = 0; i < c.signals.size(); ++i) {
      if (i > 0 && sequence % 2 == 0) sent_us = spin_until_us(sent_us, gap_us);
      if (i > 0 && sequence % 2 == 1) {
        const struct timespec gap = {0, gap_us * 1000L};
        nanosleep(&gap, nullptr);
      }
      kill(job, c.signals[i]);
    }
    // Long enough for the handlers to have run; a state that lasts past this is final.
    sleep_until_us(start_us, 1500);
    bool stopped = process_state(job) == 'T';
    if (stopped != ends_stopped) {
      sleep_until_us(start_us, 20000);
      stopped = process_state(job) == 'T';
    }
    if (stopped != ends_stopped) ++wrong_state;
    if (stopped && counting_modes(session)) ++modes_kept;
    if (stopped) {
      kill(job, SIGCONT);
      if (!reaches('S')) ADD_FAILURE() << "not continued after sequence " << sequence;
    }
  }
  RecordProperty("wrong_state", wrong_state);
  RecordProperty("modes_kept", modes_kept);
  // Say which path was measured: the two make the stop differently.
#if defined(TARROWEN_GENERIC_POSIX)
  // Without Linux's signalfd, as on macOS and the BSDs, the handler makes a stop of its own.
  std::printf("generic POSIX path (the Ctrl+Z handler), ");
#else
  // With Linux's signalfd the stop that was sent is the one that stops it.
  std::printf("Linux path (signalfd), ");
#endif
  std::printf("%s%s: %d of %d sequences %s, %d stopped with the counting modes\n", c.name,
              pinned ? "" : " (not pinned)", wrong_state, kSequences,
              ends_stopped ? "left running" : "left stopped", modes_kept);
  EXPECT_LE(wrong_state, c.most_faults) << "of " << kSequences;
  EXPECT_LE(modes_kept, c.most_faults) << "of " << kSequences;
  EXPECT_NE(process_state(job), 'T');
  kill(job, SIGKILL);  // its shell has long stopped reading its reports
}

#if defined(TARROWEN_GENERIC_POSIX)
constexpr int kMostFaults = 3;
#else
constexpr int kMostFaults = 0;
#endif

INSTANTIATE_TEST_SUITE_P(
    JobControl, QuickStopsAndContinues,
    testing::Values(
        QuickSignals{"StopContinue", {SIGTSTP, SIGCONT}, false, kMostFaults, 0},
        QuickSignals{"StopContinueStop", {SIGTSTP, SIGCONT, SIGTSTP}, false, kMostFaults, 1},
        QuickSignals{
            "ContinueStopContinue", {SIGCONT, SIGTSTP, SIGCONT}, false, kMostFaults, 2}),
    [](const auto &info) { return std::string(info.param.name); });
