// The keyboard behind runtime::key_waiting and runtime::read_key: whole keystrokes from
// the system, handed out one code a read.
#pragma once

#include "runtime/keys.h"

namespace runtime {

class Keyboard {
 public:
  // `keystroke_waiting` says, without waiting, whether the system holds a keystroke;
  // `take_keystrokes` adds the codes of the next one (and of any taken with it) to the
  // codes given, and says whether it took any.
  constexpr Keyboard(bool (*keystroke_waiting)(), bool (*take_keystrokes)(KeyCodes &))
      : keystroke_waiting_(keystroke_waiting), take_keystrokes_(take_keystrokes) {}

  // 255 while a code taken is not read yet or the system holds a keystroke, else 0.
  int waiting();

  // The oldest code taken and not read yet, else the first code of the next keystroke
  // (holding back the rest); -1 when taking the keystroke failed.
  int read();

 private:
  bool (*keystroke_waiting_)();
  bool (*take_keystrokes_)(KeyCodes &);
  KeyCodes held_;
};

// The process's keyboard.
Keyboard &keyboard();

}  // namespace runtime
