// Keystrokes to key codes, one a read. Portable; the system is reached only through
// system.h.
#include "runtime/keyboard.h"

#include "runtime/runtime.h"
#include "runtime/system.h"

namespace runtime {

int Keyboard::waiting() {
  if (!held_.empty()) return 255;
  return keystroke_waiting_() ? 255 : 0;
}

int Keyboard::read() {
  if (held_.empty() && !take_keystrokes_(held_)) return -1;
  return held_.take();
}

Keyboard &keyboard() {
  static constinit Keyboard the_keyboard(system::keystroke_waiting, system::take_keystrokes);
  return the_keyboard;
}

int key_waiting() {
  return keyboard().waiting();
}

int read_key() {
  return keyboard().read();
}

}  // namespace runtime
