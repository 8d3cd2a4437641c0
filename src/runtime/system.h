// What the portable parts of the run-time need from the system beneath them. Each system
// has one file that supplies these together with the system services of runtime.h; the
// build picks exactly one.
#pragma once

#include <cstddef>

#include "runtime/keys.h"

namespace runtime::system {

// Writes all `size` bytes to standard output, going on after interruptions and short
// writes. Returns 0, or -1 as soon as the system refuses a write.
int write_output(const char *data, std::size_t size);

// Says whether standard output is a character device (a terminal, for instance). False
// when that cannot be told, for example when standard output is closed.
bool output_is_device();

// Never waits. Says whether a keystroke is waiting on the keyboard that take_keyboard()
// took; false when there is none, no keyboard, or another program has the keyboard now.
bool keystroke_waiting();

// Takes the next whole keystroke off the keyboard without waiting, with any that only
// its first byte showed the one before had ended, and adds their codes to `codes`. False
// when there is no keyboard, nothing to take, or taking it failed.
bool take_keystrokes(KeyCodes &codes);

// Gives the terminal back the modes it had and ends the process with `status` at once.
[[noreturn]] void exit_process(int status);

}  // namespace runtime::system
