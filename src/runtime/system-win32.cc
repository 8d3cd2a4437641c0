// system.h on Windows, in its console. Only Windows code belongs here; what is the same on
// every system lives in the portable files beside it, among them how a console key record
// becomes key codes (console-keys.cc).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "runtime/console-keys.h"
#include "runtime/system.h"

namespace runtime {
namespace {

// The console's keyboard, or INVALID_HANDLE_VALUE when the process has no console.
HANDLE keyboard = INVALID_HANDLE_VALUE;

// How many of the console's input records one look takes in: enough that a key is found
// behind the releases and mouse moves that come with it, few enough for the stack.
constexpr DWORD kRecordsALook = 64;

// The most bytes one WriteFile is given: its count is 32 bits, so larger output goes in
// pieces of a gigabyte, well inside it.
constexpr std::size_t kLargestWrite = 0x40000000;

// The codes of one console input record: none for anything but a keystroke.
PcCodes codes_of(const INPUT_RECORD &record) {
  if (record.EventType != KEY_EVENT) return {};  // mouse, focus, menu, buffer size
  const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
  ConsoleKeyEvent event;
  event.down = key.bKeyDown != FALSE;
  event.virtual_key = key.wVirtualKeyCode;
  event.scan_code = key.wVirtualScanCode;
  // The wide character, never the console code page's: that would make Q of a fullwidth
  // Q by best fit, and give é the code page's number instead of its own.
  event.character = static_cast<std::uint16_t>(key.uChar.UnicodeChar);
  event.control_keys = key.dwControlKeyState;
  return console_key_codes(event);
}

}  // namespace

namespace system {

void start_process() {}

void sleep_ms(int milliseconds) {
  Sleep(static_cast<DWORD>(milliseconds));
}

void take_keyboard() {
  // CONIN$ is the console's own input, whatever standard input is redirected to. The
  // console echoes nothing that nobody reads, so it needs no mode of ours, and Ctrl+C and
  // Ctrl+Break keep the system's default action.
  keyboard =
      CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  // wine's console starts reading a Unix terminal only at the first console-input call;
  // Windows makes nothing of this look.
  (void)keystroke_waiting();
}

bool keystroke_waiting() {
  if (keyboard == INVALID_HANDLE_VALUE) return false;
  INPUT_RECORD records[kRecordsALook];
  for (;;) {
    DWORD got = 0;
    if (PeekConsoleInputW(keyboard, records, kRecordsALook, &got) == FALSE) return false;
    for (DWORD i = 0; i < got; ++i) {
      if (codes_of(records[i]).count > 0) return true;
    }
    if (got < kRecordsALook) return false;
    // A full look and no keystroke: these records stand before any keystroke and would
    // hide it from the next look. Nothing reads them, so they go.
    if (ReadConsoleInputW(keyboard, records, got, &got) == FALSE) return false;
  }
}

bool read_keystrokes(KeyCodes &codes) {
  if (keyboard == INVALID_HANDLE_VALUE) return false;
  // The records before the keystroke (key releases, mouse and focus events) go with it.
  for (;;) {
    DWORD waiting = 0;
    // Never waits: reads only records that are there.
    if (GetNumberOfConsoleInputEvents(keyboard, &waiting) == FALSE || waiting == 0) {
      return false;
    }
    INPUT_RECORD record;
    DWORD got = 0;
    if (ReadConsoleInputW(keyboard, &record, 1, &got) == FALSE || got != 1) return false;
    const PcCodes keystroke = codes_of(record);
    if (keystroke.count > 0) {
      codes.add(keystroke);
      return true;
    }
  }
}

int write_output(const char *data, std::size_t size) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(size > kLargestWrite ? kLargestWrite : size);
    DWORD written = 0;
    // A refused or empty write is a failed one; no console mode or code page is changed.
    if (WriteFile(output, data, chunk, &written, nullptr) == FALSE || written == 0) return -1;
    data += written;
    size -= written;
  }
  return 0;
}

bool output_is_device() {
  // A console, or NUL, as /dev/null counts on POSIX systems.
  return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

void exit_process(int status) {
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace system
}  // namespace runtime
