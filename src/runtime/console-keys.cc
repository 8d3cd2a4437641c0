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

}  // namespace runtime
