// The named keys, one row each in the manual page's KEYS order: everything that any
// decoder needs of a key, so that a key is named here and nowhere else. Plain data, the
// same on every system; the lookups below are views of the table, built from it at
// compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace runtime {

// The keys that have no character and a PC code of their own, in the manual page's order,
// each with its row below.
// clang-format off
enum class NamedKey : std::uint8_t {
  kUp, kDown, kRight, kLeft, kHome, kEnd, kInsert, kDelete, kPageUp, kPageDown,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
};
// clang-format on
constexpr int kNamedKeys = static_cast<int>(NamedKey::kF12) + 1;

}  // namespace runtime

namespace runtime::key_table {

struct Row {
  NamedKey key;
  // Its PC codes: plain, with Shift, with Ctrl and with Alt.
  std::uint8_t plain, shift, ctrl, alt;
  // A key of the grey cursor block, whose first code is 0xE0 (0x00 from the keypad).
  bool grey;
  // The Windows console's virtual-key code.
  std::uint16_t virtual_key;
  // What terminals send for it, 0 where none sends that form:
  // - `final`: the final byte of CSI or SS3 with it ("CSI A", "SS3 Q");
  // - `rxvt_final`: rxvt's lower-case final (CSI a is Shift+Up, SS3 a Ctrl+Up);
  // - `linux_console`: the Linux console's "ESC [ [ letter";
  // - `number`, `other_number`: "CSI n ~" (VT220 and xterm, and rxvt's Home and End);
  // - `rxvt_shift_number`: rxvt's "CSI n ~" for the key with Shift;
  // - `st_final`: st's own, "CSI P" (with no parameter) and "CSI 4 h".
  unsigned char final, rxvt_final, linux_console;
  std::uint8_t number, other_number, rxvt_shift_number;
  unsigned char st_final;
};

using K = NamedKey;
// clang-format off
inline constexpr Row kRows[] = {
//  key        plain shift ctrl  alt   grey   vk    final rxvt linux  n   n'  rxvt+S  st
  {K::kUp,     0x48, 0x48, 0x8d, 0x98, true,  0x26, 'A',  'a', 0,     0,  0,  0,      0},
  {K::kDown,   0x50, 0x50, 0x91, 0xa0, true,  0x28, 'B',  'b', 0,     0,  0,  0,      0},
  {K::kRight,  0x4d, 0x4d, 0x74, 0x9d, true,  0x27, 'C',  'c', 0,     0,  0,  0,      0},
  {K::kLeft,   0x4b, 0x4b, 0x73, 0x9b, true,  0x25, 'D',  'd', 0,     0,  0,  0,      0},
  {K::kHome,   0x47, 0x47, 0x77, 0x97, true,  0x24, 'H',  0,   0,     1,  7,  0,      0},
  {K::kEnd,    0x4f, 0x4f, 0x75, 0x9f, true,  0x23, 'F',  0,   0,     4,  8,  0,      0},
  {K::kInsert, 0x52, 0x52, 0x92, 0xa2, true,  0x2d, 0,    0,   0,     2,  0,  0,      'h'},
  {K::kDelete, 0x53, 0x53, 0x93, 0xa3, true,  0x2e, 0,    0,   0,     3,  0,  0,      'P'},
  {K::kPageUp, 0x49, 0x49, 0x84, 0x99, true,  0x21, 0,    0,   0,     5,  0,  0,      0},
  {K::kPageDown,
               0x51, 0x51, 0x76, 0xa1, true,  0x22, 0,    0,   0,     6,  0,  0,      0},
  {K::kF1,     0x3b, 0x54, 0x5e, 0x68, false, 0x70, 'P',  0,   'A',   11, 0,  0,      0},
  {K::kF2,     0x3c, 0x55, 0x5f, 0x69, false, 0x71, 'Q',  0,   'B',   12, 0,  0,      0},
  {K::kF3,     0x3d, 0x56, 0x60, 0x6a, false, 0x72, 'R',  0,   'C',   13, 0,  25,     0},
  {K::kF4,     0x3e, 0x57, 0x61, 0x6b, false, 0x73, 'S',  0,   'D',   14, 0,  26,     0},
  {K::kF5,     0x3f, 0x58, 0x62, 0x6c, false, 0x74, 0,    0,   'E',   15, 0,  28,     0},
  {K::kF6,     0x40, 0x59, 0x63, 0x6d, false, 0x75, 0,    0,   0,     17, 0,  29,     0},
  {K::kF7,     0x41, 0x5a, 0x64, 0x6e, false, 0x76, 0,    0,   0,     18, 0,  31,     0},
  {K::kF8,     0x42, 0x5b, 0x65, 0x6f, false, 0x77, 0,    0,   0,     19, 0,  32,     0},
  {K::kF9,     0x43, 0x5c, 0x66, 0x70, false, 0x78, 0,    0,   0,     20, 0,  33,     0},
  {K::kF10,    0x44, 0x5d, 0x67, 0x71, false, 0x79, 0,    0,   0,     21, 0,  34,     0},
  {K::kF11,    0x85, 0x87, 0x89, 0x8b, false, 0x7a, 0,    0,   0,     23, 0,  0,      0},
  {K::kF12,    0x86, 0x88, 0x8a, 0x8c, false, 0x7b, 0,    0,   0,     24, 0,  0,      0},
};
// clang-format on

inline constexpr std::size_t kCount = sizeof kRows / sizeof kRows[0];

// Each row in its key's place: NamedKey counts the rows in this order, so a row moved or
// a key left out is an error here, not a key read as another.
constexpr bool rows_in_their_keys_places() {
  for (std::size_t i = 0; i < kCount; ++i) {
    if (static_cast<std::size_t>(kRows[i].key) != i) return false;
  }
  return kCount == kNamedKeys;
}
static_assert(rows_in_their_keys_places(), "kRows must hold every NamedKey, in its order");

// The row of a key.
constexpr const Row &row(NamedKey key) {
  return kRows[static_cast<std::size_t>(key)];
}

// A view of the table: for each value of one of its fields (a byte, or a virtual-key
// code, which is one too), the key whose row has it, or none. Built at compile time.
class Index {
 public:
  template <typename Field>
  constexpr explicit Index(Field Row::*field) {
    for (auto &key : keys_) key = kNone;
    for (std::size_t i = 0; i < kCount; ++i) {
      const int value = static_cast<int>(kRows[i].*field);
      if (value == 0) continue;
      if (value < 0 || value > 0xff || keys_[value] != kNone) sound_ = false;
      if (value > 0 && value <= 0xff) keys_[value] = static_cast<std::uint8_t>(i);
    }
  }
  // Whether every value names one key only.
  constexpr bool sound() const { return sound_; }
  // The row that has `value`; null when none has.
  constexpr const Row *find(int value) const {
    if (value <= 0 || value > 0xff || keys_[value] == kNone) return nullptr;
    return &kRows[keys_[value]];
  }

 private:
  static constexpr std::uint8_t kNone = 0xff;
  std::array<std::uint8_t, 256> keys_{};
  bool sound_ = true;
};

inline constexpr Index kByFinal(&Row::final);
inline constexpr Index kByRxvtFinal(&Row::rxvt_final);
inline constexpr Index kByLinuxConsole(&Row::linux_console);
inline constexpr Index kByNumber(&Row::number);
inline constexpr Index kByOtherNumber(&Row::other_number);
inline constexpr Index kByRxvtShiftNumber(&Row::rxvt_shift_number);
inline constexpr Index kByStFinal(&Row::st_final);
inline constexpr Index kByVirtualKey(&Row::virtual_key);
static_assert(kByFinal.sound() && kByRxvtFinal.sound() && kByLinuxConsole.sound() &&
                  kByNumber.sound() && kByOtherNumber.sound() && kByRxvtShiftNumber.sound() &&
                  kByStFinal.sound() && kByVirtualKey.sound(),
              "a value in two rows would name two keys");

}  // namespace runtime::key_table
