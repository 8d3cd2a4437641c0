// system.h on Windows, in its console. Only Windows code belongs here; what is the same on
// every system lives in the portable files beside it, among them how a console key record
// becomes key codes and a terminal's bytes become keys (console-keys.cc, terminal-keys.cc).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "runtime/console-keys.h"
#include "runtime/output.h"
#include "runtime/system.h"
#include "runtime/terminal-keys.h"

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

// What the console reports of one input record, as plain numbers: a record other than a
// keystroke (mouse, focus, menu, buffer size) is a key event that gives nothing.
ConsoleKeyEvent event_of(const INPUT_RECORD &record) {
  ConsoleKeyEvent event;
  if (record.EventType != KEY_EVENT) {
    event.down = false;
    return event;
  }
  const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
  event.down = key.bKeyDown != FALSE;
  event.virtual_key = key.wVirtualKeyCode;
  // The wide character, never the console code page's: that would make Q of a fullwidth
  // Q by best fit, and give é the code page's number instead of its own.
  event.character = static_cast<std::uint16_t>(key.uChar.UnicodeChar);
  event.control_keys = key.dwControlKeyState;
  return event;
}

// Virtual-terminal input --------------------------------------------------------------------
// A console left in virtual-terminal input hands every key over as a terminal's bytes, one
// record a character: there the records with no virtual key are read by the terminal's
// decoder, as on POSIX systems, and the mode is looked at whenever a key is waiting, so
// that a mode changed meanwhile counts. No mode is ever changed here.

bool in_terminal_input() {
  DWORD mode = 0;
  return GetConsoleMode(keyboard, &mode) != FALSE && (mode & kVirtualTerminalInput) != 0;
}

// The key in hand, the characters' bytes taken from records and not yet read, and the
// time waited for the rest of keys since the last sleep, which comes out of it.
TerminalReader terminal_reader;
Utf8FromUtf16 utf8;
unsigned char record_bytes[Utf8FromUtf16::kRoom];
int record_bytes_made = 0;
int record_bytes_read = 0;
long long keys_waited_us = 0;

// The bytes of terminal characters at the front of the console's input, past records that
// give nothing, and of the record last taken; and whether the first keystroke there is a
// terminal character (it may be the first half of one whose second has not come).
std::size_t terminal_bytes_waiting(bool *terminal_first = nullptr) {
  std::size_t waiting = static_cast<std::size_t>(record_bytes_made - record_bytes_read);
  INPUT_RECORD records[kRecordsALook];
  DWORD got = 0;
  if (PeekConsoleInputW(keyboard, records, kRecordsALook, &got) == FALSE) got = 0;
  ConsoleKeyEvent events[kRecordsALook];
  for (DWORD i = 0; i < got; ++i) events[i] = event_of(records[i]);
  if (terminal_first != nullptr) {
    *terminal_first = false;
    for (DWORD i = 0; i < got; ++i) {
      if (is_terminal_character(events[i])) *terminal_first = true;
      if (*terminal_first || console_key_codes(events[i]).count > 0) break;
    }
  }
  return waiting + terminal_bytes_in(events, got);
}

// The next byte of the terminal characters: of the record last taken, else of the next
// terminal character, with the records before it that give nothing.
int read_terminal_byte(void *) {
  while (record_bytes_read == record_bytes_made) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (ReadConsoleInputW(keyboard, &record, 1, &got) == FALSE || got != 1) return -1;
    const ConsoleKeyEvent event = event_of(record);
    if (!is_terminal_character(event)) {
      if (console_key_codes(event).count > 0) return -1;  // never: the count stops there
      continue;
    }
    record_bytes_made = utf8.take(event.character, record_bytes);
    record_bytes_read = 0;
  }
  return record_bytes[record_bytes_read++];
}

long long now_us() {
  LARGE_INTEGER ticks, frequency;
  (void)QueryPerformanceCounter(&ticks);  // cannot fail since Windows XP
  (void)QueryPerformanceFrequency(&frequency);
  return ticks.QuadPart / frequency.QuadPart * 1000000LL +
         ticks.QuadPart % frequency.QuadPart * 1000000LL / frequency.QuadPart;
}

// Waits up to `milliseconds` for more of the terminal characters; records that give
// nothing do not end the wait, a key of its own does (it is no part of the key in hand).
std::size_t wait_for_terminal_bytes(int milliseconds, int *waited_ms, void *) {
  const long long began = now_us();
  const long long end = began + milliseconds * 1000LL;
  std::size_t waiting = 0;
  for (long long left = end - began; left > 0; left = end - now_us()) {
    if (WaitForSingleObject(keyboard, static_cast<DWORD>((left + 999) / 1000)) !=
        WAIT_OBJECT_0) {
      break;
    }
    waiting = terminal_bytes_waiting();
    if (waiting > 0) break;
    INPUT_RECORD record;
    DWORD got = 0;
    if (PeekConsoleInputW(keyboard, &record, 1, &got) == FALSE) break;
    if (got == 1 && console_key_codes(event_of(record)).count > 0) break;
    // Only records that give nothing: they go, and the wait goes on.
    if (got == 1 && ReadConsoleInputW(keyboard, &record, 1, &got) == FALSE) break;
  }
  long long waited = now_us() - began;
  if (waited > milliseconds * 1000LL) waited = milliseconds * 1000LL;
  keys_waited_us += waited;
  *waited_ms = static_cast<int>((waited + 999) / 1000);
  return waiting;
}

const TerminalBytes kTerminalBytes = {read_terminal_byte, wait_for_terminal_bytes, nullptr};

// Whether the terminal's decoder holds bytes of a key: put back, or a key begun.
bool reader_holds_a_key() {
  return terminal_reader.bytes_held() > 0 || terminal_reader.holds_a_key_to_give() ||
         record_bytes_read < record_bytes_made || utf8.half_taken();
}

}  // namespace

namespace system {

void start_process() {}

void sleep_ms(int milliseconds) {
  long long us = milliseconds * 1000LL - keys_waited_us;
  keys_waited_us = 0;
  if (us < 0) us = 0;
  Sleep(static_cast<DWORD>(us / 1000));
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
  if (terminal_reader.holds_a_key_to_give()) return true;
  INPUT_RECORD records[kRecordsALook];
  for (;;) {
    DWORD got = 0;
    if (PeekConsoleInputW(keyboard, records, kRecordsALook, &got) == FALSE) return false;
    // A terminal character has codes as a character too: the mode is not asked here, so
    // that a record with no codes waiting (a focus event, say) costs no call a second.
    for (DWORD i = 0; i < got; ++i) {
      if (console_key_codes(event_of(records[i])).count > 0) return true;
    }
    if (got < kRecordsALook) return false;
    // A full look and no keystroke: these records stand before any keystroke and would
    // hide it from the next look. Nothing reads them, so they go.
    if (ReadConsoleInputW(keyboard, records, got, &got) == FALSE) return false;
  }
}

bool read_keystrokes(CodeQueue &codes) {
  if (keyboard == INVALID_HANDLE_VALUE) return false;
  // Bytes put back when the codes had no room are given first, whatever the mode is now.
  if (terminal_reader.holds_a_key_to_give() || in_terminal_input()) {
    bool terminal_first = false;
    const std::size_t waiting = terminal_bytes_waiting(&terminal_first);
    // A character whose second half has not come is waited for by a later read.
    if (waiting > 0 || terminal_first || terminal_reader.holds_a_key_to_give()) {
      return terminal_reader.take(waiting, kTerminalBytes, codes);
    }
  }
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
    const PcCodes keystroke = console_key_codes(event_of(record));
    if (keystroke.count > 0) {
      codes.add(keystroke);
      return true;
    }
  }
}

int write_output(const char *data, std::size_t size) {
  return write_all(data, size, [](const char *bytes, std::size_t count) -> long {
    const DWORD chunk = static_cast<DWORD>(count > kLargestWrite ? kLargestWrite : count);
    DWORD written = 0;
    // A refused or empty write is a failed one; no console mode or code page is changed.
    const BOOL wrote =
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, chunk, &written, nullptr);
    return wrote != FALSE && written > 0 ? static_cast<long>(written) : -1;
  });
}

bool output_is_device() {
  // A console, or NUL, as /dev/null counts on POSIX systems.
  return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

void exit_process(int status) {
  // The rest of a key begun is read and dropped, so that what reads the console next begins
  // at a key.
  if (keyboard != INVALID_HANDLE_VALUE && reader_holds_a_key()) {
    terminal_reader.finish(terminal_bytes_waiting(), kTerminalBytes);
  }
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace system
}  // namespace runtime
