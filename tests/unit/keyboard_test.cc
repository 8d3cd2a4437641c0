// The keyboard behind key_waiting() and read_key(): a key taken whole, its codes handed out
// one a read, over the scripted system.
#include "runtime/keyboard.h"

#include <gtest/gtest.h>

#include <string>

#include "system-fake.h"

namespace {

// A keyboard with `typed` waiting on the scripted system, as a key comes in one write.
runtime::Keyboard keyboard_with(const std::string &typed, bool reads_fail = false) {
  fake::Script script;
  script.keys = {{0, typed}};
  script.reads_fail = reads_fail;
  fake::begin(script);
  return {};
}

TEST(Keyboard, HandsOutAKeysTwoCodesOneARead) {
  runtime::Keyboard keyboard = keyboard_with("\x1b[6~");
  EXPECT_EQ(keyboard.waiting(), 255);
  EXPECT_EQ(keyboard.read(), 0xe0);
  EXPECT_EQ(keyboard.waiting(), 255) << "the second code still waits";
  EXPECT_EQ(keyboard.read(), 0x51);
  EXPECT_EQ(keyboard.waiting(), 0);
}

TEST(Keyboard, ACharacterIsOneCode) {
  runtime::Keyboard keyboard = keyboard_with("q");
  EXPECT_EQ(keyboard.read(), 'q');
  EXPECT_EQ(keyboard.waiting(), 0);
}

TEST(Keyboard, AFailedReadIsMinusOne) {
  runtime::Keyboard keyboard = keyboard_with("q", true);
  EXPECT_EQ(keyboard.waiting(), 255);
  EXPECT_EQ(keyboard.read(), -1);
}

TEST(Keyboard, NothingTypedIsNothingWaiting) {
  runtime::Keyboard keyboard = keyboard_with("");
  EXPECT_EQ(keyboard.waiting(), 0);
  EXPECT_EQ(keyboard.read(), -1);
}

}  // namespace
