// Keystrokes to key codes, one a read. Portable; the system is reached only through
// system.h.
#include "runtime/keyboard.h"

#include "runtime/system.h"

namespace runtime {

int Keyboard::waiting() {
  if (!held_.empty()) return 255;
  return system::keystroke_waiting() ? 255 : 0;
}

int Keyboard::read() {
  if (held_.empty() && !system::read_keystrokes(held_)) return -1;
  return held_.take();
}

Keyboard &keyboard() {
  static constinit Keyboard the_keyboard;
  return the_keyboard;
}

}  // namespace runtime
