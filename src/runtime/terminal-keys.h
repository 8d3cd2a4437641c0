// A terminal's bytes to key codes. Plain data and pure functions, the same on every
// system: the POSIX system file hands the terminal's bytes to take_terminal_keys() as it
// reads them, and the decoder says where each key ends.
//
// A terminal sends a key as one byte, as the two to four bytes of a UTF-8 character, or
// as an escape sequence: ESC "[" or ESC "O" (or the 8-bit CSI, 0x9B, and SS3, 0x8F, also
// as UTF-8: 0xC2 0x9B, 0xC2 0x8F), parameter bytes, and a final byte, however many
// parameters there are. Most keys show their own end. A few end only where the next byte
// cannot belong to them (ESC "[" and then ESC, a UTF-8 lead byte and then "q"); that byte
// cannot be looked at without being taken, so it begins the next key, a follow-on key,
// which is then taken whole as well.
//
// What a terminal sends other than keys is one key too, with no PC code: a mouse report in
// the X10 and UTF-8 forms (CSI "M" and three values of a byte each, or of two bytes in the
// UTF-8 form), and a string report up to its terminator, however long: OSC (ESC "]"),
// DCS (ESC "P"), APC (ESC "_"), PM (ESC "^") and SOS (ESC "X"), or their 8-bit bytes,
// ended by ST (ESC "\", or 0x9C after an 8-bit introducer) or BEL.
//
// A key's bytes may come apart (a serial line, a slow remote session, a program that
// writes keys byte by byte). When the bytes there end inside a key that can still go on,
// the rest is waited for, up to kKeyPieceWaitMs for each piece; what has not come by then
// ends the key cut short. So Escape alone, and st's Ctrl+Delete (CSI "M" with nothing
// after it), cost that wait once.
//
// The codes of a key, whole or cut short:
// - a byte below 0x80 gives itself; ESC alone is the Escape key, 27;
// - a UTF-8 character gives its code point when that is 255 or below (é gives 0xE9), else
//   "?"; a malformed or cut-short one gives "?". None of them is ever Q or q;
// - a byte of 0x80 or above with nothing after it that belongs to it gives itself, so
//   that a terminal that sends Latin-1 works too;
// - an escape sequence of a cursor or function key gives its two codes; ESC followed by a
//   key is that key with Alt (ESC x is Alt+X), and a string introducer with nothing after
//   it is Alt with its character too; ESC before a key that has Alt already is a key with
//   no PC code;
// - any other escape sequence, mouse report or string report is one key with no PC code:
//   0x00, 0x00.
#pragma once

#include <cstddef>

#include "runtime/keys.h"

namespace runtime {

// How long a key cut short waits for each further piece of its bytes. Long enough for a
// key that a slow link or a byte-by-byte writer splits (pieces tens of milliseconds
// apart), short enough that an Escape pressed alone, which pays it once, never shows in a
// second's count.
constexpr int kKeyPieceWaitMs = 75;

// Where a terminal's bytes come from.
struct TerminalBytes {
  // Takes the next byte; -1 when that fails.
  int (*take_byte)(void *context);
  // Waits up to `milliseconds` for more bytes, and returns how many are there then: 0 when
  // none came in that time.
  std::size_t (*wait_for_more)(int milliseconds, void *context);
  void *context;
};

// Receives the codes of one key taken and the number of its bytes, and says whether the
// codes of another key would still fit.
using KeySink = bool (*)(const Keystroke &codes, std::size_t bytes, void *context);

// Takes the next key out of the `waiting` bytes that a terminal has delivered, and with it
// each follow-on key, waiting for the rest of a key cut short as above. Takes a byte
// with bytes.take_byte once for each of their bytes, never more than are there and never
// one past the last key's end, and calls sink(codes, bytes, context) for each key, in
// order. `first` is a byte taken before, which begins the key (-1: none). When the sink has
// no room for a follow-on key, its first byte is returned, to pass as `first` next time;
// otherwise -1. take_byte returning -1 ends the key in hand with what came; one that had no
// byte yet gives nothing.
int take_terminal_keys(std::size_t waiting, int first, const TerminalBytes &bytes, KeySink sink,
                       void *context);

// take_terminal_keys into `codes`, with `carried` the byte to pass on from one take to the
// next (-1 to start with). Says whether any codes were added.
bool take_terminal_keystrokes(std::size_t waiting, const TerminalBytes &bytes, int &carried,
                              KeyCodes &codes);

}  // namespace runtime
