// Keystrokes to key codes, one a read. Portable; the system is reached only through
// system.h.
#include "runtime/keyboard.h"

#include "runtime/runtime.h"
#include "runtime/system.h"

namespace runtime {

int Keyboard::waiting() {
  if (held_ >= 0) return 255;
  return keystroke_waiting_() ? 255 : 0;
}

int Keyboard::read() {
  if (held_ >= 0) {
    const int code = held_;
    held_ = -1;
    return code;
  }
  const Keystroke keystroke = take_keystroke_();
  if (keystroke.count == 0) return -1;
  if (keystroke.count == 2) held_ = keystroke.codes[1];
  return keystroke.codes[0];
}

Keyboard &keyboard() {
  static constinit Keyboard the_keyboard(system::keystroke_waiting, system::take_keystroke);
  return the_keyboard;
}

int key_waiting() {
  return keyboard().waiting();
}

int read_key() {
  return keyboard().read();
}

}  // namespace runtime
