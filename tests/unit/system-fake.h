// A scripted stand-in for the system beneath the run-time, for tests: a clock that moves
// only when the program sleeps, keys typed at chosen moments as a terminal sends them, and
// a record of every byte that reaches standard output.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace fake {

struct Script {
  bool has_terminal = true;
  bool output_is_device = false;
  // (milliseconds after start, the bytes a terminal sends for one key)
  std::vector<std::pair<long, std::string>> keys;
  bool reads_fail = false;
  int writes_fail_from = -1;  // the 0-based write attempt from which every write fails
};

struct Write {
  long at_ms;
  std::string bytes;
};

// A run ends after this many sleeps, with status -1, and records no more events than this.
constexpr int kMostSleeps = 100000;
constexpr std::size_t kMostEventBytes = 4096;

struct Run {
  int status = -1;  // -1: it ran away, and was stopped after kMostSleeps sleeps
  long ended_at_ms = 0;
  bool keyboard_taken = false;
  int sleeps = 0;
  int write_attempts = 0;
  std::vector<Write> writes;  // the successful ones
  std::string events;         // what the program asked of the system, in order
  std::string keys_left;      // bytes typed and never read, for the next program
  std::string output() const;
};

// Runs the command with `args` (the program name first) against `script`, from start-up
// to process end, and returns what it did (tests/unit/command-runner.cc).
Run run(const std::vector<std::string> &args, const Script &script = {});

// What the runner asks of the fake system: a fresh system for `script`, and what the run
// did once it has ended. The fake's process end throws ProcessEnded.
struct ProcessEnded {
  int status;
};
void begin(const Script &script);
Run end(int status);

}  // namespace fake
