// The built command on a real pseudo-terminal: what a person sees, when, and what the
// terminal is left like. These cost real seconds, so there are few, and timings are checked
// with wide margins.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks.h"
#include "pty-harness.h"

namespace {

using terminal::expect_exit_zero;
using terminal::expect_modes_restored;
using terminal::Input;
using terminal::Options;
using terminal::Output;
using terminal::Session;
using terminal::tarrowen;

// Each chunk shows up about a second after the one before, the first a second after start.
void expect_one_a_second(const std::vector<terminal::Chunk> &chunks) {
  long previous = 0;
  for (const terminal::Chunk &chunk : chunks) {
    EXPECT_GT(chunk.at_ms - previous, 700) << "'" << chunk.bytes << "' came early";
    EXPECT_LT(chunk.at_ms - previous, 1600) << "'" << chunk.bytes << "' came late";
    previous = chunk.at_ms;
  }
}

class UsageOnTerminal : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UsageOnTerminal, IsShownAtOnceByteForByte) {
  Session session(tarrowen(GetParam()));
  const int status = session.finish();
  expect_exit_zero(status);
  EXPECT_EQ(session.output(), kUsage);
  EXPECT_LT(session.ended_at_ms(), 500) << "the usage text does not wait";
  expect_modes_restored(session);
}

INSTANTIATE_TEST_SUITE_P(WrongArgumentCount, UsageOnTerminal,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"3", "4"}),
                         [](const auto &info) {
                           return info.param.empty() ? std::string("none") : "two";
                         });

TEST(OnATerminal, ShowsEachSecondOnOneLineAndEndsWithoutALineEnd) {
  Session session(tarrowen({"3"}));
  const int status = session.finish();
  expect_exit_zero(status);
  EXPECT_EQ(session.output(), "\r3 \r2 \r1 ");
  ASSERT_EQ(session.chunks().size(), 3u);
  expect_one_a_second(session.chunks());
  EXPECT_LT(session.ended_at_ms() - session.chunks().back().at_ms, 300) << "no wait after 1";
  expect_modes_restored(session);
}

TEST(OnATerminal, KeepsTheTerminalQuietAndLineFreeWhileCounting) {
  Session session(tarrowen({"3"}));
  session.wait_until(300);
  const struct termios counting = session.modes();
  EXPECT_TRUE(terminal::counting_modes(session))
      << "keys typed must show nothing, need no Enter";
  EXPECT_TRUE(counting.c_lflag & ISIG) << "Ctrl+C must still interrupt";
  EXPECT_EQ(counting.c_oflag, session.modes_at_start().c_oflag);
  session.type("zz");  // in the first second: one is read at its end, one at the next
  expect_exit_zero(session.finish());
  EXPECT_EQ(session.output(), "\r3 \r2 \r1 ") << "typed keys were echoed";
  expect_modes_restored(session);
}

class QuitKeyOnATerminal : public testing::TestWithParam<char> {};

TEST_P(QuitKeyOnATerminal, EndsTheRunAtTheEndOfItsSecond) {
  Session session(tarrowen({"3"}));
  session.wait_until(1400);
  session.type(std::string(1, GetParam()));
  const int status = session.finish();
  expect_exit_zero(status);
  EXPECT_EQ(session.output(), "\r3 ") << "the second in which Q came shows nothing";
  EXPECT_GT(session.ended_at_ms(), 1700);
  EXPECT_LT(session.ended_at_ms(), 2700);
  expect_modes_restored(session);
}

INSTANTIATE_TEST_SUITE_P(Keys, QuitKeyOnATerminal, testing::Values('q', 'Q'));

TEST(OnATerminal, LeavesKeysThatNoSecondReadForTheNextProgram) {
  // The second and last second reads the "a"; "bc" must reach the program after it.
  Session session(
      {"/bin/sh", "-c", "\"$0\" 2; exec dd bs=1 count=2 2>/dev/null", terminal::command()});
  session.wait_until(1300);
  session.type("abc");
  const int status = session.finish();
  expect_exit_zero(status);
  EXPECT_EQ(session.output(), "\r2 \r1 bc");
  expect_modes_restored(session);
}

// Keys typed before the countdown starts (a Q pressed early, an answer meant for the
// script's next read) are not thrown away when it takes the keyboard: it reads them as if
// typed in its first second, and leaves the rest to the next reader.
TEST(OnATerminal, KeepsKeysTypedBeforeItStarted) {
  Session session({"/bin/sh", "-c", "sleep 0.6; \"$0\" 1; exec dd bs=1 count=2 2>/dev/null",
                   terminal::command()});
  session.wait_until(200);
  session.type("abc");  // echoed by the terminal, which is not the countdown's yet
  expect_exit_zero(session.finish());
  EXPECT_EQ(session.output(), "abc\r1 bc");
  expect_modes_restored(session);
}

// A key held down, as a terminal's auto-repeat sends it (a copy every 33 ms, 30 a second):
// keys that end only at the next byte (Escape, a Latin-1 byte, Alt+[) each bring the next
// within the wait for their rest. The count keeps its seconds, late by one wait at most, and
// what is left on the terminal after the end starts at a key.
struct HeldKey {
  const char *name;
  std::string copy;  // the bytes of one repeat
  long every_ms;
};

class HeldKeysOnATerminal : public testing::TestWithParam<HeldKey> {};

TEST_P(HeldKeysOnATerminal, NeverSlowTheCountNorLeaveHalfAKey) {
  const HeldKey &c = GetParam();
  Options options;
  options.job = terminal::Job::kForeground;
  Session session(tarrowen({"5"}), options);
  for (long at = 1300; at < 3300; at += c.every_ms) {
    session.wait_until(at);
    session.type(c.copy);
  }
  ASSERT_EQ(session.shell_report(6000), "ended 0");
  ASSERT_EQ(session.output(), "\r5 \r4 \r3 \r2 \r1 ");
  for (std::size_t k = 0; k < session.chunks().size(); ++k) {
    const long due = 1000 * static_cast<long>(k + 1);
    EXPECT_GT(session.chunks()[k].at_ms, due - 50) << "update " << k + 1;
    EXPECT_LT(session.chunks()[k].at_ms, due + 75 + 200) << "update " << k + 1;
  }
  // What is left, read as the shell reads a line: whole copies of the key.
  session.tell_shell("read");
  session.wait_until(session.now_ms() + 150);
  session.type("\n");
  const std::string line = session.shell_report();
  ASSERT_EQ(line.rfind("read ", 0), 0u) << line;
  const std::string left = line.substr(5);
  std::string copies;
  while (copies.size() < left.size()) copies += c.copy;
  EXPECT_EQ(terminal::describe_bytes(left), terminal::describe_bytes(copies));
  expect_modes_restored(session);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HeldKeysOnATerminal,
    testing::Values(HeldKey{"Escape", "\x1b", 33}, HeldKey{"EscapeSlowly", "\x1b", 60},
                    HeldKey{"Latin1Character", "\xe9", 33}, HeldKey{"AltBracket", "\x1b[", 33},
                    HeldKey{"F2", "\x1bOQ", 33}, HeldKey{"Up", "\x1b[A", 33}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(OnATerminal, EndsInTheFirstSecondOnAQTypedBeforeItStarted) {
  Session session(
      {"/bin/sh", "-c", "sleep 0.6; \"$0\" 3; echo \"[ended $?]\"", terminal::command()});
  session.wait_until(200);
  session.type("q");
  expect_exit_zero(session.finish());
  EXPECT_EQ(session.output(), "q[ended 0]\n");
  EXPECT_LT(session.ended_at_ms(), 2300) << "the q ends the first second";
  expect_modes_restored(session);
}

// Keys as a terminal sends them: a cursor or function key is one keystroke of two codes,
// one read a second, and whatever the countdown does not read reaches the next program
// whole.
struct TerminalKeyCase {
  const char *name;
  int seconds;
  long typed_at_ms;
  std::string keys;
  std::string shown;  // by the countdown, then by the program after it
  int next_reads;     // bytes that the next program reads; 0: no next program
  long ends_at_ms;
};

class KeysOnATerminal : public testing::TestWithParam<TerminalKeyCase> {};

TEST_P(KeysOnATerminal, AreTakenWholeAndGiveTheirTwoCodes) {
  const TerminalKeyCase &c = GetParam();
  const std::string seconds = std::to_string(c.seconds);
  std::vector<std::string> argv = tarrowen({seconds});
  if (c.next_reads > 0) {
    argv = {"/bin/sh", "-c",
            "\"$0\" " + seconds + "; exec dd bs=1 count=" + std::to_string(c.next_reads) +
                " 2>/dev/null",
            terminal::command()};
  }
  Session session(argv);
  session.wait_until(c.typed_at_ms);
  session.type(c.keys);
  expect_exit_zero(session.finish());
  EXPECT_EQ(session.output(), c.shown);
  EXPECT_GT(session.ended_at_ms(), c.ends_at_ms - 300);
  EXPECT_LT(session.ended_at_ms(), c.ends_at_ms + 700);
  expect_modes_restored(session);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeysOnATerminal,
    testing::Values(
        TerminalKeyCase{"ArrowInTheLastSecondLeavesNothingBehind", 2, 1300, "\x1b[Az",
                        "\r2 \r1 z", 1, 2000},
        TerminalKeyCase{"PageDownEndsTheRunASecondLater", 4, 400, "\x1b[6~", "\r4 ", 0, 2000},
        TerminalKeyCase{"F2DoesNotEndIt", 3, 400, "\x1bOQ", "\r3 \r2 \r1 ", 0, 3000},
        TerminalKeyCase{"AKeyAndAnArrowTakeThreeSeconds", 6, 400, "x\x1b[Bq", "\r6 \r5 \r4 ", 0,
                        4000},
        TerminalKeyCase{"KeysBeyondTheLastSecondStayWhole", 1, 400, "a\x1b[A\xc3\xa9",
                        "\r1 \x1b[A\xc3\xa9", 5, 1000},
        // Long enough for a Q split off the sequence to be read.
        TerminalKeyCase{"CtrlF2InSs3FormDoesNotEndIt", 5, 400, "\x1bO1;5Q",
                        "\r5 \r4 \r3 \r2 \r1 ", 0, 5000},
        TerminalKeyCase{"Latin1CharacterThenQEndsItInTheSecondSecond", 4, 400, "\xe9q", "\r4 ",
                        0, 2000},
        TerminalKeyCase{"ATypedAheadPairLeavesTheNextProgramAWholeKey", 1, 400, "\x1bO\x1b[Az",
                        "\r1 z", 1, 1000},
        // A terminal left in mouse mode: a click at column 81, row 49 holds a q and a Q.
        // Split into keys, the q of either would end the run at its fourth or eighth second.
        TerminalKeyCase{"AMouseClickDoesNotEndIt", 5, 400, "\x1b[M qQ", "\r5 \r4 \r3 \r2 \r1 ",
                        0, 5000},
        // The reply to a query for the cursor's shape, "2 q", that nobody read.
        TerminalKeyCase{"AStringReportDoesNotEndIt", 8, 400, "\x1bP1$r2 q\x1b\\",
                        "\r8 \r7 \r6 \r5 \r4 \r3 \r2 \r1 ", 0, 8000},
        // More keys in one read than the codes have room for: 70 Latin-1 bytes, each ended by
        // the next, then q. At the end the key in hand is read to an end of its own, which
        // only the q gives, and dropped: the next program starts at a key, the z.
        TerminalKeyCase{"MoreKeysThanTheCodesHoldAreReadToAKeysEndAtTheEnd", 1, 400,
                        std::string(70, '\xe9') + "qz", "\r1 z", 1, 1000},
        // String introducers each cut by the next ESC fill the codes: the PgDn that the last
        // one's ESC begins is read whole at the end, never left half for the next program.
        TerminalKeyCase{"StringIntroducersLeaveNoHalfKeyBehind", 1, 400,
                        [] {
                          std::string introducers;
                          for (int i = 0; i < 33; ++i) introducers += "\x1b]";
                          return introducers + "\x1b[6~z";
                        }(),
                        "\r1 z", 1, 1000},
        // Latin-1 characters fill the codes, and the PgDn after a string is begun by the ESC
        // that ended the string: its rest is read at the end.
        TerminalKeyCase{"APageDownBegunByTheEndOfAStringIsReadWholeAtTheEnd", 1, 300,
                        std::string(62, '\xe9') + "\x1b]0;t\x1b[6~z", "\r1 z", 1, 1000},
        // Alt+[ held: 40 of them at once.
        TerminalKeyCase{"AltBracketHeldLeavesNoHalfKeyBehind", 3, 500,
                        [] {
                          std::string held;
                          for (int i = 0; i < 40; ++i) held += "\x1b[";
                          return held;
                        }(),
                        "\r3 \r2 \r1 ", 0, 3000},
        // Replies to a mode query that nobody read: "$" after a marker or two numbers is no
        // end before a final byte.
        TerminalKeyCase{"AModeReplyIsOneKey", 3, 400, "\x1b[4;1$y", "\r3 \r2 \r1 ", 0, 3000},
        // rxvt's Shift+Home ends in "$": the q typed after it in the same second is a key,
        // read two seconds later.
        TerminalKeyCase{"RxvtShiftHomeThenQEndsItAtTheThirdSecond", 4, 300, "\x1b[7$q",
                        "\r4 \r3 ", 0, 3000},
        // é and F2 on a terminal that sends Latin-1 and 8-bit controls: never a Q.
        TerminalKeyCase{"Latin1ThenEightBitF2DoesNotEndIt", 4, 300, "\xe9\x8fQ",
                        "\r4 \r3 \r2 \r1 ", 0, 4000},
        TerminalKeyCase{"APrivateModeReplyEndingInQDoesNotEndIt", 3, 400, "\x1b[?1$Q",
                        "\r3 \r2 \r1 ", 0, 3000},
        // Keyboard protocols that a program left on.
        TerminalKeyCase{"KittyQEndsIt", 4, 400, "\x1b[113u", "", 0, 1000},
        TerminalKeyCase{"KittyShiftQEndsIt", 4, 400, "\x1b[113;2u", "", 0, 1000},
        TerminalKeyCase{"ModifyOtherKeysShiftQEndsIt", 4, 400, "\x1b[27;2;81~", "", 0, 1000},
        TerminalKeyCase{"KittyAltQDoesNotEndIt", 3, 400, "\x1b[113;3u", "\r3 \r2 \r1 ", 0,
                        3000},
        // ESC before SS3 written as UTF-8: Alt+F2, which does not end it.
        TerminalKeyCase{"AltF2WithSs3InUtf8DoesNotEndIt", 3, 400, "\x1b\xc2\x8fQ",
                        "\r3 \r2 \r1 ", 0, 3000}),
    [](const auto &info) { return std::string(info.param.name); });

// When the countdown's first second ends: about a second after it took the keyboard, which
// it has by 200 ms.
long end_of_first_second(Session &session) {
  session.wait_until(200);
  return 1000 + session.now_ms() - 200;
}

// A key whose bytes arrive apart, the read at the end of a second falling between them:
// the read waits for the rest, and the pieces are one key. A sequence whose rest comes
// after the wait stays begun until its rest comes; Escape alone is Escape after the wait,
// and a q after it is a key of its own.
struct PiecesCase {
  const char *name;
  int seconds;
  std::string first, rest;  // typed 20 ms before the end of the first second, and after it
  int next_reads;           // bytes that the next program reads
  std::string shown;        // by the countdown, then by the program after it
  long rest_after_ms = 30;  // within the wait, or (300) after it
};

class KeysInPiecesOnATerminal : public testing::TestWithParam<PiecesCase> {};

TEST_P(KeysInPiecesOnATerminal, AreReadAsOneKey) {
  const PiecesCase &c = GetParam();
  const std::string seconds = std::to_string(c.seconds);
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "\"$0\" " + seconds + "; exec dd bs=1 count=" +
                                       std::to_string(c.next_reads) + " 2>/dev/null",
                                   terminal::command()};
  if (c.next_reads == 0) argv = tarrowen({seconds});
  Session session(argv);
  const long first_second_ends = end_of_first_second(session);
  session.wait_until(first_second_ends - 20);
  session.type(c.first);
  session.wait_until(first_second_ends + c.rest_after_ms);
  session.type(c.rest);
  expect_exit_zero(session.finish());
  EXPECT_EQ(session.output(), c.shown);
  expect_modes_restored(session);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeysInPiecesOnATerminal,
    testing::Values(
        PiecesCase{"F2DoesNotEndIt", 3, "\x1bO", "Q", 0, "\r3 \r2 \r1 "},
        PiecesCase{"CtrlF2DoesNotEndIt", 5, "\x1b[1;", "5Q", 0, "\r5 \r4 \r3 \r2 \r1 "},
        PiecesCase{"EightBitF2DoesNotEndIt", 3, "\x8f", "Q", 0, "\r3 \r2 \r1 "},
        PiecesCase{"PageDownEndsItASecondLater", 3, "\x1b[", "6~", 0, "\r3 "},
        // é, then a and b: the second reads a, and b is left whole.
        PiecesCase{"ACharacterLeavesTheNextProgramAWholeKey", 2, "\xc3",
                   "\xa9"
                   "ab",
                   1, "\r2 \r1 b"},
        // The rest 300 ms after the end of the second, past the wait.
        PiecesCase{"F2AfterTheWaitDoesNotEndIt", 3, "\x1bO", "Q", 0, "\r3 \r2 \r1 ", 300},
        PiecesCase{"EightBitF2AfterTheWaitDoesNotEndIt", 3, "\x8f", "Q", 0, "\r3 \r2 \r1 ",
                   300},
        PiecesCase{"CtrlF2AfterTheWaitDoesNotEndIt", 3, "\x1b[1;5", "Q", 0, "\r3 \r2 \r1 ",
                   300},
        PiecesCase{"CtrlF2InSs3FormAfterTheWaitDoesNotEndIt", 3, "\x1bO1;5", "Q", 0,
                   "\r3 \r2 \r1 ", 300},
        PiecesCase{"Keypad1AfterTheWaitDoesNotEndIt", 3, "\x1bO", "q", 0, "\r3 \r2 \r1 ", 300},
        PiecesCase{"AnEmojiSplitAfterItsLeadLeavesTheQAKey", 3, "\xf0", "\x9f\x98\x80q", 0,
                   "\r3 ", 300},
        PiecesCase{"EscapeThenQAfterTheWaitAreTwoKeys", 3, "\x1b", "q", 0, "\r3 ", 300}),
    [](const auto &info) { return std::string(info.param.name); });

// A signal that lands in the wait for a key's rest does not cut it short: Escape and a q
// that comes within the wait are still Alt+Q.
TEST(KeysOnATerminal, ASignalInTheWaitForTheRestOfAKeyDoesNotCutIt) {
  Session session(tarrowen({"3"}));
  const long first_second_ends = end_of_first_second(session);
  session.wait_until(first_second_ends - 20);
  session.type("\x1b");
  session.wait_until(first_second_ends + 20);
  session.signal(SIGCONT);
  session.wait_until(first_second_ends + 50);
  session.type("q");
  expect_exit_zero(session.finish());
  EXPECT_EQ(session.output(), "\r3 \r2 \r1 ");
  expect_modes_restored(session);
}

// Each lone Escape waits for what may follow it, and the wait comes out of the next sleep:
// four of them leave the end where it would be without them.
TEST(KeysOnATerminal, LoneEscapesDoNotSlowTheCount) {
  Session session(tarrowen({"5"}));
  for (long at : {500, 1500, 2500, 3500}) {
    session.wait_until(at);
    session.type("\x1b");
  }
  expect_exit_zero(session.finish());
  EXPECT_EQ(session.output(), "\r5 \r4 \r3 \r2 \r1 ");
  // 4 x 75 ms late before; a generous margin for a loaded machine, but under that.
  EXPECT_LT(session.ended_at_ms(), 5000 + 4 * 75 - 100);
  // The update that an Escape's wait delays is late by that wait at most, and the next
  // comes on time again.
  ASSERT_EQ(session.chunks().size(), 5u);
  for (std::size_t k = 0; k < 5; ++k) {
    const long due = 1000 * static_cast<long>(k + 1);
    EXPECT_GT(session.chunks()[k].at_ms, due - 50) << "update " << k + 1;
    EXPECT_LT(session.chunks()[k].at_ms, due + 75 + 200) << "update " << k + 1;
  }
}

TEST(OnATerminal, TakesQFromTheTerminalWhenStandardInputIsRedirected) {
  Options options;
  options.input = Input::kNull;
  Session session(tarrowen({"3"}), options);
  session.wait_until(1400);
  session.type("Q");
  expect_exit_zero(session.finish());
  EXPECT_EQ(session.output(), "\r3 ");
  EXPECT_LT(session.ended_at_ms(), 2700);
  expect_modes_restored(session);
}

TEST(OnATerminal, RunsToItsEndWithoutATerminal) {
  Options options;
  options.has_terminal = false;
  options.output = Output::kPipe;
  Session session(tarrowen({"2"}), options);
  expect_exit_zero(session.finish());
  EXPECT_EQ(session.output(), "\r2 \r1 ");
  ASSERT_EQ(session.chunks().size(), 2u);
  expect_one_a_second(session.chunks());
}

TEST(OnATerminal, SendsOneUpdateASecondIntoAPipe) {
  Options options;
  options.output = Output::kPipe;
  Session session(tarrowen({"3"}), options);
  expect_exit_zero(session.finish());
  EXPECT_EQ(session.output(), "\r3 \r2 \r1 ");
  ASSERT_EQ(session.chunks().size(), 3u);
  expect_one_a_second(session.chunks());
  expect_modes_restored(session);
}

// Output that a poll says has no room, though each update still fits: the updates go in
// at once, one a second, and the run ends on time with nobody reading.
class UpdatesThatFit : public testing::TestWithParam<Output> {};

TEST_P(UpdatesThatFit, AreWrittenAtOnceThoughNobodyReads) {
  Options options;
  options.output = GetParam();
  Session session(tarrowen({"3"}), options);
  const int status = session.finish(6000);
  ASSERT_NE(status, -1) << "still running at 6 s: an update waited for a reader";
  expect_exit_zero(status);
  EXPECT_GT(session.ended_at_ms(), 2900);
  EXPECT_LT(session.ended_at_ms(), 3700);
  session.drain_pipe();
  session.wait_until(session.now_ms() + 100);
  EXPECT_EQ(session.output(), "\r3 \r2 \r1 ");
  expect_modes_restored(session);
}

INSTANTIATE_TEST_SUITE_P(Output, UpdatesThatFit,
                         testing::Values(Output::kOnePagePipe, Output::kSmallSocket),
                         [](const auto &info) {
                           return std::string(info.param == Output::kOnePagePipe
                                                  ? "OnePagePipeHoldingAByte"
                                                  : "SocketWithTheSmallestSendBuffer");
                         });

TEST(OnATerminal, SendsOneUpdateASecondIntoAFile) {
  Options options;
  options.output = Output::kFile;
  const terminal::TempFile file("tarrowen-file-output");
  options.output_file = file.path;
  Session session(tarrowen({"3"}), options);
  session.wait_until(1500);
  EXPECT_EQ(terminal::read_file(options.output_file), "\r3 ");
  session.wait_until(2500);
  EXPECT_EQ(terminal::read_file(options.output_file), "\r3 \r2 ");
  expect_exit_zero(session.finish());
  EXPECT_EQ(terminal::read_file(options.output_file), "\r3 \r2 \r1 ");
  EXPECT_EQ(session.output(), "") << "nothing on the terminal itself";
  expect_modes_restored(session);
}

TEST(OnATerminal, PutsTheUsageTextInAFileWithCarriageReturnLineFeeds) {
  Options options;
  options.output = Output::kFile;
  const terminal::TempFile file("tarrowen-usage-output");
  options.output_file = file.path;
  Session session(tarrowen({}), options);
  expect_exit_zero(session.finish());
  EXPECT_EQ(terminal::read_file(options.output_file), kUsage);
}

}  // namespace

namespace {

// Another program on the terminal (stty, an editor run from a hook) changes its modes while
// the countdown counts: they are that program's now, and the countdown's end leaves them.
struct ModesChange {
  const char *name;
  void (*change)(struct termios &modes);
};

void PrintTo(const ModesChange &c, std::ostream *out) {
  *out << c.name;
}

class ModesChangedMeanwhile : public testing::TestWithParam<ModesChange> {};

TEST_P(ModesChangedMeanwhile, StayAsTheOtherProgramSetThem) {
  Session session(tarrowen({"2"}));
  session.wait_until(400);
  ASSERT_TRUE(terminal::counting_modes(session));
  struct termios others = session.modes();
  GetParam().change(others);
  ASSERT_EQ(session.set_modes(others), 0);
  ASSERT_TRUE(terminal::same_modes(session.modes(), others)) << "the terminal refused it";
  expect_exit_zero(session.finish());
  EXPECT_TRUE(terminal::same_modes(session.modes(), others))
      << "the other program's: " << terminal::describe(others)
      << "\nnow:                 " << terminal::describe(session.modes());
}

INSTANTIATE_TEST_SUITE_P(
    OneField, ModesChangedMeanwhile,
    testing::Values(ModesChange{"InputFlags", [](struct termios &m) { m.c_iflag ^= IXON; }},
                    ModesChange{"OutputFlags", [](struct termios &m) { m.c_oflag ^= ONLCR; }},
                    ModesChange{"ControlFlags", [](struct termios &m) { m.c_cflag ^= HUPCL; }},
                    ModesChange{"LocalFlags", [](struct termios &m) { m.c_lflag ^= ECHOE; }},
                    ModesChange{"InterruptKey",
                                [](struct termios &m) { m.c_cc[VINTR] = 0x01; }},
                    ModesChange{"Speed",
                                [](struct termios &m) {
                                  cfsetispeed(&m, cfgetospeed(&m) == B9600 ? B19200 : B9600);
                                  cfsetospeed(&m, cfgetispeed(&m));
                                }}),
    [](const auto &info) { return std::string(info.param.name); });

// A read from the background stops the reader with SIGTTIN; the countdown never reads
// from behind, and must not stop even so: the signal is ignored or blocked while it counts.
TEST(OnATerminal, NeverStopsToReadWhileItCounts) {
  Session session(tarrowen({"2"}));
  session.wait_until(400);
  const std::string blocked = terminal::status_field(session.pid(), "SigBlk");
  const std::string ignored = terminal::status_field(session.pid(), "SigIgn");
  if (blocked.empty()) GTEST_SKIP() << "no /proc to read signal masks from";
  const unsigned long long bit = 1ULL << (SIGTTIN - 1);
  EXPECT_TRUE((std::stoull(blocked, nullptr, 16) & bit) != 0 ||
              (std::stoull(ignored, nullptr, 16) & bit) != 0)
      << "SigBlk " << blocked << ", SigIgn " << ignored;
  expect_exit_zero(session.finish());
}

// Another reader of the terminal (a second program in the same job) may take a key between
// the countdown's look and its read: the read must come back empty, not wait for a key.
TEST(OnATerminal, ReadsTheTerminalWithoutWaiting) {
  Session session(tarrowen({"2"}));
  session.wait_until(400);
  const std::string fds = "/proc/" + std::to_string(session.pid()) + "/fd/";
  if (access(fds.c_str(), R_OK) != 0) GTEST_SKIP() << "no /proc to read descriptors from";
  // Its own descriptor on /dev/tty, above the standard three, and its flags.
  bool found = false;
  for (int fd = 3; fd < 64 && !found; ++fd) {
    char target[256];
    const ssize_t length =
        readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    const std::string path = target;
    if (path != "/dev/tty" && path.rfind("/dev/pts/", 0) != 0) continue;
    found = true;
    const std::string info = terminal::read_file("/proc/" + std::to_string(session.pid()) +
                                                 "/fdinfo/" + std::to_string(fd));
    const std::size_t at = info.find("flags:");
    ASSERT_NE(at, std::string::npos) << info;
    const unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
    EXPECT_NE(flags & O_NONBLOCK, 0u) << "descriptor " << fd << ": " << info;
  }
  EXPECT_TRUE(found) << "no descriptor of its own on the terminal";
  expect_exit_zero(session.finish());
}

// Standard output a non-blocking pipe that is full and never read: every write fails with
// EAGAIN, which is a failed write like any other; the countdown runs its time and ends.
TEST(OnATerminal, EndsOnTimeWithItsOutputAFullNonBlockingPipe) {
  Options options;
  options.output = Output::kFullNonBlockingPipe;
  Session session(tarrowen({"2"}), options);
  expect_exit_zero(session.finish(5000));
  EXPECT_GT(session.ended_at_ms(), 1700);
  EXPECT_LT(session.ended_at_ms(), 3000);
  const struct rusage &used = session.usage();
  const long cpu_ms = (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000 +
                      (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000;
  EXPECT_LT(cpu_ms, 500) << "it spun";
  expect_modes_restored(session);
}

// With no terminal there is nothing to look at between the ticks: the sleep is one wait a
// second, not slices of one.
TEST(OnATerminal, WithoutATerminalSleepsOnceASecond) {
  Options options;
  options.has_terminal = false;
  options.input = Input::kNull;
  options.output = Output::kPipe;
  Session session(tarrowen({"2"}), options);
  expect_exit_zero(session.finish());
  EXPECT_EQ(session.output(), "\r2 \r1 ");
  EXPECT_LT(session.usage().ru_nvcsw, 12) << "waits in a 2-second run";
}

}  // namespace
