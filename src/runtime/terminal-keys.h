// A terminal's bytes to key codes. Plain data and pure functions, the same on every
// system: the POSIX system file hands the terminal's bytes to a TerminalReader as it reads
// them, and the decoder says where each key ends.
//
// A terminal sends a key as one byte, as the two to four bytes of a UTF-8 character, or
// as an escape sequence: ESC "[" or ESC "O" (or the 8-bit CSI, 0x9B, and SS3, 0x8F, also
// as UTF-8: 0xC2 0x9B, 0xC2 0x8F), parameter bytes, intermediate bytes, and a final byte,
// however many parameters there are. Most keys show their own end. A few end only where
// the next byte cannot belong to them (ESC "[" and then ESC, a UTF-8 lead byte and then
// "q"); that byte cannot be looked at without being taken, so it begins the next key, a
// follow-on key, which is then taken whole as well.
//
// What a terminal sends other than keys is one key too, with no PC code: a mouse report in
// the X10 and UTF-8 forms (CSI "M" and three values of a byte each of 0x20 or above, or of
// two bytes in the UTF-8 form; three values that came as single bytes with nothing after
// them are a whole report), and a string report up to its terminator, however long:
// OSC (ESC "]"), DCS (ESC "P"), APC (ESC "_"), PM (ESC "^") and SOS (ESC "X"), or their
// 8-bit bytes, ended by ST (ESC "\", or 0x9C after an 8-bit introducer) or BEL; an ESC that
// does not begin ST ends a string too, and begins the next key.
//
// A key's bytes may come apart (a serial line, a slow remote session, a program that
// writes keys byte by byte). When the bytes there end inside a key, the rest is waited
// for, up to kKeyPieceWaitMs for all the pieces of one take. A sequence begun (CSI or SS3, 7-
// or 8-bit, with or without parameters, a mouse report with a value) is still begun after the
// wait: the reader keeps it, across takes and seconds, until a byte that ends it or cannot
// belong to it. Anything else that has not come whole by then ends cut short: Escape alone is
// the Escape key, st's Ctrl+Delete (CSI "M" with nothing after it) is a key with no PC code,
// and a character or string report is cut short; the continuation bytes of a character
// cut short that come later are its rest, taken with no code of their own.
//
// The codes of a key, whole or cut short:
// - a byte below 0x80 gives itself; ESC alone is the Escape key, 27;
// - a UTF-8 character gives its code point when that is 255 or below (é gives 0xE9), else
//   "?"; a cut-short one gives "?". None of them is ever Q or q;
// - a byte of 0x80 or above with nothing after it that belongs to it gives itself, so
//   that a terminal that sends Latin-1 works too; so does the lead of a character that a
//   later byte shows not to be well-formed UTF-8, and the bytes after the lead are read
//   again as keys of their own;
// - an escape sequence of a cursor or function key gives its two codes; ESC followed by a
//   key is that key with Alt (ESC x is Alt+X), and a string introducer with nothing after
//   it is Alt with its character too; ESC before a key that has Alt already is a key with
//   no PC code;
// - a key of the kitty keyboard protocol (CSI code [: alternates] [; modifiers [: event]]
//   "u") or of xterm's modifyOtherKeys (CSI 27 ; modifiers ; code "~") is the character it
//   names, by the rule for characters, with its modifiers; a key going up is no key, in
//   the older forms too ("CSI 1 ; 1 : 3 A");
// - any other escape sequence, mouse report or string report is one key with no PC code:
//   0x00, 0x00.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/keys.h"

namespace runtime {

// How long one take waits in all for the pieces of its keys' bytes. Long enough for a key
// that a slow link or a byte-by-byte writer splits (pieces tens of milliseconds apart),
// short enough that an Escape pressed alone, which pays it once, costs one update no more
// than that (the time it waits comes out of the next second's sleep). Shared by all the
// keys of a take, so that keys held down, whose repeats each come within it, never hold a
// take longer.
constexpr int kKeyPieceWaitMs = 75;

// Where a terminal's bytes come from.
struct TerminalBytes {
  // Reads the next byte; -1 when that fails.
  int (*read_byte)(void *context);
  // Waits up to `milliseconds` for more bytes, says in `waited_ms` how long it waited
  // (rounded up), and returns how many are there then: 0 when none came in that time, or
  // when the bytes are not this reader's to wait for (another program has the terminal).
  std::size_t (*wait_for_more)(int milliseconds, int *waited_ms, void *context);
  void *context;
};

// Receives the codes of one key (none for a key that gives no code) and the number of its
// bytes, and says whether the codes of another key would still fit.
using KeySink = bool (*)(const PcCodes &codes, std::size_t bytes, void *context);

// A sequence's parameter bytes as read so far: up to three fields separated by ";",
// each of up to three numbers separated by ":" (an absent one is 0), as the kitty
// protocol sends them. A private marker, or more fields or numbers, names no key.
struct SequenceParameters {
  static constexpr int kFields = 3;
  static constexpr int kNumbers = 3;
  int numbers[kFields][kNumbers] = {};
  int fields = 0;  // fields begun: 0 with no parameter bytes
  int numbers_in[kFields] = {};
  bool malformed = false;
  void add(unsigned char byte);
  // The first number of field `i`, 0 when absent.
  int first(int i) const { return i < fields ? numbers[i][0] : 0; }
  // One number alone, with no ";" or ":".
  bool one_number() const { return fields == 1 && numbers_in[0] == 1 && !malformed; }
};

// One key of a terminal's, fed a byte at a time: it says where the key ends, and what the
// key is, from the same bytes read once.
//
//   start --ESC--> escape --[--> control sequence --final--> whole
//                         --O--> single shift -----final--> whole
//                         --ESC--> escape escape --[ or O--> (as above)
//                         --] P _ ^ X--> string --BEL, or ESC \--> whole
//                         --other--> the key with Alt (as from start)
//   start --0x9B, 0x8F, 0xC2 0x9B, 0xC2 0x8F--> control sequence, single shift
//   start --0x9D 0x90 0x9F 0x9E 0x98--> string --BEL, 0x9C, or ESC \--> whole
//   control sequence --intermediate--> intermediates --final--> whole
//   control sequence --"$" after one number, no marker--> whole (rxvt's Shift)
//   control sequence --"M" first--> mouse --three values--> whole
//   control sequence --"[" first--> Linux console --its letter--> whole
//   start --UTF-8 lead--> character --its continuation bytes--> whole
//   start --any other byte--> whole
// A byte that cannot go on the key in hand is refused: the key ended before it. A
// character refused after some of its continuation bytes proves not to be UTF-8: it is its
// lead byte alone (Latin-1), and the bytes after the lead are read again as keys of their
// own.
class TerminalKey {
 public:
  enum class Fed {
    kTaken,    // the byte is the key's, and more may follow
    kWhole,    // the byte is the key's, and the key is whole
    kRefused,  // the byte cannot belong to the key, which ended before it
  };

  Fed feed(unsigned char byte);

  std::size_t bytes_taken() const { return bytes_taken_; }
  bool begun() const { return bytes_taken_ > 0; }

  // Whether the key is a sequence begun, which waits for its end however long it takes,
  // rather than ending cut short when its bytes stop.
  bool goes_on_past_a_wait() const;

  // Whether the key is whole unless more bytes are there at once: a mouse report whose
  // three values have come in the X10 form, which the UTF-8 form would take one more byte
  // for. A byte that comes later is never its.
  bool whole_unless_more_is_there() const;

  // After a refused byte: the bytes that the key took but that are not its, to be read
  // again before the refused one (the ESC that a string took for the start of its end; the
  // continuation bytes of a character that proved not to be one). Writes them to `out`,
  // which has room for kMostReadAgain, and says how many.
  static constexpr int kMostReadAgain = 2;
  int bytes_to_read_again(unsigned char *out) const;

  // The continuation bytes that a character cut short still lacked.
  int continuations_due() const { return state_ == State::kCharacter ? character_.due : 0; }

  // What the bytes taken are, whole or cut short.
  Key key() const;

 private:
  enum class State : std::uint8_t {
    kStart,
    kEscape,
    kEscapeEscape,
    kControlSequence,
    kIntermediates,  // CSI, parameters and intermediate bytes: only a final may follow
    kSingleShift,
    kLinuxConsole,
    kMouse,
    kString,
    kStringEscape,
    kCharacter,
  };

  using Parameters = SequenceParameters;

  Fed go(State state) {
    state_ = state;
    return Fed::kTaken;
  }
  Fed whole() {
    whole_ = true;
    return Fed::kWhole;
  }
  Fed start_eight_bit(unsigned char byte);
  Fed start_character(unsigned char byte);
  Fed character_byte(unsigned char byte);
  Fed sequence_byte(unsigned char byte);
  Fed mouse_byte(unsigned char byte);
  Key key_after_escapes() const;
  Key character_key() const;

  State state_ = State::kStart;
  std::size_t bytes_taken_ = 0;
  bool alt_ = false;        // an ESC before the key gives it Alt
  bool eight_bit_ = false;  // begun by an 8-bit introducer
  bool whole_ = false;      // the key came to its end, rather than being cut short

  // kCharacter: its lead byte, the continuation bytes taken, how many more are due, the
  // range the next one must fall in to keep it well-formed, the code point so far, and
  // whether a byte refused showed it not to be UTF-8.
  struct {
    unsigned char lead = 0;
    unsigned char continuations[kMostReadAgain] = {};
    int bytes = 0;
    int due = 0;
    unsigned char low = 0x80, high = 0xbf;
    std::uint32_t point = 0;
    bool not_utf8 = false;
  } character_;
  // kControlSequence, kIntermediates, kSingleShift: its bytes after the introducer, what
  // the parameter bytes say, its private marker (the first byte, when one of "<=>?"),
  // whether intermediate bytes came, and the final byte.
  struct {
    int bytes = 0;
    Parameters parameters;
    unsigned char marker = 0;
    bool intermediates = false;
    unsigned char final = 0;
  } sequence_;
  // kMouse: its values begun, whether the last one awaits its UTF-8 second byte, and its
  // bytes after the "M".
  struct {
    int values = 0;
    bool second_byte_due = false;
    int bytes = 0;
  } mouse_;
  // kLinuxConsole: its letter, the final byte. kString, kStringEscape: its introducer and
  // the bytes after it, the terminator left out.
  struct {
    unsigned char introducer = 0;
    std::size_t bytes = 0;
  } string_;
};

// A terminal's keyboard as the decoder reads it: the key in progress, kept from one take to
// the next, so that a sequence whose rest comes late is still one key.
class TerminalReader {
 public:
  // Takes keys out of the `waiting` bytes that the terminal has delivered, reading each
  // byte with bytes.read_byte, never more than are there and never one past the last key's
  // end, and calls sink(codes, bytes, context) for each key, in order: the next key that
  // gives codes (and any before it that give none, a key going up), each follow-on key,
  // and a key begun that the wait leaves cut short. It waits for the rest of a key whose
  // bytes stop, as above, kKeyPieceWaitMs in all. It stops where the sink says that no
  // other key would fit, keeping the bytes taken and not given for the next take; it never
  // stops otherwise with bytes taken that no key given holds, but for a sequence begun.
  // read_byte returning -1 ends the key in hand with what came.
  void take(std::size_t waiting, const TerminalBytes &bytes, KeySink sink, void *context);

  // take() into `codes`. Says whether this take added any codes.
  bool take(std::size_t waiting, const TerminalBytes &bytes, CodeQueue &codes);

  // At the end of a run: reads the rest of the key in hand (bytes put back, a key begun),
  // and of each key begun by a byte that ended the one before, as take() does, and drops
  // them, so that what is left for the next program begins at a key. Reads nothing when no
  // key is in hand.
  void finish(std::size_t waiting, const TerminalBytes &bytes);

  // The bytes of the key in hand, taken but not given yet.
  std::size_t bytes_held() const { return key_.bytes_taken(); }
  // The bytes put back, read again first at the next take.
  std::size_t bytes_put_back() const { return static_cast<std::size_t>(put_back_); }

  // Whether it holds bytes taken but not given, which the next take reads first: those of
  // keys that found no room in the codes.
  bool holds_a_key_to_give() const { return put_back_ > 0; }

 private:
  void run(std::size_t waiting, const TerminalBytes &bytes, KeySink sink, void *context,
           bool finishing);
  int next_put_back();

  TerminalKey key_;
  // Bytes taken but not given, oldest first: the refused byte that ended a key, and the
  // bytes before it that the key took but that were not its.
  static constexpr int kMostPutBack = 2 * (TerminalKey::kMostReadAgain + 1);
  unsigned char put_back_bytes_[kMostPutBack] = {};
  int put_back_ = 0;
  // Continuation bytes that a character given cut short may still bring: its rest.
  int rest_due_ = 0;
};

}  // namespace runtime
