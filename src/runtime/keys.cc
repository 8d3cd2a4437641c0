// Keys to PC key codes, and the code queue. Portable: see keys.h.
#include "runtime/keys.h"

namespace runtime {
namespace {

// The PC codes of the named keys, in NamedKey's order: plain, with Shift, Ctrl and Alt.
struct NamedKeyCodes {
  unsigned char plain, shift, ctrl, alt;
};
// Indexed by the value of NamedKey, so a key added or moved there needs its row at the same place
// here. From Home on, the shift column repeats the plain one: Shift does not change those keys'
// codes.
constexpr NamedKeyCodes kNamedKeyCodes[] = {
    {0x3b, 0x54, 0x5e, 0x68}, {0x3c, 0x55, 0x5f, 0x69}, {0x3d, 0x56, 0x60, 0x6a},  // F1-F3
    {0x3e, 0x57, 0x61, 0x6b}, {0x3f, 0x58, 0x62, 0x6c}, {0x40, 0x59, 0x63, 0x6d},  // F4-F6
    {0x41, 0x5a, 0x64, 0x6e}, {0x42, 0x5b, 0x65, 0x6f}, {0x43, 0x5c, 0x66, 0x70},  // F7-F9
    {0x44, 0x5d, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8b}, {0x86, 0x88, 0x8a, 0x8c},  // F10-F12
    {0x47, 0x47, 0x77, 0x97},                                                      // Home
    {0x48, 0x48, 0x8d, 0x98},                                                      // Up
    {0x49, 0x49, 0x84, 0x99},                                                      // PgUp
    {0x4b, 0x4b, 0x73, 0x9b},                                                      // Left
    {0x4d, 0x4d, 0x74, 0x9d},                                                      // Right
    {0x4f, 0x4f, 0x75, 0x9f},                                                      // End
    {0x50, 0x50, 0x91, 0xa0},                                                      // Down
    {0x51, 0x51, 0x76, 0xa1},                                                      // PgDn
    {0x52, 0x52, 0x92, 0xa2},                                                      // Ins
    {0x53, 0x53, 0x93, 0xa3},                                                      // Del
};
// Checks only the number of rows, taking kDelete as the last key; two rows swapped would still
// compile.
static_assert(sizeof kNamedKeyCodes / sizeof kNamedKeyCodes[0] ==
              static_cast<int>(NamedKey::kDelete) + 1);

// The scan codes of the letters on a US keyboard, "a" to "z".
constexpr unsigned char kLetterScanCodes[26] = {
    0x1e, 0x30, 0x2e, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1f, 0x14, 0x16, 0x2f, 0x11, 0x2d, 0x15, 0x2c,
};

constexpr PcCodes one(int code) {
  return {1, {code, 0}};
}
constexpr PcCodes two(int first, int second) {
  return {2, {first, second}};
}
// Two zero codes rather than an empty PcCodes, so the key still takes two places in the queue and
// two reads.
constexpr PcCodes kNoPcCode = two(0x00, 0x00);

PcCodes named_key_codes(NamedKey key, Modifiers modifiers, bool keypad) {
  const NamedKeyCodes &pc = kNamedKeyCodes[static_cast<int>(key)];
  const int code = modifiers.alt     ? pc.alt
                   : modifiers.ctrl  ? pc.ctrl
                   : modifiers.shift ? pc.shift
                                     : pc.plain;
  // Relies on the function keys standing before kHome in the enum: they get 0x00 even when
  // `keypad` is false, as it is by default.
  const bool grey = key >= NamedKey::kHome && !keypad;
  return two(grey ? 0xe0 : 0x00, code);
}

PcCodes alt_codes(int character) {
  // Folding the case lets one table serve both: 'Q' becomes 'q', index 16, scan code 0x10.
  if (character >= 'A' && character <= 'Z') character += 'a' - 'A';
  if (character >= 'a' && character <= 'z') return two(0x00, kLetterScanCodes[character - 'a']);
  // Handled apart because the formula below would give 0x77, which is Ctrl+Home's code.
  if (character == '0') return two(0x00, 0x81);
  if (character >= '1' && character <= '9') return two(0x00, 0x78 + character - '1');
  return kNoPcCode;
}

}  // namespace

PcCodes codes_of(const Key &key) {
  switch (key.kind) {
    case Key::Kind::kNothing:
      return {};
    case Key::Kind::kCharacter:
      return key.modifiers.alt ? alt_codes(key.character) : one(key.character);
    case Key::Kind::kNamed:
      return named_key_codes(key.named, key.modifiers, key.keypad);
    case Key::Kind::kNoPcCode:
      break;
  }
  return kNoPcCode;
}

bool KeyCodes::add(const PcCodes &key) {
  // All or nothing, so a first code is never queued without its second: with 63 held, a character
  // still fits but a named key is refused.
  if (count_ + key.count > kRoom) return false;
  for (int i = 0; i < key.count; ++i) {
    // The new code goes just past the newest, wrapping at the end: with first_ 62 and count_ 1,
    // two codes land at 63 and 0.
    codes_[(first_ + count_++) % kRoom] = static_cast<unsigned char>(key.codes[i]);
  }
  return true;
}

int KeyCodes::take() {
  // Stored codes are unsigned bytes, so -1 cannot be mistaken for one.
  if (count_ == 0) return -1;
  const int code = codes_[first_];
  first_ = (first_ + 1) % kRoom;
  --count_;
  return code;
}

}  // namespace runtime
