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

// Codes taken from a keyboard and not read yet, oldest first. A keyboard takes a key only
// while there is room for its codes, so none is ever dropped.
class KeyCodes {
 public:
  static constexpr int kRoom = 64;
  // Adds the key's codes if they fit, and says whether they did.
  bool add(const Keystroke &keystroke);
  bool empty() const { return count_ == 0; }
  // Whether the codes of one more key, two at most, fit.
  bool room_for_a_key() const { return kRoom - count_ >= 2; }
  // The oldest code, or -1 when there is none.
  int take();

 private:
  unsigned char codes_[kRoom] = {};
  int first_ = 0;
  int count_ = 0;
};

// A terminal's bytes ------------------------------------------------------------------
// A terminal sends a key as one byte, as the two to four bytes of a UTF-8 character, or
// as an escape sequence: ESC "[" or ESC "O" (or the 8-bit CSI, 0x9B, and SS3, 0x8F, also
// as UTF-8: 0xC2 0x9B, 0xC2 0x8F), parameter bytes, and a final byte, however many
// parameters there are. Most keys show their own end. A few end only where the next byte
// cannot belong to them (ESC "[" and then ESC, a UTF-8 lead byte and then "q"); that byte
// cannot be looked at without being taken, so it begins the next key, a follow-on key,
// which is then taken whole as well.
//
// What a terminal sends other than keys is one key too, with no PC code: a mouse report in
// the X10 and UTF-8 forms (CSI "M" and three values of a byte each, or of two bytes in the
// UTF-8 form), and a string report up to its terminator, however long: OSC (ESC "]"),
// DCS (ESC "P"), APC (ESC "_"), PM (ESC "^") and SOS (ESC "X"), or their 8-bit bytes,
// ended by ST (ESC "\", or 0x9C after an 8-bit introducer) or BEL.
//
// A key's bytes may come apart (a serial line, a slow remote session, a program that
// writes keys byte by byte). When the bytes there end inside a key that can still go on,
// the rest is waited for, up to kKeyPieceWaitMs for each piece; what has not come by then
// ends the key cut short. So Escape alone, and st's Ctrl+Delete (CSI "M" with nothing
// after it), cost that wait once.
//
// The codes of a key, whole or cut short:
// - a byte below 0x80 gives itself; ESC alone is the Escape key, 27;
// - a UTF-8 character gives its code point when that is 255 or below (é gives 0xE9), else
//   "?"; a malformed or cut-short one gives "?". None of them is ever Q or q;
// - a byte of 0x80 or above with nothing after it that belongs to it gives itself, so
//   that a terminal that sends Latin-1 works too;
// - an escape sequence of a cursor or function key gives its two codes; ESC followed by a
//   key is that key with Alt (ESC x is Alt+X), and a string introducer with nothing after
//   it is Alt with its character too;
// - any other escape sequence, mouse report or string report is one key with no PC code:
//   0x00, 0x00.

// How long a key cut short waits for each further piece of its bytes. Long enough for a
// key that a slow link or a byte-by-byte writer splits (pieces tens of milliseconds
// apart), short enough that an Escape pressed alone, which pays it once, never shows in a
// second's count.
constexpr int kKeyPieceWaitMs = 75;

// Where a terminal's bytes come from.
struct TerminalBytes {
  // Takes the next byte; -1 when that fails.
  int (*take_byte)(void *context);
  // Waits up to `milliseconds` for more bytes, and returns how many are there then: 0 when
  // none came in that time.
  std::size_t (*wait_for_more)(int milliseconds, void *context);
  void *context;
};

// Receives the codes of one key taken and the number of its bytes, and says whether the
// codes of another key would still fit.
using KeySink = bool (*)(const Keystroke &codes, std::size_t bytes, void *context);

// Takes the next key out of the `waiting` bytes that a terminal has delivered, and with it
// each follow-on key, waiting for the rest of a key cut short as above. Takes a byte
// with bytes.take_byte once for each of their bytes, never more than are there and never
// one past the last key's end, and calls sink(codes, bytes, context) for each key, in
// order. `first` is a byte taken before, which begins the key (-1: none). When the sink has
// no room for a follow-on key, its first byte is returned, to pass as `first` next time;
// otherwise -1. take_byte returning -1 ends the key in hand with what came; one that had no
// byte yet gives nothing.
int take_terminal_keys(std::size_t waiting, int first, const TerminalBytes &bytes, KeySink sink,
                       void *context);

// take_terminal_keys into `codes`, with `carried` the byte to pass on from one take to the
// next (-1 to start with). Says whether any codes were added.
bool take_terminal_keystrokes(std::size_t waiting, const TerminalBytes &bytes, int &carried,
                              KeyCodes &codes);

// A console's key records ---------------------------------------------------------------
// What the Windows console reports of one key event, as plain numbers: the key went down
// or up, its virtual-key code and scan code, the UTF-16 unit of the character it makes (0
// for none), and the state of the modifier keys.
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
// a character nor a PC code; otherwise those of named_key_codes, alt_codes or the
// character, by the terminal's rule: its code point when that is 255 or below, else "?"
// (a character beyond the 16-bit range comes as two units: the first gives "?", the
// second nothing). Escape with no character is 27. Right Alt with Ctrl is AltGr, which
// makes characters: not Alt.
Keystroke console_key_codes(const ConsoleKeyEvent &event);

}  // namespace runtime
