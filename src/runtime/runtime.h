// The services the countdown runs on: start-up, standard output, number conversion,
// sleeping, the terminal keyboard and process end. This header is the same on every
// system, and runtime.cc implements it on every system; what only the system can do it
// asks of system.h.
#pragma once

#include <cstdint>

namespace runtime {

// Prepares the process before anything else runs: a write to a pipe whose reader has gone
// then fails like any other write instead of killing the process.
void start_process();

// Standard output -----------------------------------------------------------------------
// The stream is in text mode: every "\n" goes out as "\r\n". It holds up to 4096 bytes:
// on a character device all up to and including the last line feed of a call goes out at
// once; on a file or pipe the bytes go out when the buffer is full and more arrive, on
// flush_output(), or at end_process(). After one failed write the stream refuses all
// later calls without trying to write again.

// Writes what `format` (printf's conventions; "%i" is signed decimal) makes of the values.
// Returns the number of characters formatted, or -1 when a write failed or the stream
// had failed before.
int print(const char *format, ...);

// Writes out whatever standard output holds. Returns 0, or -1 when the write failed or
// the stream had failed before.
int flush_output();

// Process end ---------------------------------------------------------------------------
// Flushes standard output, gives the terminal back the modes it had, and ends the process
// with `status`. Never returns.
[[noreturn]] void end_process(int status);

// Number conversion ---------------------------------------------------------------------
// Converts decimal text to a signed 32-bit value: leading blanks, tabs, and line, form
// and carriage controls are skipped, one "-" or "+" is taken, then digits up to the first
// non-digit. Overflow wraps around modulo 2^32. Text with no digits gives 0; there is no
// error.
std::int32_t to_int(const char *text);

// Sleeping ------------------------------------------------------------------------------
// Suspends the process for `milliseconds`, less the time that read_key() waited for the
// rest of keys whose bytes came apart since the last sleep, so that keys never slow the
// count. A signal that is handled and returns does not shorten it: the rest is slept
// after.
void sleep_ms(int milliseconds);

// Terminal keyboard ---------------------------------------------------------------------
// The keyboard is the process's terminal, never standard input, so it works whatever
// standard input is redirected to.

// Takes the keyboard for key_waiting() and read_key(): from now until the process ends,
// keys typed are neither echoed nor held back for a whole line, while interrupt keys still
// interrupt. Does nothing when there is no terminal.
void take_keyboard();

// Never waits. Returns 255 when a key code is waiting to be read, 0 when none is, when
// there is no terminal, or when another program has the terminal's keyboard.
int key_waiting();

// Returns the next key code, 0 to 255, without echoing it; returns -1 when the read fails
// or there is no terminal. A key with a character gives that character; a cursor or
// function key gives two codes on two reads, 0xE0 or 0x00 and then its PC code, and
// key_waiting() says a code is waiting until the second is read (see keys.h).
int read_key();

}  // namespace runtime
