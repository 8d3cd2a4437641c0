// The Windows system file itself, on a real console: key records written into the
// console's input with WriteConsoleInputW, standard output a pipe of the test's own. Under
// wine the console exists only on a terminal, so CI runs this binary on a pseudo-terminal
// (tests/CMakeLists.txt).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "runtime/keys.h"
#include "runtime/system.h"

namespace {

using runtime::system::keystroke_waiting;
using runtime::system::read_keystrokes;
using runtime::system::take_keyboard;
using runtime::system::write_output;

HANDLE console_input() {
  return CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

INPUT_RECORD key(bool down, WORD virtual_key, wchar_t character, DWORD control_keys = 0) {
  INPUT_RECORD record = {};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.dwControlKeyState = control_keys;
  return record;
}

INPUT_RECORD focus() {
  INPUT_RECORD record = {};
  record.EventType = FOCUS_EVENT;
  record.Event.FocusEvent.bSetFocus = TRUE;
  return record;
}

INPUT_RECORD mouse_move() {
  INPUT_RECORD record = {};
  record.EventType = MOUSE_EVENT;
  record.Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
  return record;
}

// The codes of every keystroke the file reads while it says one is waiting.
std::vector<int> read_all() {
  std::vector<int> read;
  for (int i = 0; i < 100 && keystroke_waiting(); ++i) {
    runtime::CodeQueue codes;
    if (!read_keystrokes(codes)) break;
    while (!codes.empty()) read.push_back(codes.take());
  }
  return read;
}

class Win32System : public testing::Test {
 protected:
  void SetUp() override {
    input_ = console_input();
    ASSERT_NE(input_, INVALID_HANDLE_VALUE) << "no console: run on a terminal under wine";
    ASSERT_TRUE(FlushConsoleInputBuffer(input_));
    ASSERT_TRUE(GetConsoleMode(input_, &modes_before_));
    take_keyboard();
  }
  void TearDown() override {
    DWORD modes_after = 0;
    EXPECT_TRUE(GetConsoleMode(input_, &modes_after));
    EXPECT_EQ(modes_after, modes_before_) << "the console's modes changed";
    CloseHandle(input_);
  }
  void write(const std::vector<INPUT_RECORD> &records) {
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputW(input_, records.data(), static_cast<DWORD>(records.size()),
                                   &written));
    ASSERT_EQ(written, records.size());
  }

  HANDLE input_ = INVALID_HANDLE_VALUE;
  DWORD modes_before_ = 0;
};

// A key acts when it goes down; its release is no keystroke, and a held key's repeats are
// keystrokes each.
TEST_F(Win32System, AKeyPressIsReadAndItsReleaseIsNot) {
  write({key(true, 'Q', L'q'), key(false, 'Q', L'q')});
  EXPECT_TRUE(keystroke_waiting());
  EXPECT_EQ(read_all(), std::vector<int>{'q'});
  EXPECT_FALSE(keystroke_waiting()) << "a release alone is nothing waiting";
  write({key(true, 'X', L'x'), key(true, 'X', L'x'), key(true, 'X', L'x'),
         key(false, 'X', L'x')});
  EXPECT_EQ(read_all(), (std::vector<int>{'x', 'x', 'x'}));
}

// Records that are no keystroke (a release, focus, a mouse move) are nothing waiting, and
// a read of nothing comes back at once.
TEST_F(Win32System, OnlyAKeystrokeIsAKeyWaiting) {
  write({focus(), mouse_move(), key(false, 'Q', L'q')});
  EXPECT_FALSE(keystroke_waiting());
  runtime::CodeQueue codes;
  const DWORD began = GetTickCount();
  EXPECT_FALSE(read_keystrokes(codes));
  EXPECT_LT(GetTickCount() - began, 500u) << "the read waited";
  EXPECT_TRUE(codes.empty());
}

// A record's event type says what it is: a mouse record whose bytes would read as Q going
// down is no key.
TEST_F(Win32System, ARecordOtherThanAKeyIsNeverReadAsOne) {
  INPUT_RECORD record = key(true, 'Q', L'Q');
  record.EventType = MOUSE_EVENT;
  write({record});
  EXPECT_FALSE(keystroke_waiting());
  runtime::CodeQueue codes;
  EXPECT_FALSE(read_keystrokes(codes));
}

TEST_F(Win32System, AltWithQIsAltQsCodesNeverQ) {
  write({key(true, 'Q', L'q', LEFT_ALT_PRESSED)});
  EXPECT_EQ(read_all(), (std::vector<int>{0x00, 0x10}));
}

// A whole look of records with no codes stands before the q: the q is still seen.
TEST_F(Win32System, AKeyBehindAFullLookOfRecordsWithNoCodesIsSeen) {
  std::vector<INPUT_RECORD> records;
  while (records.size() < 64) {
    records.push_back(key(false, 'A', L'a'));
    records.push_back(focus());
    records.push_back(mouse_move());
    records.push_back(key(true, VK_SHIFT, 0, SHIFT_PRESSED));
  }
  records.resize(64);
  records.push_back(key(true, 'Q', L'q'));
  write(records);
  EXPECT_TRUE(keystroke_waiting());
  EXPECT_EQ(read_all(), std::vector<int>{'q'});
}

// Virtual-terminal input --------------------------------------------------------------------
// A console that another program left in virtual-terminal input: the console host hands
// every key over as the characters of a terminal's bytes, one key-down record each with no
// virtual key. wine's consoles keep the mode but do not translate, so the tests write the
// records the console host makes.
class Win32TerminalInput : public Win32System {
 protected:
  void SetUp() override {
    Win32System::SetUp();
    ASSERT_TRUE(SetConsoleMode(input_, modes_before_ | ENABLE_VIRTUAL_TERMINAL_INPUT));
  }
  void TearDown() override {
    DWORD modes = 0;
    EXPECT_TRUE(GetConsoleMode(input_, &modes));
    EXPECT_EQ(modes, modes_before_ | ENABLE_VIRTUAL_TERMINAL_INPUT) << "a mode changed";
    EXPECT_TRUE(SetConsoleMode(input_, modes_before_));
    Win32System::TearDown();
  }
  static std::vector<INPUT_RECORD> characters(const std::wstring &text) {
    std::vector<INPUT_RECORD> records;
    for (const wchar_t c : text) records.push_back(key(true, 0, c));
    return records;
  }
};

struct TerminalInputCase {
  const char *name;
  std::wstring typed;
  std::vector<int> codes;
};

void PrintTo(const TerminalInputCase &c, std::ostream *out) {
  *out << c.name;
}

class Win32TerminalInputKeys : public Win32TerminalInput,
                               public testing::WithParamInterface<TerminalInputCase> {};

TEST_P(Win32TerminalInputKeys, AreReadAsATerminalsBytes) {
  write(characters(GetParam().typed));
  EXPECT_TRUE(keystroke_waiting());
  EXPECT_EQ(read_all(), GetParam().codes);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Win32TerminalInputKeys,
    testing::Values(TerminalInputCase{"f2", L"\x1bOQ", {0x00, 0x3c}},
                    TerminalInputCase{"page_down", L"\x1b[6~", {0xe0, 0x51}},
                    TerminalInputCase{"up", L"\x1b[A", {0xe0, 0x48}},
                    TerminalInputCase{"alt_q", L"\x1bq", {0x00, 0x10}},
                    TerminalInputCase{"kitty_q", L"\x1b[113u", {'q'}},
                    TerminalInputCase{"escape_alone", L"\x1b", {0x1b}},
                    TerminalInputCase{"q", L"q", {'q'}},
                    TerminalInputCase{"e_acute", L"\x00e9", {0xe9}},
                    // A character beyond 16 bits, in two halves: one character.
                    TerminalInputCase{"emoji_then_q", L"\xd83d\xde00q", {'?', 'q'}}),
    [](const auto &info) { return std::string(info.param.name); });

// A key whose records come apart between two reads is one key: the first read keeps the
// sequence begun.
TEST_F(Win32TerminalInput, AKeySplitBetweenTwoReadsIsOneKey) {
  write(characters(L"\x1b["));
  EXPECT_TRUE(keystroke_waiting());
  runtime::CodeQueue codes;
  EXPECT_FALSE(read_keystrokes(codes)) << "nothing yet: the sequence waits for its end";
  write(characters(L"6~"));
  EXPECT_TRUE(keystroke_waiting());
  EXPECT_EQ(read_all(), (std::vector<int>{0xe0, 0x51}));
}

// Records with a virtual key are read as before, in the mode too.
TEST_F(Win32TerminalInput, RecordsWithAVirtualKeyAreReadAsBefore) {
  write({key(true, VK_F2, 0), key(false, VK_F2, 0), key(true, 'Q', L'q')});
  EXPECT_EQ(read_all(), (std::vector<int>{0x00, 0x3c, 'q'}));
}

// Outside the mode, a character in two halves is one character too.
TEST_F(Win32System, ACharacterInTwoHalvesIsOneCharacter) {
  write({key(true, 0, 0xd83d), key(true, 0, 0xde00), key(true, 'Q', L'q')});
  EXPECT_EQ(read_all(), (std::vector<int>{'?', 'q'}));
}

// A pipe is no device; NUL is one, as /dev/null is on POSIX systems.
TEST_F(Win32System, OnlyACharacterDeviceCountsAsADevice) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE reader = INVALID_HANDLE_VALUE;
  HANDLE writer = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 64));
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, writer));
  EXPECT_FALSE(runtime::system::output_is_device()) << "a pipe";
  const HANDLE null = CreateFileA("NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(null, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, null));
  EXPECT_TRUE(runtime::system::output_is_device()) << "NUL";
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, output));
  CloseHandle(null);
  CloseHandle(writer);
  CloseHandle(reader);
}

// Standard output a full pipe that does not wait, whose writes succeed with nothing
// written: refused at once, never tried for good.
TEST_F(Win32System, AFullPipeThatDoesNotWaitIsRefusedAtOnce) {
  HANDLE reader = INVALID_HANDLE_VALUE;
  HANDLE writer = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 64));
  DWORD nowait = PIPE_NOWAIT;
  ASSERT_TRUE(SetNamedPipeHandleState(writer, &nowait, nullptr, nullptr));
  const char fill[64] = {};
  for (int i = 0; i < 100000; ++i) {
    DWORD written = 0;
    if (WriteFile(writer, fill, sizeof fill, &written, nullptr) == FALSE || written == 0) break;
  }
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, writer));
  const DWORD began = GetTickCount();
  EXPECT_EQ(write_output("\r3 ", 3), -1);
  EXPECT_LT(GetTickCount() - began, 1000u) << "waited for a reader";
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, output));
  CloseHandle(writer);
  CloseHandle(reader);
}

}  // namespace
