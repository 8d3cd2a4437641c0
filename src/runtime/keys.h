// The PC key codes that read_key() returns, and the queue that holds them until they are
// read. Plain data and pure functions, the same on every system. What a terminal sends
// (terminal-keys.h) and what a console reports (console-keys.h) are each read into a Key,
// and codes_of() is the one place where a Key becomes codes.
//
// A key with a character gives one code, the character. A key without one (cursor and
// function keys, Alt with a letter or digit) gives two codes on two reads: 0xE0 for the
// grey cursor-block keys or 0x00 for the others, then the key's PC code. So PgDn (0xE0,
// 0x51) and Alt+F10 (0x00, 0x71) end a countdown a read later, as Q and q do, while F2
// (0x00, 0x3C) does not.
#pragma once

#include <cstdint>

#include "runtime/key-table.h"  // NamedKey

namespace runtime {

// One key's PC codes: none, one (a character) or two.
struct PcCodes {
  int count = 0;
  int codes[2] = {0, 0};
  friend bool operator==(const PcCodes &, const PcCodes &) = default;
};

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

// What one key is, read from its bytes or its record.
struct Key {
  enum class Kind : std::uint8_t {
    kNothing,    // no key at all: a key going up, a modifier key alone
    kCharacter,  // `character`, with Alt if modifiers.alt
    kNamed,      // `named`, with `modifiers`
    kNoPcCode,   // a key, or a report, that the PC has no code for
  };
  Kind kind = Kind::kNothing;
  int character = 0;  // 0 to 255: a character beyond is "?"
  NamedKey named = NamedKey::kUp;
  Modifiers modifiers;
  // A cursor key of the numeric keypad rather than of the grey block: its first code is
  // 0x00, not 0xE0.
  bool keypad = false;

  static constexpr Key of_character(int character, bool alt = false) {
    Key key;
    key.kind = Kind::kCharacter;
    key.character = character;
    key.modifiers.alt = alt;
    return key;
  }
  static constexpr Key of_named(NamedKey named, Modifiers modifiers, bool keypad = false) {
    return {Kind::kNamed, 0, named, modifiers, keypad};
  }
  static constexpr Key no_pc_code() {
    Key key;
    key.kind = Kind::kNoPcCode;
    return key;
  }
};

// The codes of a key:
// - a character gives itself; with Alt, a letter (either case) gives 0x00 and its scan
//   code on a US keyboard, a digit 0x00 and the PC code of Alt with it (0x78 for 1 to 0x81
//   for 0), and any other character 0x00, 0x00;
// - a named key gives its two codes; Alt outranks Ctrl, which outranks Shift, as on the PC;
// - a key with no PC code gives 0x00, 0x00; nothing gives no code.
PcCodes codes_of(const Key &key);

// Codes taken from a keyboard and not read yet, oldest first. A keyboard takes a key only
// while there is room for its codes, so none is ever dropped.
class CodeQueue {
 public:
  static constexpr int kRoom = 64;
  // Adds the key's codes if they fit, and says whether they did.
  bool add(const PcCodes &codes);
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

}  // namespace runtime
