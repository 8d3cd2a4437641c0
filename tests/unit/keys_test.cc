// Key decoding as plain data: the bytes a terminal sends and the key records a console
// reports, to the codes read_key() gives, with what is left for the next reader.
#include "runtime/keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

using runtime::ConsoleKeyEvent;
using runtime::Keystroke;
namespace console = runtime::console;

constexpr Keystroke kNone{};
constexpr Keystroke one(int code) {
  return {1, {code, 0}};
}
constexpr Keystroke two(int first, int second) {
  return {2, {first, second}};
}

std::string hex(const std::string &bytes) {
  std::string shown;
  for (const char byte : bytes) {
    char part[8];
    std::snprintf(part, sizeof part, "%s%02x", shown.empty() ? "" : " ",
                  static_cast<unsigned char>(byte));
    shown += part;
  }
  return shown;
}

}  // namespace

namespace runtime {
void PrintTo(const Keystroke &k, std::ostream *out) {
  *out << "{";
  for (int i = 0; i < k.count; ++i)
    *out << (i > 0 ? ", " : "") << std::hex << "0x" << k.codes[i];
  *out << "}";
}
}  // namespace runtime

namespace {

// What the terminal has delivered, taken from the front a byte at a time.
struct Delivered {
  std::string bytes;
  std::size_t taken = 0;
  int failing_after = -1;  // bytes taken before take_byte fails; -1 never

  Keystroke take_key() {
    return runtime::take_terminal_key(bytes.size() - taken, take_byte, this);
  }
  std::string left() const { return bytes.substr(taken); }

  static int take_byte(void *context) {
    auto *self = static_cast<Delivered *>(context);
    if (self->failing_after >= 0 &&
        self->taken >= static_cast<std::size_t>(self->failing_after))
      return -1;
    return static_cast<unsigned char>(self->bytes[self->taken++]);
  }
};

struct TerminalCase {
  const char *name;
  std::string waiting;  // all the bytes the terminal has delivered
  Keystroke codes;      // of the first key
  std::string left;     // what the first key leaves for the next read
};

void PrintTo(const TerminalCase &c, std::ostream *out) {
  *out << hex(c.waiting);
}

class TerminalKeys : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalKeys, TakeOneWholeKeyAndGiveItsCodes) {
  const TerminalCase &c = GetParam();
  Delivered delivered{c.waiting};
  EXPECT_EQ(delivered.take_key(), c.codes) << hex(c.waiting);
  EXPECT_EQ(hex(delivered.left()), hex(c.left));
}

const TerminalCase kCharacters[] = {
    {"letter", "q", one('q'), ""},
    {"capital", "Q", one('Q'), ""},
    {"one_key_of_several", "abc", one('a'), "bc"},
    {"control_character", "\x11", one(0x11), ""},
    {"escape_alone", "\x1b", one(0x1b), ""},
    {"utf8_latin1_range", "\xc3\xa9", one(0xe9), ""},
    {"utf8_y_diaeresis", "\xc3\xbf", one(0xff), ""},
    {"utf8_then_more", "\xc3\xa9x", one(0xe9), "x"},
    {"utf8_beyond_255", "\xe2\x82\xac", one('?'), ""},
    {"utf8_four_bytes",
     "\xf0\x9f\x98\x80"
     "a",
     one('?'), "a"},
    {"utf8_overlong_Q", "\xe0\x81\x91", one('?'), ""},
    {"utf8_cut_short", "\xe2\x82", one('?'), ""},
    {"byte_that_starts_nothing", "\xc1\x91", one(0xc1), "\x91"},
    {"latin1_byte_alone", "\xe9", one(0xe9), ""},
    {"lone_continuation_byte", "\xa9x", one(0xa9), "x"},
};
INSTANTIATE_TEST_SUITE_P(Characters, TerminalKeys, testing::ValuesIn(kCharacters),
                         [](const auto &info) { return std::string(info.param.name); });

const TerminalCase kNamedKeys[] = {
    {"up", "\x1b[A", two(0xe0, 0x48), ""},
    {"up_application_mode", "\x1bOA", two(0xe0, 0x48), ""},
    {"down", "\x1b[B", two(0xe0, 0x50), ""},
    {"right", "\x1b[C", two(0xe0, 0x4d), ""},
    {"left", "\x1bOD", two(0xe0, 0x4b), ""},
    {"home", "\x1b[H", two(0xe0, 0x47), ""},
    {"home_application_mode", "\x1bOH", two(0xe0, 0x47), ""},
    {"home_vt220", "\x1b[1~", two(0xe0, 0x47), ""},
    {"home_rxvt", "\x1b[7~", two(0xe0, 0x47), ""},
    {"end", "\x1b[F", two(0xe0, 0x4f), ""},
    {"end_vt220", "\x1b[4~", two(0xe0, 0x4f), ""},
    {"insert", "\x1b[2~", two(0xe0, 0x52), ""},
    {"delete", "\x1b[3~", two(0xe0, 0x53), ""},
    {"page_up", "\x1b[5~", two(0xe0, 0x49), ""},
    {"page_down", "\x1b[6~", two(0xe0, 0x51), ""},
    {"f1", "\x1bOP", two(0x00, 0x3b), ""},
    {"f2", "\x1bOQ", two(0x00, 0x3c), ""},
    {"f3", "\x1bOR", two(0x00, 0x3d), ""},
    {"f4", "\x1bOS", two(0x00, 0x3e), ""},
    {"f1_vt220", "\x1b[11~", two(0x00, 0x3b), ""},
    {"f4_vt220", "\x1b[14~", two(0x00, 0x3e), ""},
    {"f5", "\x1b[15~", two(0x00, 0x3f), ""},
    {"f6", "\x1b[17~", two(0x00, 0x40), ""},
    {"f10", "\x1b[21~", two(0x00, 0x44), ""},
    {"f11", "\x1b[23~", two(0x00, 0x85), ""},
    {"f12", "\x1b[24~", two(0x00, 0x86), ""},
    {"f1_linux_console", "\x1b[[A", two(0x00, 0x3b), ""},
    {"f5_linux_console", "\x1b[[E", two(0x00, 0x3f), ""},
    {"arrow_then_arrow", "\x1b[A\x1b[B", two(0xe0, 0x48), "\x1b[B"},
    {"arrow_then_letter", "\x1b[Ax", two(0xe0, 0x48), "x"},
};
INSTANTIATE_TEST_SUITE_P(CursorAndFunctionKeys, TerminalKeys, testing::ValuesIn(kNamedKeys),
                         [](const auto &info) { return std::string(info.param.name); });

const TerminalCase kModified[] = {
    {"ctrl_up", "\x1b[1;5A", two(0xe0, 0x8d), ""},
    {"shift_up_is_up", "\x1b[1;2A", two(0xe0, 0x48), ""},
    {"alt_left", "\x1b[1;3D", two(0xe0, 0x9b), ""},
    {"ctrl_shift_right_is_ctrl", "\x1b[1;6C", two(0xe0, 0x74), ""},
    {"ctrl_page_down", "\x1b[6;5~", two(0xe0, 0x76), ""},
    {"meta_delete_is_alt", "\x1b[3;9~", two(0xe0, 0xa3), ""},
    {"shift_f1", "\x1b[1;2P", two(0x00, 0x54), ""},
    {"ctrl_f5", "\x1b[15;5~", two(0x00, 0x62), ""},
    {"alt_f10", "\x1b[21;3~", two(0x00, 0x71), ""},
    {"shift_f12", "\x1b[24;2~", two(0x00, 0x88), ""},
    {"alt_f12", "\x1b[24;3~", two(0x00, 0x8c), ""},
    {"ctrl_up_with_modifier_after_O", "\x1bO5A", two(0xe0, 0x8d), ""},
    {"ctrl_up_rxvt", "\x1bOa", two(0xe0, 0x8d), ""},
    {"ctrl_page_up_rxvt", "\x1b[5^", two(0xe0, 0x84), ""},
    {"shift_insert_rxvt", "\x1b[2$", two(0xe0, 0x52), ""},
    {"alt_q", "\x1bq", two(0x00, 0x10), ""},
    {"alt_shift_q", "\x1bQ", two(0x00, 0x10), ""},
    {"alt_p", "\x1bp", two(0x00, 0x19), ""},
    {"alt_1",
     "\x1b"
     "1",
     two(0x00, 0x78), ""},
    {"alt_0",
     "\x1b"
     "0",
     two(0x00, 0x81), ""},
    {"alt_shift_o", "\x1bO", two(0x00, 0x18), ""},
    {"alt_bracket", "\x1b[", two(0x00, 0x00), ""},
    {"alt_dot", "\x1b.", two(0x00, 0x00), ""},
    {"alt_utf8", "\x1b\xc3\xa9", two(0x00, 0x00), ""},
    {"alt_up_as_two_escapes", "\x1b\x1b[A", two(0xe0, 0x98), ""},
    {"alt_escape", "\x1b\x1b", two(0x00, 0x00), ""},
};
INSTANTIATE_TEST_SUITE_P(WithModifiers, TerminalKeys, testing::ValuesIn(kModified),
                         [](const auto &info) { return std::string(info.param.name); });

const TerminalCase kUnknown[] = {
    {"shift_tab", "\x1b[Z", two(0x00, 0x00), ""},
    {"f13", "\x1b[25~", two(0x00, 0x00), ""},
    {"bracketed_paste_start", "\x1b[200~abc", two(0x00, 0x00), "abc"},
    {"private_parameters", "\x1b[?1;2c", two(0x00, 0x00), ""},
    {"keypad_enter", "\x1bOM", two(0x00, 0x00), ""},
    {"cut_short", "\x1b[1;5", two(0x00, 0x00), ""},
    {"ended_by_a_control_byte", "\x1b[1\x03x", two(0x00, 0x00), "x"},
    {"too_long", "\x1b[" + std::string(30, '1') + "~", two(0x00, 0x00),
     std::string(16, '1') + "~"},
};
INSTANTIATE_TEST_SUITE_P(WithoutPcCodes, TerminalKeys, testing::ValuesIn(kUnknown),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TerminalKeys, NeverTakeMoreThanIsWaiting) {
  // Only ESC has come of what may become an arrow: it is the Escape key, and nothing is
  // taken that had not come.
  const std::string bytes = "\x1b[A";
  Delivered delivered{bytes};
  EXPECT_EQ(runtime::take_terminal_key(1, Delivered::take_byte, &delivered), one(0x1b));
  EXPECT_EQ(delivered.left(), "[A");
}

TEST(TerminalKeys, AFailedFirstByteIsNoKeystroke) {
  Delivered delivered{"q", 0, 0};
  EXPECT_EQ(delivered.take_key(), kNone);
}

TEST(TerminalKeys, AFailureInsideAKeyGivesWhatCame) {
  Delivered delivered{"\x1b[6~", 0, 2};
  EXPECT_EQ(delivered.take_key(), two(0x00, 0x00));
}

TEST(TerminalKeys, NoByteSequenceGivesQOtherThanQItself) {
  // Every key of up to three bytes: a Q or q code comes only from the Q and q keys, or
  // as the second code of a key whose PC code is 0x51 (PgDn) or 0x71 (Alt+F10).
  for (int length = 1; length <= 3; ++length) {
    const int combinations = 1 << (8 * length);
    for (int n = 0; n < combinations; n += length == 3 ? 7 : 1) {
      std::string bytes;
      for (int i = 0; i < length; ++i) bytes += static_cast<char>((n >> (8 * i)) & 0xff);
      Delivered delivered{bytes};
      const Keystroke k = delivered.take_key();
      if (k.count >= 1 && (k.codes[0] == 'Q' || k.codes[0] == 'q')) {
        EXPECT_EQ(delivered.taken, 1u) << hex(bytes);
        EXPECT_TRUE(bytes[0] == 'Q' || bytes[0] == 'q') << hex(bytes);
      }
      if (k.count == 2) {
        EXPECT_TRUE(k.codes[0] == 0x00 || k.codes[0] == 0xe0) << hex(bytes);
      }
    }
  }
}

struct ConsoleCase {
  const char *name;
  ConsoleKeyEvent event;
  Keystroke codes;
};

void PrintTo(const ConsoleCase &c, std::ostream *out) {
  *out << c.name;
}

class ConsoleKeys : public testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleKeys, GiveTheCodesOfTheKey) {
  EXPECT_EQ(runtime::console_key_codes(GetParam().event), GetParam().codes);
}

constexpr std::uint32_t kGrey = console::kEnhancedKey;
constexpr std::uint16_t kUp = 0x26, kPageDown = 0x22, kLeft = 0x25, kF1 = 0x70;

const ConsoleCase kConsole[] = {
    {"letter", {true, 'Q', 0x10, 'q', 0}, one('q')},
    {"capital", {true, 'Q', 0x10, 'Q', console::kShift}, one('Q')},
    {"key_up_is_nothing", {false, 'Q', 0x10, 'q', 0}, kNone},
    {"shift_alone", {true, 0x10, 0x2a, 0, console::kShift}, kNone},
    {"ctrl_alone", {true, 0x11, 0x1d, 0, console::kLeftCtrl}, kNone},
    {"alt_alone", {true, 0x12, 0x38, 0, console::kLeftAlt}, kNone},
    {"caps_lock", {true, 0x14, 0x3a, 0, 0}, kNone},
    {"num_lock", {true, 0x90, 0x45, 0, 0}, kNone},
    {"windows_key", {true, 0x5b, 0x5b, 0, kGrey}, kNone},
    {"escape", {true, 0x1b, 0x01, 0x1b, 0}, one(0x1b)},
    {"enter", {true, 0x0d, 0x1c, '\r', 0}, one('\r')},
    {"ctrl_q", {true, 'Q', 0x10, 0x11, console::kLeftCtrl}, one(0x11)},
    {"latin1_character", {true, 0xde, 0x28, 0xe9, 0}, one(0xe9)},
    {"up", {true, kUp, 0x48, 0, kGrey}, two(0xe0, 0x48)},
    {"keypad_up", {true, kUp, 0x48, 0, 0}, two(0x00, 0x48)},
    {"page_down", {true, kPageDown, 0x51, 0, kGrey}, two(0xe0, 0x51)},
    {"ctrl_left", {true, kLeft, 0x4b, 0, kGrey | console::kRightCtrl}, two(0xe0, 0x73)},
    {"f1", {true, kF1, 0x3b, 0, 0}, two(0x00, 0x3b)},
    {"f2", {true, kF1 + 1, 0x3c, 0, 0}, two(0x00, 0x3c)},
    {"shift_f1", {true, kF1, 0x3b, 0, console::kShift}, two(0x00, 0x54)},
    {"alt_f10", {true, kF1 + 9, 0x44, 0, console::kLeftAlt}, two(0x00, 0x71)},
    {"ctrl_f12", {true, kF1 + 11, 0x58, 0, console::kLeftCtrl}, two(0x00, 0x8a)},
    {"alt_q", {true, 'Q', 0x10, 'q', console::kLeftAlt}, two(0x00, 0x10)},
    {"alt_1", {true, '1', 0x02, '1', console::kLeftAlt}, two(0x00, 0x78)},
    {"altgr_q_makes_a_character",
     {true, 'Q', 0x10, '@', console::kRightAlt | console::kLeftCtrl},
     one('@')},
    {"no_character_and_no_pc_code", {true, 0x7c, 0x64, 0, 0}, kNone},  // F13
    {"dead_key", {true, 0xdd, 0x0d, 0, 0}, kNone},
};
INSTANTIATE_TEST_SUITE_P(Records, ConsoleKeys, testing::ValuesIn(kConsole),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
