// What the run-time needs from the system beneath it. Exactly one file implements this
// header in any build: system-posix.cc, system-win32.cc, or the tests' scripted fake; the
// build picks it. Everything portable is in runtime.cc and the files it uses.
#pragma once

#include <cstddef>

// The one include that points upward: a keystroke's bytes end where the key decoder says
// they do, so the system file hands its bytes to the decoder as it reads them, and only
// the decoder's code queue can take what it gives.
#include "runtime/keys.h"

namespace runtime::system {

// Process -------------------------------------------------------------------------------

// Prepares the process before anything else runs: a write to a pipe whose reader has gone
// then fails like any other write instead of killing the process. Cannot fail.
void start_process();

// Gives the terminal back the modes it had, if this process changed them and they are
// still as it set them, and ends the process with `status` at once: nothing buffered is
// written. Never returns.
[[noreturn]] void exit_process(int status);

// Sleeping ------------------------------------------------------------------------------

// Suspends the process for `milliseconds`, less the time that read_keystrokes() waited for
// the rest of keys since the last sleep, so that keys never slow the count. A signal that
// is handled and returns does not shorten it, and time stopped by Ctrl+Z does not count.
// Cannot fail.
void sleep_ms(int milliseconds);

// Keyboard ------------------------------------------------------------------------------

// Takes the process's terminal (never standard input) as its keyboard: from now until the
// process ends, keys typed there are neither echoed nor held back for a whole line while
// the process has the terminal, and interrupt keys still interrupt. Does nothing when there
// is no terminal, or when the process is a script's background command.
void take_keyboard();

// Never waits. Says whether a keystroke is waiting on the keyboard that take_keyboard()
// took; false when there is none, no keyboard, or another program has the keyboard now.
bool keystroke_waiting();

// Takes the next whole keystroke off the keyboard without waiting (beyond the short wait
// for the rest of a key whose bytes came apart), together with any follow-on key: one whose
// first byte was what showed that the keystroke before it had ended. A sequence whose rest
// has not come is kept for a later take. Adds their codes to `codes`, and says whether it
// added any; false when there is no keyboard, nothing to take, only a key begun, or taking
// it failed.
bool read_keystrokes(CodeQueue &codes);

// Standard output -----------------------------------------------------------------------

// Writes all `size` bytes to standard output, going on after interruptions and short
// writes. Returns 0, or -1 as soon as the system refuses a write (a full non-blocking
// pipe is refused, not waited for).
int write_output(const char *data, std::size_t size);

// Says whether standard output is a character device (a terminal, for instance). False
// when that cannot be told, for example when standard output is closed.
bool output_is_device();

}  // namespace runtime::system
