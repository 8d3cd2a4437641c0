// The Windows system file itself, on a real console: key records written into the
// console's input with WriteConsoleInputW, standard output a pipe of the test's own. Under
// wine the console exists only on a terminal, so CI runs this binary on a pseudo-terminal
// (tests/CMakeLists.txt).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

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
    runtime::KeyCodes codes;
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
