// The keyboard behind runtime::key_waiting and runtime::read_key: whole keystrokes from
// the system, handed out one code a read.
#pragma once

#include "runtime/keys.h"

namespace runtime {

class Keyboard {
 public:
  // `keystroke_waiting` says, without waiting, whether the system holds a keystroke;
  // `take_keystroke` takes the next one (no codes when that fails).
  constexpr Keyboard(bool (*keystroke_waiting)(), Keystroke (*take_keystroke)())
      : keystroke_waiting_(keystroke_waiting), take_keystroke_(take_keystroke) {}

  // 255 while a code is held back from the last keystroke or the system holds one, else 0.
  int waiting();

  // The held-back code, else the first code of the next keystroke (holding back its
  // second); -1 when taking the keystroke failed.
  int read();

 private:
  bool (*keystroke_waiting_)();
  Keystroke (*take_keystroke_)();
  int held_ = -1;
};

// The process's keyboard.
Keyboard &keyboard();

}  // namespace runtime
