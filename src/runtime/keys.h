// From what a keyboard delivers to the key codes that read_key() returns. Plain data and
// pure functions, the same on every system: a terminal's bytes on one side, a console's
// key records on the other, and the PC key codes both end in.
//
// A key with a character gives one code, the character. A key without one (cursor and
// function keys, Alt with a letter or digit) gives two codes on two reads: 0xE0 for the
// grey cursor-block keys or 0x00 for the others, then the key's PC code. So PgDn (0xE0,
// 0x51) and Alt+F10 (0x00, 0x71) end a countdown a read later, as Q and q do, while F2
// (0x00, 0x3C) does not.
#pragma once

#include <cstddef>
#include <cstdint>

namespace runtime {

// One keystroke's codes: none, one (a character) or two.
struct Keystroke {
  int count = 0;
  int codes[2] = {0, 0};
  friend bool operator==(const Keystroke &, const Keystroke &) = default;
};

// The keys that have no character and a PC code of their own.
// clang-format off
enum class NamedKey {
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kHome, kUp, kPageUp, kLeft, kRight, kEnd, kDown, kPageDown, kInsert, kDelete,
};
// clang-format on

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

// The two codes of a named key. Alt outranks Ctrl, which outranks Shift, as on the PC.
// `keypad` marks a cursor key of the numeric keypad rather than of the grey block: its
// first code is 0x00, not 0xE0.
Keystroke named_key_codes(NamedKey key, Modifiers modifiers, bool keypad = false);

// Alt with a letter (either case) or a digit: 0x00, then the letter's scan code on a US
// keyboard, or the PC code of Alt with that digit (0x78 for 1 to 0x81 for 0). Any other
// character with Alt has no PC code: 0x00, 0x00.
Keystroke alt_codes(int character);

// A terminal's bytes ------------------------------------------------------------------
// A terminal sends a key as one byte, as the two to four bytes of a UTF-8 character, or
// as an escape sequence. Which bytes make up one key is told from the bytes before: a
// reader never has to take a byte past the key's end to know where it ends.

// Whether a key whose first `size` bytes are `key` takes the next byte too, when one is
// waiting. A key of kMaxKeyBytes bytes takes no more.
constexpr std::size_t kMaxKeyBytes = 16;
bool key_goes_on(const unsigned char *key, std::size_t size);

// The codes of the key made of `size` bytes (size >= 1), whole or cut short:
// - a byte below 0x80 gives itself; ESC alone is the Escape key, 27;
// - a UTF-8 character gives its code point when that is 255 or below (é gives 0xE9), else
//   "?"; a malformed or cut-short one gives "?". None of them is ever Q or q;
// - a byte of 0x80 or above with nothing after it gives itself, so that a terminal that
//   sends Latin-1 works too;
// - an escape sequence of a cursor or function key gives its two codes; ESC followed by a
//   key is that key with Alt (ESC x is Alt+X);
// - any other escape sequence is one key with no PC code: 0x00, 0x00.
Keystroke terminal_key_codes(const unsigned char *key, std::size_t size);

// Takes one key out of the `waiting` bytes that a terminal has delivered: calls
// take_byte(context) once for each of its bytes, never for a byte past its end, and
// returns its codes. take_byte returns a byte, or -1 when it fails; a key that fails
// before its first byte gives no codes.
Keystroke take_terminal_key(std::size_t waiting, int (*take_byte)(void *), void *context);

// A console's key records ---------------------------------------------------------------
// What the Windows console reports of one key event, as plain numbers: the key went down
// or up, its virtual-key code and scan code, the character it makes in the console's
// input code page (0 for none), and the state of the modifier keys.
struct ConsoleKeyEvent {
  bool down = true;
  std::uint16_t virtual_key = 0;
  std::uint16_t scan_code = 0;
  unsigned char character = 0;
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
// a character nor a PC code; otherwise those of named_key_codes, alt_codes or the
// character. Right Alt with Ctrl is AltGr, which makes characters: not Alt.
Keystroke console_key_codes(const ConsoleKeyEvent &event);

}  // namespace runtime
