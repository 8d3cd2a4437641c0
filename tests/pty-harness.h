// The pty harness of the terminal tests, the random schedules, the wine tests, the
// emulator tests and the benchmark (not a test itself): runs a command the way a person
// would, on a real pseudo-terminal that is its controlling terminal, with keys typed at
// chosen moments, records every byte it shows and when, and has a small job-control shell
// for Ctrl+Z, fg and bg.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

namespace terminal {

enum class Input { kTerminal, kNull };
// kFullPipe: a pipe filled to the brim before the start, whose reader reads nothing until
// drain_pipe(), so that the command's first write waits. kFullNonBlockingPipe: the same,
// handed over non-blocking, so that every write fails with EAGAIN. kOnePagePipe: a pipe
// of one page (what a user past the kernel's pipe-page limit gets) holding a byte, read by
// nobody until drain_pipe(): a poll finds no room in it, though updates still fit its page.
// kSmallSocket: a Unix stream socket with the smallest send buffer, read by nobody until
// drain_pipe(): a poll finds no room once it holds an update, though more still fit.
enum class Output {
  kTerminal,
  kPipe,
  kFile,
  kFull,
  kClosed,
  kPipeWithoutReader,
  kFullPipe,
  kFullNonBlockingPipe,
  kOnePagePipe,
  kSmallSocket
};

// Where the command runs: straight in the terminal's session, or as a job of a small
// job-control shell, in front (owning the keyboard) or in the background.
enum class Job { kNone, kForeground, kBackground };

struct Options {
  Job job = Job::kNone;
  Input input = Input::kTerminal;
  Output output = Output::kTerminal;
  std::string output_file;              // with Output::kFile
  bool has_terminal = true;             // false: a new session with no terminal at all
  bool stop_background_output = false;  // "stty tostop" on the terminal
  // With a job: the shell takes the terminal back when the job stops, as a shell does;
  // false leaves the job in front throughout, as when a supervisor pauses and resumes it.
  bool shell_takes_terminal_on_stop = true;
  // Typed before the command starts: in the terminal's queue, and echoed, when it begins.
  std::string typed_before_start;
};

struct Chunk {
  long at_ms;  // after the start
  std::string bytes;
  long at_us;  // the same, finer
};

// The command that the binary linking the harness was built to drive (tests/built-command.cc).
const char *built_command();

// The path of the command under test: the one built beside the tests, or the one that
// TARROWEN_UNDER_TEST names, run by the emulator that TARROWEN_EMULATOR names if it does
// (a command built for another processor, run under qemu-user).
std::string command();

// The emulator that runs the command under test, or nullptr when it runs as it is.
const char *emulator();

class Session {
 public:
  Session(const std::vector<std::string> &argv, const Options &options = {});
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Types `keys` on the terminal's keyboard.
  void type(std::string_view keys);
  // Records output until `ms` after the start.
  void wait_until(long ms);
  // Records output until the child ends, at most `timeout_ms` more; returns its wait
  // status, or -1 when it had not ended (it is killed then).
  int finish(long timeout_ms = 10000);
  // Sends `signal` to the child.
  void signal(int signal);
  // With a job: tells the shell "fg", "bg", "front" (the terminal given to the job with no
  // continue, as bash and zsh do on "fg" to a running job), "take" (the terminal taken
  // back, as a shell does when its job stops), "kill SIGNAL" (to the job) or "read" (a line
  // from the terminal, its line feed dropped).
  void tell_shell(const std::string &command);
  // The next thing the shell reports: "stopped", "ended STATUS" or "read TEXT"; "" when
  // nothing came within `timeout_ms`. Output is recorded meanwhile.
  std::string shell_report(long timeout_ms = 5000);

  // With Output::kFullPipe, kOnePagePipe or kSmallSocket: from now on the pipe is read,
  // what filled it left out.
  void drain_pipe();
  // With a pipe: its reader goes away, so that every write from now on fails.
  void close_pipe();

  long now_ms() const;
  long now_us() const;
  std::string output() const;  // all shown so far, on the terminal or pipe
  const std::vector<Chunk> &chunks() const { return chunks_; }
  long ended_at_ms() const { return ended_at_ms_; }
  long ended_at_us() const { return ended_at_us_; }
  // What the child used, once it has ended: CPU time, peak memory.
  const struct rusage &usage() const { return usage_; }
  pid_t pid() const { return pid_; }
  struct termios modes() const;                // the terminal's modes now
  int set_modes(const struct termios &modes);  // as another program on it would
  const struct termios &modes_at_start() const { return start_modes_; }

 private:
  void pump(long until_ms);
  void type_before_start(const std::string &keys);

  long start_ns_ = 0;
  pid_t pid_ = -1;
  int master_ = -1;
  bool master_open_ = false;  // still read: someone may write to the terminal
  int pipe_ = -1;
  bool pipe_held_ = false;       // Output::kFullPipe, not drained yet
  std::size_t pipe_filler_ = 0;  // bytes that filled it, still to be left out
  int child_ended_ = -1;         // a pidfd of the child, where the system has them
  int shell_commands_ = -1;
  int shell_reports_ = -1;
  std::string reports_;
  int status_ = -1;
  long ended_at_ms_ = -1;
  long ended_at_us_ = -1;
  struct rusage usage_ {};
  struct termios start_modes_ {};
  std::vector<Chunk> chunks_;
};

// Bytes as text, a control byte or one of 0x80 and above in hex ("\x1b[A" as "\x1b[A").
std::string describe_bytes(const std::string &bytes);

// Whether two sets of terminal modes are the same in every field that a program can set.
bool same_modes(const struct termios &a, const struct termios &b);
std::string describe(const struct termios &modes);

// Reads a whole file.
std::string read_file(const std::string &path);

}  // namespace terminal
