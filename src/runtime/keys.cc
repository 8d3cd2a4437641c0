// Keys to PC key codes, and the code queue. Portable: see keys.h.
#include "runtime/keys.h"

#include "runtime/key-table.h"

namespace runtime {
namespace {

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
// Its count is 2, so a key without a PC code still takes two reads, unlike kNothing, which queues
// no code.
constexpr PcCodes kNoPcCode = two(0x00, 0x00);

PcCodes named_key_codes(NamedKey key, Modifiers modifiers, bool keypad) {
  const key_table::Row &pc = key_table::row(key);
  const int code = modifiers.alt     ? pc.alt
                   : modifiers.ctrl  ? pc.ctrl
                   : modifiers.shift ? pc.shift
                                     : pc.plain;
  // Keypad Home gives 0x00, 0x47 and grey Home 0xe0, 0x47; a function key's row is not grey, so
  // `keypad` changes nothing for it.
  return two(pc.grey && !keypad ? 0xe0 : 0x00, code);
}

PcCodes alt_codes(int character) {
  // Folded to lower case because the table has one entry a letter: "Q" becomes "q", index 16, scan
  // code 0x10.
  if (character >= 'A' && character <= 'Z') character += 'a' - 'A';
  if (character >= 'a' && character <= 'z') return two(0x00, kLetterScanCodes[character - 'a']);
  // Apart from the other digits because 0 follows 9 here: "9" gives 0x80.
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

bool CodeQueue::add(const PcCodes &key) {
  // Tested before any code is stored, so a pair is never split: with 63 held, two codes are
  // refused whole.
  if (count_ + key.count > kRoom) return false;
  for (int i = 0; i < key.count; ++i) {
    // The slot uses the count before its increment: first_ 63 and count_ 1 wrap to slot 0.
    codes_[(first_ + count_++) % kRoom] = static_cast<unsigned char>(key.codes[i]);
  }
  return true;
}

int CodeQueue::take() {
  if (count_ == 0) return -1;
  const int code = codes_[first_];
  first_ = (first_ + 1) % kRoom;
  --count_;
  return code;
}

}  // namespace runtime
