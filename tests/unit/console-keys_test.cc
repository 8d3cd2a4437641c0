// A console's key records to the codes read_key() gives, as the Windows console reports
// them; the same table runs natively and under wine.
#include "runtime/console-keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "keystrokes.h"

namespace {

using namespace keystrokes;
using runtime::ConsoleKeyEvent;
namespace console = runtime::console;

// The tables fill these fields by position, so reordering them changes what each row means.
struct ConsoleCase {
  // Becomes the end of the test's name, where GoogleTest takes only letters, digits and
  // underscores and needs each name to be unique within its table.
  const char *name;
  // In order: whether the key goes down, its virtual-key code, its UTF-16 unit (0 for none) and
  // its modifier flags.
  ConsoleKeyEvent event;
  PcCodes codes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConsoleCase; without it a failing case would be shown as raw bytes.
void PrintTo(const ConsoleCase &c, std::ostream *out) {
  *out << c.name;
}

class ConsoleKeys : public testing::TestWithParam<ConsoleCase> {};

// The call gets one record and nothing from earlier ones, so each row must be decidable by itself.
// That is why the second half of a pair gives nothing: its first half has already given the '?'.
TEST_P(ConsoleKeys, GiveTheCodesOfTheKey) {
  EXPECT_EQ(runtime::console_key_codes(GetParam().event), GetParam().codes);
}

// This flag alone tells the grey arrow from the keypad's: kUp gives 0xe0, 0x48 with it and 0x00,
// 0x48 without.
constexpr std::uint32_t kGrey = console::kEnhancedKey;
// Function keys have consecutive codes, so kF1 + 9 is 0x79, F10.
constexpr std::uint16_t kUp = 0x26, kPageDown = 0x22, kLeft = 0x25, kF1 = 0x70;

// Units above 0xff must become '?' and not be cut to their low byte: 0xff51 would turn into 0x51,
// a plain 'Q'. Alt turns 'Q' into 0x00, 0x10, but right Alt together with left Ctrl is AltGr, and
// then the character '@' is kept.
const ConsoleCase kConsole[] = {
    {"letter", {true, 'Q', 'q', 0}, one('q')},
    {"capital", {true, 'Q', 'Q', console::kShift}, one('Q')},
    {"key_up_is_nothing", {false, 'Q', 'q', 0}, kNone},
    {"key_up_of_a_grey_key_is_nothing", {false, kUp, 0, kGrey}, kNone},
    {"key_up_of_a_function_key_is_nothing", {false, kF1 + 1, 0, 0}, kNone},
    {"key_up_of_alt_q_is_nothing", {false, 'Q', 'q', console::kLeftAlt}, kNone},
    {"shift_alone", {true, 0x10, 0, console::kShift}, kNone},
    {"ctrl_alone", {true, 0x11, 0, console::kLeftCtrl}, kNone},
    {"alt_alone", {true, 0x12, 0, console::kLeftAlt}, kNone},
    {"caps_lock", {true, 0x14, 0, 0}, kNone},
    {"num_lock", {true, 0x90, 0, 0}, kNone},
    {"windows_key", {true, 0x5b, 0, kGrey}, kNone},
    {"escape", {true, 0x1b, 0x1b, 0}, one(0x1b)},
    {"enter", {true, 0x0d, '\r', 0}, one('\r')},
    {"ctrl_q", {true, 'Q', 0x11, console::kLeftCtrl}, one(0x11)},
    {"latin1_character", {true, 0xde, 0xe9, 0}, one(0xe9)},
    {"last_character_of_latin1", {true, 0, 0x00ff, 0}, one(0xff)},
    {"first_character_beyond_latin1", {true, 0, 0x0100, 0}, one('?')},
    {"fullwidth_Q_is_no_Q", {true, 'Q', 0xff31, console::kShift}, one('?')},
    {"fullwidth_q_is_no_q", {true, 'Q', 0xff51, 0}, one('?')},
    {"box_drawing_beyond_255", {true, 0, 0x2500, 0}, one('?')},
    {"first_half_of_a_character_beyond_16_bits", {true, 0, 0xd83d, 0}, one('?')},
    {"second_half_gives_nothing", {true, 0, 0xde00, 0}, kNone},
    {"escape_without_a_character", {true, 0x1b, 0, 0}, one(0x1b)},
    {"up", {true, kUp, 0, kGrey}, two(0xe0, 0x48)},
    {"keypad_up", {true, kUp, 0, 0}, two(0x00, 0x48)},
    {"page_down", {true, kPageDown, 0, kGrey}, two(0xe0, 0x51)},
    {"ctrl_left", {true, kLeft, 0, kGrey | console::kRightCtrl}, two(0xe0, 0x73)},
    {"f1", {true, kF1, 0, 0}, two(0x00, 0x3b)},
    {"f2", {true, kF1 + 1, 0, 0}, two(0x00, 0x3c)},
    {"shift_f1", {true, kF1, 0, console::kShift}, two(0x00, 0x54)},
    {"alt_f10", {true, kF1 + 9, 0, console::kLeftAlt}, two(0x00, 0x71)},
    {"ctrl_f12", {true, kF1 + 11, 0, console::kLeftCtrl}, two(0x00, 0x8a)},
    {"alt_q", {true, 'Q', 'q', console::kLeftAlt}, two(0x00, 0x10)},
    {"right_alt_q", {true, 'Q', 'q', console::kRightAlt}, two(0x00, 0x10)},
    {"alt_1", {true, '1', '1', console::kLeftAlt}, two(0x00, 0x78)},
    {"altgr_q_makes_a_character",
     {true, 'Q', '@', console::kRightAlt | console::kLeftCtrl},
     one('@')},
    {"no_character_and_no_pc_code", {true, 0x7c, 0, 0}, kNone},  // F13
    {"dead_key", {true, 0xdd, 0, 0}, kNone},
};
INSTANTIATE_TEST_SUITE_P(Records, ConsoleKeys, testing::ValuesIn(kConsole),
                         [](const auto &info) { return std::string(info.param.name); });

// Each named key by its virtual-key code, a grey key where it has one: the PC's codes.
const ConsoleCase kConsoleNamedKeys[] = {
    {"f3", {true, 0x72, 0, 0}, two(0x00, 0x3d)},
    {"f4", {true, 0x73, 0, 0}, two(0x00, 0x3e)},
    {"f5", {true, 0x74, 0, 0}, two(0x00, 0x3f)},
    {"f6", {true, 0x75, 0, 0}, two(0x00, 0x40)},
    {"f7", {true, 0x76, 0, 0}, two(0x00, 0x41)},
    {"f8", {true, 0x77, 0, 0}, two(0x00, 0x42)},
    {"f9", {true, 0x78, 0, 0}, two(0x00, 0x43)},
    {"f10", {true, 0x79, 0, 0}, two(0x00, 0x44)},
    {"f11", {true, 0x7a, 0, 0}, two(0x00, 0x85)},
    {"f12", {true, 0x7b, 0, 0}, two(0x00, 0x86)},
    {"home", {true, 0x24, 0, kGrey}, two(0xe0, 0x47)},
    {"page_up", {true, 0x21, 0, kGrey}, two(0xe0, 0x49)},
    {"left", {true, 0x25, 0, kGrey}, two(0xe0, 0x4b)},
    {"right", {true, 0x27, 0, kGrey}, two(0xe0, 0x4d)},
    {"end", {true, 0x23, 0, kGrey}, two(0xe0, 0x4f)},
    {"down", {true, 0x28, 0, kGrey}, two(0xe0, 0x50)},
    {"insert", {true, 0x2d, 0, kGrey}, two(0xe0, 0x52)},
    {"delete", {true, 0x2e, 0, kGrey}, two(0xe0, 0x53)},
    {"keypad_end", {true, 0x23, 0, 0}, two(0x00, 0x4f)},
};
// Runs the same test body over the second table; its own prefix keeps these test names apart from
// those of the first.
INSTANTIATE_TEST_SUITE_P(NamedKeys, ConsoleKeys, testing::ValuesIn(kConsoleNamedKeys),
                         [](const auto &info) { return std::string(info.param.name); });

// Virtual-terminal input: UTF-16 units to the UTF-8 bytes the terminal decoder reads, a
// character in two halves one character.
struct UnitsCase {
  const char *name;
  std::vector<std::uint16_t> units;
  // A hex escape takes in every hex digit after it, so a literal such as "\xbdq" works only
  // because q is not one.
  std::string bytes;
};

class ConsoleKeysUtf16Units : public testing::TestWithParam<UnitsCase> {};

TEST_P(ConsoleKeysUtf16Units, BecomeTheBytesOfTheirCharacters) {
  // One converter serves the whole case because it holds a first half between calls: 0xd83d gives
  // nothing, then 0xde00 completes U+1F600, the bytes f0 9f 98 80.
  runtime::Utf8FromUtf16 utf8;
  std::string bytes;
  for (const std::uint16_t unit : GetParam().units) {
    // One call can write more than one character: a q after a lone first half gives the three
    // bytes of U+FFFD and then its own, four in all.
    unsigned char made[runtime::Utf8FromUtf16::kRoom];
    const int count = utf8.take(unit, made);
    // The count may be 0 while a half waits, and the buffer has no terminator, so the length has
    // to be passed.
    bytes.append(reinterpret_cast<const char *>(made), static_cast<std::size_t>(count));
  }
  EXPECT_EQ(hex(bytes), hex(GetParam().bytes));
}

// A lone half becomes U+FFFD, ef bf bd. For a first half this happens only when the next unit
// shows that no second half follows, so one at the end of the input leaves no bytes.
INSTANTIATE_TEST_SUITE_P(
    TerminalInput, ConsoleKeysUtf16Units,
    testing::Values(UnitsCase{"ascii", {0x1b, '[', 'A'}, "\x1b[A"},
                    UnitsCase{"latin1", {0xe9}, "\xc3\xa9"},
                    UnitsCase{"beyond_latin1", {0x20ac}, "\xe2\x82\xac"},
                    UnitsCase{"two_halves", {0xd83d, 0xde00}, "\xf0\x9f\x98\x80"},
                    UnitsCase{"first_half_alone", {0xd83d, 'q'}, "\xef\xbf\xbdq"},
                    UnitsCase{"second_half_alone", {0xde00, 'q'}, "\xef\xbf\xbdq"},
                    UnitsCase{"first_half_waiting", {0xd83d}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ConsoleKeysInTerminalInput,
     OnlyKeysGoingDownWithACharacterAndNoVirtualKeyAreTerminalBytes) {
  // All three conditions hold here: going down, virtual key 0, a character that is not 0. Each
  // record below breaks at least one.
  EXPECT_TRUE(runtime::is_terminal_character({true, 0, 0x1b, 0}));
  EXPECT_FALSE(runtime::is_terminal_character({false, 0, 0x1b, 0})) << "going up";
  EXPECT_FALSE(runtime::is_terminal_character({true, 0x71, 0, 0})) << "F2's own record";
  EXPECT_FALSE(runtime::is_terminal_character({true, 'Q', 'q', 0})) << "a virtual key";
  EXPECT_FALSE(runtime::is_terminal_character({true, 0, 0, 0})) << "no character";
}

TEST(ConsoleKeysInTerminalInput, TheBytesWaitingStopAtAKeyOfItsOwnAndWaitForASecondHalf) {
  const ConsoleKeyEvent events[] = {
      {true, 0, 0x1b, 0},  {false, 0, 0x1b, 0},  // a release, passed over
      {true, 0, '[', 0},   {true, 0, 0xe9, 0},   // two bytes
      {true, 'Q', 'q', 0}, {true, 0, 'A', 0},    // a key of its own: the end
  };
  // Escape and '[' count one byte each and 0xe9 two, which makes 4. The 'A' would qualify by
  // itself but lies behind the Q record, where counting stops.
  EXPECT_EQ(runtime::terminal_bytes_in(events, 6), 4u);
  const ConsoleKeyEvent half[] = {{true, 0, 'x', 0}, {true, 0, 0xd83d, 0}};
  // Only the 'x' counts, in step with the converter, which gives no bytes for a first half until
  // another unit comes.
  EXPECT_EQ(runtime::terminal_bytes_in(half, 2), 1u) << "the half counts once whole";
}

}  // namespace
