// The command's behaviour over the scripted system: what it writes and when, how keys end
// it, and how it ends.
#include "countdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../usage.h"
#include "system-fake.h"

namespace {

using fake::Script;

// The count line after each second of an uninterrupted run from `count`.
std::string counts_from(int count, int down_to = 1) {
  std::string line;
  for (int value = count; value >= down_to; --value) {
    line += '\r';
    line += std::to_string(value);
    line += ' ';
  }
  return line;
}

struct UsageCase {
  const char *name;
  std::vector<std::string> args;
};

class CountdownUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(CountdownUsage, PrintsTheUsageTextAtOnceAndEndsWithZero) {
  const fake::Run run = fake::run(GetParam().args);
  EXPECT_EQ(run.output(), kUsage);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.sleeps, 0);
  EXPECT_FALSE(run.keyboard_taken) << "the usage text must leave the terminal alone";
  EXPECT_EQ(run.ended_at_ms, 0);
}

INSTANTIATE_TEST_SUITE_P(WrongArgumentCount, CountdownUsage,
                         testing::Values(UsageCase{"none", {"tarrowen"}},
                                         UsageCase{"two", {"tarrowen", "3", "4"}},
                                         UsageCase{"three", {"tarrowen", "a", "b", "c"}},
                                         UsageCase{"two_empty", {"tarrowen", "", ""}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CountdownUsageOnATerminal, ShowsTheFirstTwoLinesAtOnceAndTheLastAtTheEnd) {
  Script script;
  script.output_is_device = true;
  const fake::Run run = fake::run({"tarrowen"}, script);
  ASSERT_EQ(run.writes.size(), 2u);
  EXPECT_EQ(run.writes[0].bytes, "Tarrowen 0.2\r\nUsage:Tarrowen NumSecods \r\n");
  EXPECT_EQ(run.writes[1].bytes, "(press Q to exit)");
  EXPECT_EQ(run.status, 0);
}

struct CountCase {
  const char *name;
  std::string argument;
  int seconds;  // how many one-second ticks the run lasts
};

class CountdownCount : public testing::TestWithParam<CountCase> {};

TEST_P(CountdownCount, ShowsEachSecondLeftOnceASecondAndEndsWithZero) {
  const CountCase &c = GetParam();
  const fake::Run run = fake::run({"tarrowen", c.argument});
  EXPECT_EQ(run.output(), counts_from(c.seconds));
  ASSERT_EQ(run.writes.size(), static_cast<size_t>(c.seconds));
  for (int tick = 0; tick < c.seconds; ++tick) {
    EXPECT_EQ(run.writes[tick].at_ms, 1000L * (tick + 1)) << "tick " << tick;
  }
  EXPECT_EQ(run.ended_at_ms, 1000L * c.seconds) << "no sleep after the last count";
  EXPECT_EQ(run.keyboard_taken, c.seconds > 0) << "only a run that waits takes the keyboard";
  EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CountdownCount,
    testing::Values(CountCase{"one", "1", 1}, CountCase{"three", "3", 3},
                    CountCase{"twelve", "12", 12}, CountCase{"zero", "0", 0},
                    CountCase{"negative", "-5", 0}, CountCase{"letters", "abc", 0},
                    CountCase{"empty", "", 0}, CountCase{"blanks_sign_rest", "  +7xyz", 7},
                    CountCase{"wraps_to_five", "4294967301", 5},
                    // What the README tells a newcomer: options are read as numbers too.
                    CountCase{"help_is_no_number", "--help", 0},
                    CountCase{"h_is_no_number", "-h", 0},
                    CountCase{"wraps_to_most_negative", "2147483648", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// One look at the keyboard a tick, after its sleep and before its count.
TEST(CountdownCount, LooksAtTheKeyboardOnceATickBetweenItsSleepAndItsCount) {
  const fake::Run run = fake::run({"tarrowen", "2"});
  EXPECT_EQ(run.events, "take sleep poll write sleep poll write exit");
}

struct KeyCase {
  const char *name;
  int count;
  std::vector<std::pair<long, std::string>> keys;  // (ms after start, bytes of one key)
  std::string shown;
  long ends_at_ms;
  std::string keys_left;
};

class CountdownKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(CountdownKeys, EndTheRunOnlyWithQAtTheEndOfItsTick) {
  const KeyCase &c = GetParam();
  Script script;
  script.keys = c.keys;
  const fake::Run run = fake::run({"tarrowen", std::to_string(c.count)}, script);
  EXPECT_EQ(run.output(), c.shown);
  EXPECT_EQ(run.ended_at_ms, c.ends_at_ms);
  EXPECT_EQ(run.keys_left, c.keys_left);
  EXPECT_EQ(run.status, 0);
}

const KeyCase kCharacterKeys[] = {
    {"Q_in_tick_1", 3, {{500, "Q"}}, "", 1000, ""},
    {"q_in_tick_1", 3, {{10, "q"}}, "", 1000, ""},
    {"q_in_tick_2", 3, {{1500, "q"}}, counts_from(3, 3), 2000, ""},
    {"Q_in_the_last_tick", 3, {{2999, "Q"}}, counts_from(3, 2), 3000, ""},
    {"Q_typed_at_the_tick_end", 3, {{1000, "Q"}}, "", 1000, ""},
    {"other_key_is_ignored", 3, {{500, "x"}}, counts_from(3), 3000, ""},
    {"other_key_then_Q_in_one_tick", 3, {{400, "x"}, {600, "Q"}}, counts_from(3, 3), 2000, ""},
    {"one_key_per_tick", 4, {{100, "a"}, {200, "b"}, {300, "Q"}}, counts_from(4, 3), 3000, ""},
    {"keys_of_the_last_tick_stay", 2, {{1500, "a"}, {1600, "b"}}, counts_from(2), 2000, "b"},
    {"keys_beyond_the_ticks_stay",
     1,
     {{100, "a"}, {200, "Q"}, {300, "c"}},
     counts_from(1),
     1000,
     "Qc"},
    {"quit_key_typed_after_the_end_stays", 2, {{2500, "q"}}, counts_from(2), 2000, "q"},
    {"utf8_character_is_one_key",
     3,
     {{500, "\xc3\xa9"}, {600, "q"}},
     counts_from(3, 3),
     2000,
     ""},
    // Escape alone waits once for a key that may follow it, and nothing comes: the wait
    // comes out of the next sleep, so the ticks after it keep their time.
    {"escape_then_Q_in_its_tick", 3, {{500, "\x1b"}, {1500, "Q"}}, counts_from(3, 3), 2000, ""},
    {"escape_in_each_tick",
     5,
     {{500, "\x1b"}, {1500, "\x1b"}, {2500, "\x1b"}, {3500, "\x1b"}},
     counts_from(5),
     5000,
     ""},
    // Pieces of one key that the tick's read falls between are one key: F2 does not end the
    // run with the Q that ends its bytes, and PgDn does a tick later.
    {"f2_in_pieces_across_the_tick",
     4,
     {{990, "\x1bO"}, {1030, "Q"}},
     counts_from(4),
     4000,
     ""},
    {"page_down_in_pieces_across_the_tick",
     4,
     {{990, "\x1b["}, {1020, "6~"}},
     counts_from(4, 4),
     2000,
     ""},
    {"e_acute_in_pieces_across_the_tick",
     2,
     {{990, "\xc3"}, {1020, "\xa9"}},
     counts_from(2),
     2000,
     ""},
    // A sequence begun stays begun however late its rest comes: F2 whose Q comes after
    // the wait, or seconds later, does not end the run.
    {"piece_after_the_wait", 3, {{990, "\x1bO"}, {1200, "Q"}}, counts_from(3), 3000, ""},
    {"piece_seconds_later", 4, {{990, "\x1bO"}, {2500, "Q"}}, counts_from(4), 4000, ""},
    // Escape alone is still Escape after the wait, and a q after it is a key of its own.
    {"escape_then_q_after_the_wait",
     4,
     {{950, "\x1b"}, {1250, "q"}},
     counts_from(4, 4),
     2000,
     ""},
};
INSTANTIATE_TEST_SUITE_P(Characters, CountdownKeys, testing::ValuesIn(kCharacterKeys),
                         [](const auto &info) { return std::string(info.param.name); });

// A key without a character gives two codes, one a tick: its first code in the tick it was
// typed in, its PC code in the next, which ends the run when that code is Q's or q's.
const KeyCase kKeysWithoutCharacters[] = {
    {"page_down_ends_the_run_a_tick_later", 5, {{500, "\x1b[6~"}}, counts_from(5, 5), 2000, ""},
    {"alt_f10_ends_the_run_a_tick_later",
     5,
     {{500, "\x1b[21;3~"}},
     counts_from(5, 5),
     2000,
     ""},
    {"f2_does_not_end_it", 4, {{500, "\x1bOQ"}}, counts_from(4), 4000, ""},
    {"alt_q_does_not_end_it", 4, {{500, "\x1bq"}}, counts_from(4), 4000, ""},
    {"escape_then_Q_in_one_tick_is_alt_Q",
     4,
     {{500, "\x1b"}, {600, "Q"}},
     counts_from(4),
     4000,
     ""},
    {"arrow_takes_two_ticks", 5, {{500, "\x1b[A"}, {600, "Q"}}, counts_from(5, 4), 3000, ""},
    {"key_and_arrow_in_one_tick_take_three",
     6,
     {{100, "x"}, {200, "\x1b[B"}, {300, "q"}},
     counts_from(6, 4),
     4000,
     ""},
    {"arrow_in_the_last_tick_leaves_nothing", 2, {{1500, "\x1b[A"}}, counts_from(2), 2000, ""},
    {"ctrl_f2_in_ss3_form_does_not_end_it", 4, {{500, "\x1bO1;5Q"}}, counts_from(4), 4000, ""},
    {"f2_in_8bit_form_does_not_end_it", 3, {{500, "\x8fQ"}}, counts_from(3), 3000, ""},
    {"latin1_character_then_q_ends_it_a_tick_later",
     4,
     {{500, "\xe9"}, {600, "q"}},
     counts_from(4, 4),
     2000,
     ""},
    {"keys_taken_together_are_read_one_a_tick",
     6,
     {{500, "\x1b[\x1b[Bq"}},
     counts_from(6, 3),
     5000,
     ""},
    {"keys_taken_together_in_the_last_tick_go_nowhere",
     2,
     {{1500, "\x1b[\x1b[Ax"}},
     counts_from(2),
     2000,
     "x"},
    {"keys_beyond_the_ticks_stay_whole",
     1,
     {{100, "a"}, {200, "\x1b[1;5A"}, {300, "\xc3\xa9"}},
     counts_from(1),
     1000,
     "\x1b[1;5A\xc3\xa9"},
};
INSTANTIATE_TEST_SUITE_P(WithoutCharacters, CountdownKeys,
                         testing::ValuesIn(kKeysWithoutCharacters),
                         [](const auto &info) { return std::string(info.param.name); });

// A key's second code is read the tick after its first, whatever waits on the keyboard
// meanwhile: the tick hands it out without looking there.
TEST(CountdownKeys, AKeysSecondCodeIsReadTheTickAfterItsFirst) {
  Script script;
  script.keys = {{500, "\x1b[A"}};
  const fake::Run run = fake::run({"tarrowen", "2"}, script);
  EXPECT_EQ(run.events, "take sleep poll read write sleep write exit");
}

TEST(CountdownKeys, AReadThatFailsIsNoQuit) {
  Script script;
  script.keys = {{500, "Q"}};
  script.reads_fail = true;
  const fake::Run run = fake::run({"tarrowen", "3"}, script);
  EXPECT_EQ(run.output(), counts_from(3));
  EXPECT_EQ(run.status, 0);
}

TEST(CountdownKeys, WithoutATerminalTheCountRunsToItsEnd) {
  Script script;
  script.has_terminal = false;
  script.keys = {{500, "Q"}};
  const fake::Run run = fake::run({"tarrowen", "3"}, script);
  EXPECT_EQ(run.output(), counts_from(3));
  EXPECT_EQ(run.ended_at_ms, 3000);
  EXPECT_EQ(run.status, 0);
}

TEST(CountdownOutput, AFailedWriteIsTheLastAttemptAndTheCountGoesOn) {
  Script script;
  script.writes_fail_from = 1;
  const fake::Run run = fake::run({"tarrowen", "4"}, script);
  EXPECT_EQ(run.output(), counts_from(4, 4));
  EXPECT_EQ(run.write_attempts, 2);
  EXPECT_EQ(run.sleeps, 4);
  EXPECT_EQ(run.ended_at_ms, 4000);
  EXPECT_EQ(run.status, 0);
}

TEST(CountdownOutput, EachCountReachesATerminalInItsOwnSecond) {
  Script script;
  script.output_is_device = true;
  const fake::Run run = fake::run({"tarrowen", "2"}, script);
  ASSERT_EQ(run.writes.size(), 2u);
  EXPECT_EQ(run.writes[0].at_ms, 1000);
  EXPECT_EQ(run.writes[0].bytes, "\r2 ");
  EXPECT_EQ(run.writes[1].at_ms, 2000);
  EXPECT_EQ(run.writes[1].bytes, "\r1 ");
}

}  // namespace
