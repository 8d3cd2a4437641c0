// The keyboard behind runtime::key_waiting and runtime::read_key: whole keystrokes from
// the system, handed out one code a read.
#pragma once

#include "runtime/keys.h"

namespace runtime {

class Keyboard {
 public:
  // 255 while a code taken is not read yet or the system holds a keystroke, else 0.
  int waiting();

  // The oldest code taken and not read yet, else the first code of the next keystroke
  // (holding back the rest); -1 when taking the keystroke failed.
  int read();

 private:
  CodeQueue held_;
};

// The process's keyboard.
Keyboard &keyboard();

}  // namespace runtime
