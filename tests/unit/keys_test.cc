// One key's PC codes (codes_of, the manual page's KEYS), and the queue of codes taken from a
// keyboard and not read yet.
#include "runtime/keys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "keystrokes.h"

namespace {

using namespace keystrokes;

// The queue of codes taken and not yet read.
TEST(CodeQueue, ThirtyTwoTwoCodeKeysFillItAndComeOutInOrder) {
  runtime::CodeQueue codes;
  for (int key = 0; key < 32; ++key) {
    ASSERT_TRUE(codes.room_for_a_key()) << key;
    ASSERT_TRUE(codes.add(two(0xe0, key)));
  }
  EXPECT_FALSE(codes.room_for_a_key());
  EXPECT_FALSE(codes.add(one('q'))) << "a 65th code";
  for (int key = 0; key < 32; ++key) {
    EXPECT_EQ(codes.take(), 0xe0);
    EXPECT_EQ(codes.take(), key);
  }
  EXPECT_TRUE(codes.empty());
  EXPECT_EQ(codes.take(), -1);
}

TEST(CodeQueue, CodesGoRoundTheRingInOrder) {
  runtime::CodeQueue codes;
  ASSERT_TRUE(codes.add(one(1)));
  ASSERT_TRUE(codes.add(one(2)));
  // A few held at all times, while some 400 codes pass: the ends of the held codes go
  // round the 64 places six times, a key's two codes now and then astride the last.
  int next_in = 3, next_out = 1;
  for (int round = 0; round < 300; ++round) {
    if (round % 3 == 0) {
      ASSERT_TRUE(codes.add(two(next_in % 256, (next_in + 1) % 256)));
      next_in += 2;
    } else {
      ASSERT_TRUE(codes.add(one(next_in++ % 256)));
    }
    ASSERT_EQ(codes.take(), next_out++ % 256) << "round " << round;
    if (round % 3 == 0) {
      ASSERT_EQ(codes.take(), next_out++ % 256) << "round " << round;
    }
  }
  EXPECT_EQ(codes.take(), next_out++ % 256);
  EXPECT_EQ(codes.take(), next_out++ % 256);
  EXPECT_TRUE(codes.empty());
  EXPECT_EQ(next_in, next_out);
}

TEST(CodeQueue, ACodeTakenMakesRoomForOneMore) {
  runtime::CodeQueue codes;
  for (int code = 0; code < runtime::CodeQueue::kRoom; ++code)
    ASSERT_TRUE(codes.add(one(code)));
  EXPECT_FALSE(codes.add(one('x')));
  EXPECT_EQ(codes.take(), 0);
  EXPECT_FALSE(codes.room_for_a_key()) << "one place is no room for a two-code key";
  EXPECT_FALSE(codes.add(two(0x00, 0x3c)));
  EXPECT_TRUE(codes.add(one('x')));
  for (int code = 1; code < runtime::CodeQueue::kRoom; ++code) EXPECT_EQ(codes.take(), code);
  EXPECT_EQ(codes.take(), 'x');
  EXPECT_TRUE(codes.empty());
}

// The codes the manual page gives a key, whatever sent it.
struct PcCodesCase {
  const char *name;
  runtime::Key key;
  PcCodes codes;
};

void PrintTo(const PcCodesCase &c, std::ostream *out) {
  *out << c.name;
}

class PcCodesOfAKey : public testing::TestWithParam<PcCodesCase> {};

TEST_P(PcCodesOfAKey, AreTheManualsCodes) {
  EXPECT_EQ(runtime::codes_of(GetParam().key), GetParam().codes);
}

using runtime::Key;
using runtime::Modifiers;
using runtime::NamedKey;
constexpr Modifiers kShift{true, false, false}, kCtrl{false, true, false},
    kAlt{false, false, true}, kAll{true, true, true};

INSTANTIATE_TEST_SUITE_P(
    Keys, PcCodesOfAKey,
    testing::Values(
        PcCodesCase{"q", Key::of_character('q'), one('q')},
        PcCodesCase{"e_acute", Key::of_character(0xe9), one(0xe9)},
        // PgDn and Alt+F10 carry Q's and q's codes second; F2 does not.
        PcCodesCase{"page_down", Key::of_named(NamedKey::kPageDown, {}), two(0xe0, 0x51)},
        PcCodesCase{"alt_f10", Key::of_named(NamedKey::kF10, kAlt), two(0x00, 0x71)},
        PcCodesCase{"f2", Key::of_named(NamedKey::kF2, {}), two(0x00, 0x3c)},
        // The grey block's keys come after 0xE0, the keypad's and the function keys after
        // 0x00.
        PcCodesCase{"up", Key::of_named(NamedKey::kUp, {}), two(0xe0, 0x48)},
        PcCodesCase{"keypad_up", Key::of_named(NamedKey::kUp, {}, true), two(0x00, 0x48)},
        PcCodesCase{"keypad_f1_is_f1", Key::of_named(NamedKey::kF1, {}, true), two(0x00, 0x3b)},
        // Shift changes only the function keys; Alt outranks Ctrl, which outranks Shift.
        PcCodesCase{"shift_up_is_up", Key::of_named(NamedKey::kUp, kShift), two(0xe0, 0x48)},
        PcCodesCase{"shift_f1", Key::of_named(NamedKey::kF1, kShift), two(0x00, 0x54)},
        PcCodesCase{"ctrl_home", Key::of_named(NamedKey::kHome, kCtrl), two(0xe0, 0x77)},
        PcCodesCase{"all_three_on_f12_is_alt", Key::of_named(NamedKey::kF12, kAll),
                    two(0x00, 0x8c)},
        // Alt with a letter, either case, gives its US scan code; with a digit, 0x78 to
        // 0x81; with anything else, no PC code.
        PcCodesCase{"alt_q", Key::of_character('q', true), two(0x00, 0x10)},
        PcCodesCase{"alt_capital_q", Key::of_character('Q', true), two(0x00, 0x10)},
        PcCodesCase{"alt_a", Key::of_character('a', true), two(0x00, 0x1e)},
        PcCodesCase{"alt_m", Key::of_character('m', true), two(0x00, 0x32)},
        PcCodesCase{"alt_1", Key::of_character('1', true), two(0x00, 0x78)},
        PcCodesCase{"alt_9", Key::of_character('9', true), two(0x00, 0x80)},
        PcCodesCase{"alt_0", Key::of_character('0', true), two(0x00, 0x81)},
        PcCodesCase{"alt_dot", Key::of_character('.', true), two(0x00, 0x00)},
        PcCodesCase{"no_pc_code", Key::no_pc_code(), two(0x00, 0x00)},
        PcCodesCase{"nothing", Key{}, kNone}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
