// system.h's services, scripted for tests: this file stands where system-posix.cc or
// system-win32.cc stands in the command, and defines only those and the scripted world
// they stand on. See system-fake.h.
#include "system-fake.h"

#include <cstddef>
#include <deque>

#include "runtime/system.h"
#include "runtime/terminal-keys.h"

namespace fake {
namespace {

Script script;
Run current;
long now_ms = 0;
std::deque<std::pair<long, unsigned char>> keyboard;  // one entry a byte
runtime::TerminalReader reader;  // the key in hand from one take to the next
long waited_ms = 0;              // for the rest of keys since the last sleep

void record(const char *event) {
  if (current.events.size() < kMostEventBytes) current.events += event;
}

std::size_t bytes_typed_by_now() {
  std::size_t count = 0;
  while (count < keyboard.size() && keyboard[count].first <= now_ms) ++count;
  return count;
}

int read_byte(void *) {
  const int byte = keyboard.front().second;
  keyboard.pop_front();
  return byte;
}

// The clock moves on to the next byte typed if it comes within the wait, else by all of it.
std::size_t wait_for_more(int milliseconds, int *waited, void *) {
  record("wait ");
  const long began = now_ms;
  const long until = now_ms + milliseconds;
  const std::size_t typed = bytes_typed_by_now();
  if (typed < keyboard.size() && keyboard[typed].first <= until) {
    now_ms = keyboard[typed].first;
  } else {
    now_ms = until;
  }
  *waited = static_cast<int>(now_ms - began);
  waited_ms += now_ms - began;
  return bytes_typed_by_now();
}

constexpr runtime::TerminalBytes kTerminalBytes = {read_byte, wait_for_more, nullptr};

}  // namespace

void begin(const Script &with) {
  script = with;
  current = Run{};
  now_ms = 0;
  keyboard.clear();
  reader = runtime::TerminalReader();
  waited_ms = 0;
  for (const auto &[at_ms, bytes] : with.keys) {
    for (const char byte : bytes)
      keyboard.emplace_back(at_ms, static_cast<unsigned char>(byte));
  }
}

Run end(int status) {
  current.status = status;
  current.ended_at_ms = now_ms;
  for (const auto &key : keyboard) current.keys_left += static_cast<char>(key.second);
  return current;
}

}  // namespace fake

namespace runtime {

using fake::current;
using fake::script;

namespace system {

void start_process() {}

void sleep_ms(int milliseconds) {
  // A run that sleeps without end (a count gone wrong) ends here, not in a test's time-out.
  if (++current.sleeps > fake::kMostSleeps) throw fake::ProcessEnded{-1};
  fake::record("sleep ");
  // What the keyboard waited for the rest of keys comes out of the sleep.
  fake::now_ms += milliseconds > fake::waited_ms ? milliseconds - fake::waited_ms : 0;
  fake::waited_ms = 0;
}

void take_keyboard() {
  current.keyboard_taken = true;
  fake::record("take ");
}

bool keystroke_waiting() {
  fake::record("poll ");
  return script.has_terminal &&
         (fake::bytes_typed_by_now() > 0 || fake::reader.holds_a_key_to_give());
}

bool read_keystrokes(CodeQueue &codes) {
  fake::record("read ");
  if (!script.has_terminal || script.reads_fail) return false;
  return fake::reader.take(fake::bytes_typed_by_now(), fake::kTerminalBytes, codes);
}

int write_output(const char *data, std::size_t size) {
  fake::record("write ");
  const int attempt = current.write_attempts++;
  if (script.writes_fail_from >= 0 && attempt >= script.writes_fail_from) return -1;
  current.writes.push_back({fake::now_ms, std::string(data, size)});
  return 0;
}

bool output_is_device() {
  return script.output_is_device;
}

void exit_process(int status) {
  fake::record("exit");
  // As the command does: the rest of a key begun is read and dropped.
  if (script.has_terminal)
    fake::reader.finish(fake::bytes_typed_by_now(), fake::kTerminalBytes);
  throw fake::ProcessEnded{status};
}

}  // namespace system
}  // namespace runtime
