// A console's key records to key codes. Portable: see console-keys.h.
#include "runtime/console-keys.h"

namespace runtime {
namespace {

// The console's virtual-key codes of the named keys, in NamedKey's order.
constexpr std::uint16_t kVirtualKeys[] = {
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x7b,  // F1-F12
    0x24, 0x26, 0x21, 0x25, 0x27, 0x23, 0x28, 0x22, 0x2d, 0x2e,              // Home ... Del
};
static_assert(sizeof kVirtualKeys / sizeof kVirtualKeys[0] ==
              static_cast<int>(NamedKey::kDelete) + 1);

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

  for (int k = 0; k <= static_cast<int>(NamedKey::kDelete); ++k) {
    if (kVirtualKeys[k] != vk) continue;
    const bool keypad = (event.control_keys & console::kEnhancedKey) == 0;
    return Key::of_named(static_cast<NamedKey>(k), modifiers, keypad);
  }
  return {};  // no character and no PC code: dead keys, media keys, F13...
}

}  // namespace

PcCodes console_key_codes(const ConsoleKeyEvent &event) {
  return codes_of(key_of(event));
}

}  // namespace runtime
