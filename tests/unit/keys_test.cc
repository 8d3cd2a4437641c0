// The queue of key codes taken from a keyboard and not read yet.
#include "runtime/keys.h"

#include <gtest/gtest.h>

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

}  // namespace
