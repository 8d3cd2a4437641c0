// The run-time's system services, scripted for tests. See system-fake.h.
#include "runtime/system-fake.h"

#include <cstddef>
#include <deque>

#include "countdown.h"
#include "runtime/output.h"
#include "runtime/runtime.h"
#include "runtime/system.h"

namespace fake {
namespace {

// Runs the countdown inside a test against scripted services and records what it did. run() resets
// the shared script, record, clock and key queue, then calls countdown(); the services below read
// the script and append to the record. Time is simulated: it moves only when sleep_ms() adds to
// it, and keys and write times are judged by it. exit_process() throws ProcessEnded, which unwinds
// to run().
struct ProcessEnded {
  int status;
};

Script script;
Run current;
long now_ms = 0;
std::deque<std::pair<long, int>> keyboard;

// Looks at the front key only, so keys must be scripted in time order: with times 500 and 200, the
// second stays hidden until 500.
bool key_typed_by_now() {
  return !keyboard.empty() && keyboard.front().first <= now_ms;
}

}  // namespace

std::string Run::output() const {
  std::string all;
  for (const Write &write : writes) all += write.bytes;
  return all;
}

Run run(const std::vector<std::string> &args, const Script &with) {
  script = with;
  current = Run{};
  now_ms = 0;
  keyboard.assign(with.keys.begin(), with.keys.end());
  // A fresh stream, so that no buffered bytes, sticky failure or remembered device answer leaks
  // from the previous run.
  runtime::standard_output() =
      runtime::OutputStream(runtime::system::write_output, runtime::system::output_is_device);

  std::vector<std::string> storage = args;
  std::vector<char *> argv;
  for (std::string &arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  try {
    runtime::start_process();
    runtime::end_process(countdown(static_cast<int>(args.size()), argv.data()));
  } catch (const ProcessEnded &end) {
    current.status = end.status;
  }
  current.ended_at_ms = now_ms;
  for (const auto &key : keyboard) current.keys_left.push_back(key.second);
  return current;
}

}  // namespace fake

namespace runtime {

using fake::current;
using fake::script;

void start_process() {}

void sleep_ms(int milliseconds) {
  ++current.sleeps;
  current.events += "sleep ";
  fake::now_ms += milliseconds;
}

void take_keyboard() {
  current.keyboard_taken = true;
  current.events += "take ";
}

int key_waiting() {
  current.events += "poll ";
  return script.has_terminal && fake::key_typed_by_now() ? 255 : 0;
}

int read_key() {
  current.events += "read ";
  // With no key due it fails at once; waiting would hang, as nothing else advances the clock.
  if (!script.has_terminal || script.reads_fail || !fake::key_typed_by_now()) return -1;
  const int key = fake::keyboard.front().second;
  fake::keyboard.pop_front();
  return key;
}

namespace system {

int write_output(const char *data, std::size_t size) {
  current.events += "write ";
  // Attempts count from 0, failed ones included: with writes_fail_from at 2, two writes succeed
  // and later ones fail; a negative value disables failure.
  const int attempt = current.write_attempts++;
  if (script.writes_fail_from >= 0 && attempt >= script.writes_fail_from) return -1;
  current.writes.push_back({fake::now_ms, std::string(data, size)});
  return 0;
}

bool output_is_device() {
  return script.output_is_device;
}

void exit_process(int status) {
  current.events += "exit";
  throw fake::ProcessEnded{status};
}

}  // namespace system
}  // namespace runtime
