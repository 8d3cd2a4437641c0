// A console's key records to key codes: what the Windows console reports of one key
// event, as plain numbers, so that the same function serves on every system and its table
// of cases runs natively as well as under wine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/keys.h"

namespace runtime {

// One key event: the key went down or up, its virtual-key code, the UTF-16 unit of the
// character it makes (0 for none), and the state of the modifier keys.
struct ConsoleKeyEvent {
  bool down = true;
  std::uint16_t virtual_key = 0;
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

// The console's input mode bit of virtual-terminal input, which terminal toolkits, SSH
// clients and editors turn on, and which one that is killed leaves on for the next program
// in that console: the console then hands every key over as the bytes a terminal sends,
// one key-down record for each character, with no virtual key.
constexpr std::uint32_t kVirtualTerminalInput = 0x0200;

// Whether the event is a character of a terminal's bytes, as the console makes them in
// virtual-terminal input: a key going down, with a character and no virtual key.
bool is_terminal_character(const ConsoleKeyEvent &event);

// UTF-16 units to the UTF-8 bytes of their characters, a unit at a time, so that a character
// that comes in two halves (a surrogate pair, in two records) is one character.
class Utf8FromUtf16 {
 public:
  // The room that `out` needs: a half alone before a character, and the character.
  static constexpr int kRoom = 8;
  // Takes the next unit, writes the bytes of what it ends to `out`, and says how many: none
  // for the first half of a pair. A half without the other is U+FFFD.
  int take(std::uint16_t unit, unsigned char *out);
  // Whether the first half of a pair has come and not its second.
  bool half_taken() const { return first_half_ != 0; }

 private:
  std::uint16_t first_half_ = 0;
};

// The UTF-8 bytes that the terminal characters at the front of `events` make, passing over
// events that give nothing (key releases, modifier keys) and stopping at the first key of
// its own; a first half whose second is not there yet makes none.
std::size_t terminal_bytes_in(const ConsoleKeyEvent *events, std::size_t count);

// The codes of one key event: none for a key going up, for a key that only modifies
// others (Shift, Ctrl, Alt, the locks, the Windows keys), and for a key that has neither
// a character nor a PC code; otherwise those of the named key, of Alt with a letter or
// digit, or of the character, by the terminal's rule: its code point when that is 255 or
// below, else "?" (a character beyond the 16-bit range comes as two units: the first gives
// "?", the second nothing). Escape with no character is 27. Right Alt with Ctrl is AltGr,
// which makes characters: not Alt.
PcCodes console_key_codes(const ConsoleKeyEvent &event);

}  // namespace runtime
