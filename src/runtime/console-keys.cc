// A console's key records to key codes. Portable: see console-keys.h.
#include "runtime/console-keys.h"

#include "runtime/key-table.h"

namespace runtime {
namespace {

// The keys that only modify others: Shift, Ctrl and Alt (either, left and right), Caps,
// Num and Scroll Lock, and the Windows keys.
constexpr std::uint16_t kModifierKeys[] = {
    0x10, 0x11, 0x12, 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0x14, 0x90, 0x91, 0x5b, 0x5c,
};

constexpr std::uint16_t kEscape = 0x1b;

// What the event is, before it becomes codes.
Key key_of(const ConsoleKeyEvent &event) {
  if (!event.down) return {};
  const std::uint16_t vk = event.virtual_key;
  for (const std::uint16_t modifier : kModifierKeys) {
    if (vk == modifier) return {};
  }
  Modifiers modifiers;
  modifiers.shift = (event.control_keys & console::kShift) != 0;
  modifiers.ctrl = (event.control_keys & (console::kLeftCtrl | console::kRightCtrl)) != 0;
  modifiers.alt = (event.control_keys & (console::kLeftAlt | console::kRightAlt)) != 0;
  const bool letter_or_digit = (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9');
  if (modifiers.alt && !modifiers.ctrl && letter_or_digit) return Key::of_character(vk, true);
  const std::uint16_t unit = event.character;
  if (unit >= 0xdc00 && unit <= 0xdfff) return {};  // the second half of a character
  if (unit != 0) return Key::of_character(unit <= 0xff ? unit : '?');
  if (vk == kEscape) return Key::of_character(kEscape);  // as wine's console gives it

  if (const key_table::Row *named = key_table::kByVirtualKey.find(vk)) {
    const bool keypad = (event.control_keys & console::kEnhancedKey) == 0;
    return Key::of_named(named->key, modifiers, keypad);
  }
  return {};  // no character and no PC code: dead keys, media keys, F13...
}

}  // namespace

PcCodes console_key_codes(const ConsoleKeyEvent &event) {
  return codes_of(key_of(event));
}

bool is_terminal_character(const ConsoleKeyEvent &event) {
  return event.down && event.virtual_key == 0 && event.character != 0;
}

namespace {

bool first_half(std::uint16_t unit) {
  return unit >= 0xd800 && unit <= 0xdbff;
}
bool second_half(std::uint16_t unit) {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

int utf8(std::uint32_t point, unsigned char *out) {
  if (point < 0x80) {
    out[0] = static_cast<unsigned char>(point);
    return 1;
  }
  if (point < 0x800) {
    out[0] = static_cast<unsigned char>(0xc0 | point >> 6);
    out[1] = static_cast<unsigned char>(0x80 | (point & 0x3f));
    return 2;
  }
  if (point < 0x10000) {
    out[0] = static_cast<unsigned char>(0xe0 | point >> 12);
    out[1] = static_cast<unsigned char>(0x80 | (point >> 6 & 0x3f));
    out[2] = static_cast<unsigned char>(0x80 | (point & 0x3f));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xf0 | point >> 18);
  out[1] = static_cast<unsigned char>(0x80 | (point >> 12 & 0x3f));
  out[2] = static_cast<unsigned char>(0x80 | (point >> 6 & 0x3f));
  out[3] = static_cast<unsigned char>(0x80 | (point & 0x3f));
  return 4;
}

constexpr std::uint32_t kReplacement = 0xfffd;

}  // namespace

int Utf8FromUtf16::take(std::uint16_t unit, unsigned char *out) {
  int made = 0;
  if (first_half_ != 0) {
    const std::uint16_t first = first_half_;
    first_half_ = 0;
    if (second_half(unit)) {
      const std::uint32_t point = 0x10000 + ((first - 0xd800u) << 10) + (unit - 0xdc00u);
      return utf8(point, out);
    }
    made = utf8(kReplacement, out);  // a first half alone
  }
  if (first_half(unit)) {
    first_half_ = unit;
    return made;
  }
  return made + utf8(second_half(unit) ? kReplacement : unit, out + made);
}

std::size_t terminal_bytes_in(const ConsoleKeyEvent *events, std::size_t count) {
  std::size_t bytes = 0;
  Utf8FromUtf16 counting;
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_terminal_character(events[i])) {
      if (console_key_codes(events[i]).count > 0) break;  // a key of its own
      continue;
    }
    unsigned char made[Utf8FromUtf16::kRoom];
    bytes += static_cast<std::size_t>(counting.take(events[i].character, made));
  }
  return bytes;
}

}  // namespace runtime
