// A console's key records to key codes: what the Windows console reports of one key
// event, as plain numbers, so that the same function serves on every system and its table
// of cases runs natively as well as under wine.
#pragma once

#include <cstdint>

#include "runtime/keys.h"

namespace runtime {

// One key event: the key went down or up, its virtual-key code and scan code, the UTF-16
// unit of the character it makes (0 for none), and the state of the modifier keys.
struct ConsoleKeyEvent {
  bool down = true;
  std::uint16_t virtual_key = 0;
  std::uint16_t scan_code = 0;
  std::uint16_t character = 0;
  std::uint32_t control_keys = 0;
};

// The console's modifier-state bits.
namespace console {
constexpr std::uint32_t kRightAlt = 0x0001;
constexpr std::uint32_t kLeftAlt = 0x0002;
constexpr std::uint32_t kRightCtrl = 0x0004;
constexpr std::uint32_t kLeftCtrl = 0x0008;
constexpr std::uint32_t kShift = 0x0010;
constexpr std::uint32_t kEnhancedKey = 0x0100;  // a grey key, not one of the keypad
}  // namespace console

// The codes of one key event: none for a key going up, for a key that only modifies
// others (Shift, Ctrl, Alt, the locks, the Windows keys), and for a key that has neither
// a character nor a PC code; otherwise those of the named key, of Alt with a letter or
// digit, or of the character, by the terminal's rule: its code point when that is 255 or
// below, else "?" (a character beyond the 16-bit range comes as two units: the first gives
// "?", the second nothing). Escape with no character is 27. Right Alt with Ctrl is AltGr,
// which makes characters: not Alt.
PcCodes console_key_codes(const ConsoleKeyEvent &event);

}  // namespace runtime
