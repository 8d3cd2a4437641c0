// A terminal's bytes to key codes. Portable: see terminal-keys.h.
#include "runtime/terminal-keys.h"

#include <cstdint>

#include "runtime/key-table.h"

namespace runtime {
namespace {

constexpr unsigned char kEscape = 0x1b;
constexpr unsigned char kBell = 0x07;
// ESC and a byte in the one byte of the 8-bit controls (C1), as terminals set to send them
// send them.
constexpr unsigned char kCsi8 = 0x9b;   // ESC "["
constexpr unsigned char kSs3_8 = 0x8f;  // ESC "O"
constexpr unsigned char kSt8 = 0x9c;    // ESC "\"
constexpr unsigned char kOsc8 = 0x9d;   // ESC "]"
constexpr unsigned char kDcs8 = 0x90;   // ESC "P"
constexpr unsigned char kApc8 = 0x9f;   // ESC "_"
constexpr unsigned char kPm8 = 0x9e;    // ESC "^"
constexpr unsigned char kSos8 = 0x98;   // ESC "X"

// A number of a sequence stops growing past the largest code point: no key's number is
// larger (a kitty key's code point is the largest of them), and no run of digits then
// overflows it.
constexpr int kLargestNumber = 0x10ffff;

// A sequence longer than this in its 7-bit form names no key: every key's is shorter.
constexpr int kLongestKey = 32;
constexpr int kMouseValues = 3;

// How "CSI parameters final" names a key, by its final byte: a key's own final byte
// (key-table.h's `final`, `rxvt_final`, `st_final`), or one of these forms.
enum class Form : std::uint8_t {
  kCursor,          // the key itself, with "1 ; m"; the arrows with the modifier alone too
  kFunction,        // F1 to F4 with "1 ; m"; "P" alone is st's Delete
  kRxvtShiftArrow,  // rxvt's Shift with an arrow
  kStInsert,        // "4 h": st's Insert
  kNumbered,        // "~": the number names the key; 27 is xterm's modifyOtherKeys
  kRxvtCtrl,        // "^": numbered, with Ctrl
  kRxvtShift,       // "$": numbered, with Shift
  kRxvtCtrlShift,   // "@": numbered, with both
  kKitty,           // "u": a key of the kitty keyboard protocol
};
// The forms that are no key's own final byte, in the manual page's order.
struct FormFinal {
  unsigned char byte;
  Form form;
};
constexpr FormFinal kFormFinals[] = {
    {'~', Form::kNumbered},      {'^', Form::kRxvtCtrl}, {'$', Form::kRxvtShift},
    {'@', Form::kRxvtCtrlShift}, {'u', Form::kKitty},
};

using key_table::Row;

// The form of a final byte, and the key it names when it is a key's own (else null); false
// for a final byte of no form.
bool form_of(unsigned char final_byte, Form &form, const Row *&key) {
  if ((key = key_table::kByFinal.find(final_byte)) != nullptr) {
    form = key->grey ? Form::kCursor : Form::kFunction;
    return true;
  }
  if ((key = key_table::kByRxvtFinal.find(final_byte)) != nullptr) {
    form = Form::kRxvtShiftArrow;
    return true;
  }
  if ((key = key_table::kByStFinal.find(final_byte)) != nullptr) {
    form = Form::kStInsert;
    return true;
  }
  for (const FormFinal &entry : kFormFinals) {
    if (entry.byte == final_byte) {
      form = entry.form;
      return true;
    }
  }
  return false;
}

// The key that the number of "ESC [ number ~" names (VT220, xterm, and rxvt's 7 and 8), or
// null, and whether the number itself says Shift: rxvt sends Shift+F3 to Shift+F10 as 25
// to 34, which are F13 to F20 elsewhere and have no PC code there.
const Row *numbered_key(int number, bool &shift) {
  shift = false;
  if (const Row *key = key_table::kByNumber.find(number)) return key;
  if (const Row *key = key_table::kByOtherNumber.find(number)) return key;
  shift = true;
  return key_table::kByRxvtShiftNumber.find(number);
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xc0) == 0x80;
}

// The bytes of a UTF-8 character that begins with `lead`; 1 for a byte that begins none.
int utf8_length(unsigned char lead) {
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 1;
}

bool is_parameter(unsigned char byte) {  // of a control sequence: digits, ";", ":" and the like
  return byte >= 0x30 && byte <= 0x3f;
}
bool is_intermediate(unsigned char byte) {
  return byte >= 0x20 && byte <= 0x2f;
}
bool is_final(unsigned char byte) {
  return byte >= 0x40 && byte <= 0x7e;
}
// ESC "]", "P", "_", "^" and "X": OSC, DCS, APC, PM and SOS.
bool is_string_introducer(unsigned char byte) {
  return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}
bool is_eight_bit_introducer(unsigned char byte) {
  return byte == kCsi8 || byte == kSs3_8 || byte == kOsc8 || byte == kDcs8 || byte == kApc8 ||
         byte == kPm8 || byte == kSos8;
}

// The modifier parameter: 1 plus a bit each for Shift (1), Alt (2), Ctrl (4) and Meta (8,
// taken as Alt); kitty's Caps Lock (64) and Num Lock (128) change nothing. Absent (0) or 1
// is no modifier. Any other bit (kitty's Hyper, 16, and Meta, 32), or a larger number, is
// none that a PC has: false, and the key has no PC code.
bool modifiers_from(int parameter, Modifiers &modifiers) {
  modifiers = {};
  if (parameter < 2) return true;
  const int bits = parameter - 1;
  if (bits > 0xff || (bits & (16 | 32)) != 0) return false;
  modifiers.shift = (bits & 1) != 0;
  modifiers.alt = (bits & (2 | 8)) != 0;
  modifiers.ctrl = (bits & 4) != 0;
  return true;
}

// The kitty protocol's own keys beyond the characters (the keypad, media keys, F13 and
// on) are code points of Unicode's private area; among them the modifier keys, which
// alone are no key.
constexpr int kKittyKeysFirst = 57344;
constexpr int kKittyKeysLast = 63743;
constexpr int kKittyModifiersFirst = 57441;  // left Shift
constexpr int kKittyModifiersLast = 57454;   // ISO level 5 Shift (57452 is right Meta)

// The key that a character's code point is with `modifiers`, by the rule for characters:
// Shift makes a letter a capital (or the shifted character, when the terminal says which),
// Ctrl makes "@" to "~" control characters, Alt gives the character's Alt code.
Key character_of(int point, int shifted, const Modifiers &modifiers) {
  if (point >= kKittyModifiersFirst && point <= kKittyModifiersLast) return {};
  if (point >= kKittyKeysFirst && point <= kKittyKeysLast) return Key::no_pc_code();
  if (modifiers.shift) {
    if (shifted > 0) {
      point = shifted;
    } else if (point >= 'a' && point <= 'z') {
      point -= 'a' - 'A';
    }
  }
  if (point > kLargestNumber || (point >= 0xd800 && point <= 0xdfff)) return Key::no_pc_code();
  int code = point <= 0xff ? point : '?';
  if (modifiers.alt) return Key::of_character(code, true);
  if (modifiers.ctrl && code >= '@' && code <= '~') code &= 0x1f;
  return Key::of_character(code);
}

}  // namespace

void SequenceParameters::add(unsigned char byte) {
  if (fields == 0) {
    fields = 1;
    numbers_in[0] = 1;
  }
  const int field = fields - 1;
  if (byte == ';') {
    if (fields == kFields) {
      malformed = true;
      return;
    }
    numbers_in[fields++] = 1;
  } else if (byte == ':') {
    // A kitty key's text, the third field, may hold more numbers: they are not kept.
    if (numbers_in[field] < kNumbers) {
      ++numbers_in[field];
    } else if (field != kFields - 1) {
      malformed = true;
    }
  } else if (byte >= '0' && byte <= '9') {
    if (numbers_in[field] > kNumbers) return;
    int &number = numbers[field][numbers_in[field] - 1];
    if (number <= kLargestNumber) number = number * 10 + (byte - '0');
  } else {
    malformed = true;  // a private marker ("<", "=", ">", "?")
  }
}

namespace {

using Parameters = SequenceParameters;

// Parameters as the keys other than kitty's have them: up to two fields of a number each.
bool plain(const Parameters &p) {
  return !p.malformed && p.fields <= 2 && p.numbers_in[0] <= 1 && p.numbers_in[1] <= 1;
}

// The kitty protocol's event after a key's modifiers ("; m : event"): a key going up is no
// key, in any of the forms it comes in.
bool going_up(const Parameters &p) {
  constexpr int kGoingUp = 3;
  return p.fields >= 2 && p.numbers_in[1] >= 2 && p.numbers[1][1] == kGoingUp;
}

// "CSI code [: shifted [: base]] [; modifiers [: event] [; text]] u".
Key kitty_key(const Parameters &p) {
  if (p.malformed || p.fields == 0) return Key::no_pc_code();
  if (going_up(p)) return {};
  Modifiers modifiers;
  if (!modifiers_from(p.first(1), modifiers)) return Key::no_pc_code();
  const int shifted = p.numbers_in[0] >= 2 ? p.numbers[0][1] : 0;
  return character_of(p.numbers[0][0], shifted, modifiers);
}

// "ESC [ parameters final": the cursor and function keys of VT220, xterm, rxvt, st, and
// the keys of the kitty protocol and of xterm's modifyOtherKeys.
Key control_sequence_key(const Parameters &p, bool intermediates, unsigned char final_byte) {
  Form form;
  const Row *key = nullptr;
  if (!form_of(final_byte, form, key) || intermediates || p.malformed) {
    return Key::no_pc_code();
  }
  // A cursor or function key going up, as the kitty protocol sends it with events on
  // ("CSI 1 ; 1 : 3 A"). Going down or repeated, with its event there, it has no PC code:
  // these forms carry no event but kitty's.
  if (going_up(p)) return {};
  Modifiers modifiers;
  switch (form) {
    case Form::kKitty:
      return kitty_key(p);
    case Form::kNumbered:
      // "CSI 27 ; modifiers ; code ~": xterm's modifyOtherKeys.
      if (p.fields == 3 && p.first(0) == 27 && p.numbers_in[0] == 1 && p.numbers_in[1] == 1 &&
          p.numbers_in[2] == 1) {
        if (!modifiers_from(p.first(1), modifiers)) return Key::no_pc_code();
        return character_of(p.first(2), 0, modifiers);
      }
      [[fallthrough]];
    case Form::kRxvtCtrl:
    case Form::kRxvtShift:
    case Form::kRxvtCtrlShift: {
      bool shifted;
      if (!plain(p) || (key = numbered_key(p.first(0), shifted)) == nullptr ||
          !modifiers_from(p.first(1), modifiers)) {
        return Key::no_pc_code();
      }
      modifiers.shift = modifiers.shift || shifted;
      // rxvt marks Ctrl and Shift in the final byte instead.
      if (form == Form::kRxvtCtrl || form == Form::kRxvtCtrlShift) modifiers.ctrl = true;
      if (form == Form::kRxvtShift || form == Form::kRxvtCtrlShift) modifiers.shift = true;
      return Key::of_named(key->key, modifiers);
    }
    case Form::kStInsert:
      if (!plain(p) || p.fields != 1 || p.first(0) != 4) return Key::no_pc_code();
      return Key::of_named(key->key, {});
    case Form::kFunction:
      // st's Delete and Insert outside keypad mode, which is how most terminals that send
      // "ESC [ P" mean it; with parameters it is xterm's modified F1.
      if (const Row *st = key_table::kByStFinal.find(final_byte);
          st != nullptr && p.fields == 0) {
        return Key::of_named(st->key, {});
      }
      // F1 to F4 only as xterm sends them, after a 1: alone, terminals mean other keys by
      // them (F5, F6, the keypad), none clearly, and "CSI row ; column R" reports where
      // the cursor is.
      if (!plain(p) || p.first(0) != 1 || !modifiers_from(p.first(1), modifiers)) {
        return Key::no_pc_code();
      }
      return Key::of_named(key->key, modifiers);
    case Form::kRxvtShiftArrow:
      if (!plain(p) || !modifiers_from(p.first(1), modifiers)) return Key::no_pc_code();
      modifiers.shift = true;
      return Key::of_named(key->key, modifiers);
    case Form::kCursor: {
      if (!plain(p)) return Key::no_pc_code();
      // Before the arrows, older terminals send the modifier alone: "ESC [ 5 D" is
      // Ctrl+Left. Home and End take it only after a 1.
      const bool arrow = final_byte >= 'A' && final_byte <= 'D';
      const int parameter = arrow && p.fields == 1 ? p.first(0) : p.first(1);
      if (!modifiers_from(parameter, modifiers)) return Key::no_pc_code();
      return Key::of_named(key->key, modifiers);
    }
  }
  return Key::no_pc_code();
}

// "ESC O final", with parameters before the final byte as some terminals send them: a
// modifier alone ("ESC O 5 A"), or after a 1 as xterm sends it after "[" ("ESC O 1 ; 5 Q"
// is Ctrl+F2 in GNOME's and Xfce's entries). rxvt's "ESC O a" to "ESC O d" are Ctrl with
// the arrows.
Key single_shift_key(const Parameters &p, unsigned char final_byte) {
  Modifiers modifiers;
  if (!plain(p) || !modifiers_from(p.fields == 2 ? p.first(1) : p.first(0), modifiers)) {
    return Key::no_pc_code();
  }
  if (const Row *key = key_table::kByRxvtFinal.find(final_byte)) {
    modifiers.ctrl = true;
    return Key::of_named(key->key, modifiers);
  }
  const Row *key = key_table::kByFinal.find(final_byte);
  if (key == nullptr) return Key::no_pc_code();
  return Key::of_named(key->key, modifiers);
}

}  // namespace

TerminalKey::Fed TerminalKey::feed(unsigned char byte) {
  switch (state_) {
    case State::kStart:
      ++bytes_taken_;
      if (byte == kEscape) return go(State::kEscape);
      if (is_eight_bit_introducer(byte)) return start_eight_bit(byte);
      return start_character(byte);
    case State::kEscape:
      ++bytes_taken_;
      if (byte == '[') return go(State::kControlSequence);
      if (byte == 'O') return go(State::kSingleShift);
      if (is_string_introducer(byte)) {
        string_.introducer = byte;
        return go(State::kString);
      }
      // Anything else is a key with Alt before it.
      alt_ = true;
      if (byte == kEscape) return go(State::kEscapeEscape);
      if (byte == kCsi8 || byte == kSs3_8) return start_eight_bit(byte);
      return start_character(byte);
    case State::kEscapeEscape:  // Alt with a sequence, or Alt with Escape
      if (byte != '[' && byte != 'O') return Fed::kRefused;
      ++bytes_taken_;
      return go(byte == '[' ? State::kControlSequence : State::kSingleShift);
    case State::kControlSequence:
    case State::kIntermediates:
    case State::kSingleShift:
      return sequence_byte(byte);
    case State::kLinuxConsole: {
      if (key_table::kByLinuxConsole.find(byte) == nullptr) return Fed::kRefused;
      ++bytes_taken_;
      sequence_.final = byte;
      return whole();
    }
    case State::kMouse:
      return mouse_byte(byte);
    case State::kString:
      ++bytes_taken_;
      if (byte == kBell || (eight_bit_ && byte == kSt8)) return whole();
      if (byte == kEscape) return go(State::kStringEscape);
      ++string_.bytes;
      return Fed::kTaken;
    case State::kStringEscape:
      if (byte != '\\') return Fed::kRefused;  // the ESC began the next key
      ++bytes_taken_;
      return whole();
    case State::kCharacter:
      return character_byte(byte);
  }
  return Fed::kRefused;
}

bool TerminalKey::whole_unless_more_is_there() const {
  return state_ == State::kMouse && mouse_.bytes == kMouseValues;
}

int TerminalKey::bytes_to_read_again(unsigned char *out) const {
  if (state_ == State::kStringEscape) {
    out[0] = kEscape;
    return 1;
  }
  if (state_ == State::kCharacter && character_.not_utf8) {
    for (int i = 0; i + 1 < character_.bytes; ++i) out[i] = character_.continuations[i];
    return character_.bytes - 1;
  }
  return 0;
}

bool TerminalKey::goes_on_past_a_wait() const {
  switch (state_) {
    case State::kControlSequence:
    case State::kIntermediates:
    case State::kSingleShift:
    case State::kLinuxConsole:
      return true;
    case State::kMouse:
      return mouse_.values > 0;  // with none, it is st's Ctrl+Delete
    default:
      return false;
  }
}

TerminalKey::Fed TerminalKey::start_eight_bit(unsigned char byte) {
  eight_bit_ = true;
  if (byte == kCsi8) return go(State::kControlSequence);
  if (byte == kSs3_8) return go(State::kSingleShift);
  return go(State::kString);
}

TerminalKey::Fed TerminalKey::start_character(unsigned char byte) {
  state_ = State::kCharacter;
  character_.lead = byte;
  character_.bytes = 1;
  const int length = utf8_length(byte);
  character_.point = byte & (0x7f >> length);
  character_.due = length - 1;
  // The second bytes that keep a character well-formed (Unicode's table of well-formed
  // UTF-8): no overlong form, no surrogate, nothing past U+10FFFF. So a character whose
  // bytes all come is always one.
  character_.low = byte == 0xe0 ? 0xa0 : byte == 0xf0 ? 0x90 : 0x80;
  character_.high = byte == 0xed ? 0x9f : byte == 0xf4 ? 0x8f : 0xbf;
  return character_.due == 0 ? whole() : Fed::kTaken;
}

TerminalKey::Fed TerminalKey::character_byte(unsigned char byte) {
  if (byte < character_.low || byte > character_.high) {
    // Not UTF-8 after all when bytes came after the lead: a terminal that sends Latin-1
    // and 8-bit controls (0xE9 then F2 as 0x8F "Q"). The lead is a character alone, and the
    // bytes after it are read again, so that none of them makes a key with the ones after.
    character_.not_utf8 = true;
    return Fed::kRefused;
  }
  ++bytes_taken_;
  // 0x9B and 0x8F in UTF-8, as a terminal that sends 8-bit controls on a UTF-8 line (with
  // Alt before them too).
  if (character_.bytes == 1 && character_.lead == 0xc2 && (byte == kCsi8 || byte == kSs3_8)) {
    return start_eight_bit(byte);
  }
  if (character_.due > 1) character_.continuations[character_.bytes - 1] = byte;
  ++character_.bytes;
  character_.point = character_.point << 6 | (byte & 0x3f);
  character_.low = 0x80;
  character_.high = 0xbf;
  return --character_.due == 0 ? whole() : Fed::kTaken;
}

// After ESC "[" or ESC "O": parameter bytes, intermediate bytes (after "[" only), then the
// final byte. ESC, a control byte, or a byte of 0x80 or above is no part of a sequence.
TerminalKey::Fed TerminalKey::sequence_byte(unsigned char byte) {
  const bool control = state_ != State::kSingleShift;
  if (state_ == State::kControlSequence && sequence_.bytes == 0) {
    if (byte == '[') {  // the Linux console's F1 to F5
      ++bytes_taken_;
      return go(State::kLinuxConsole);
    }
    if (byte == 'M') {  // a mouse report, or st's Ctrl+Delete
      ++bytes_taken_;
      return go(State::kMouse);
    }
  }
  // SGR's mouse reports ("CSI < b ; x ; y M") give pixels outside the window as negative
  // numbers: there "-" is a sign, not an intermediate byte.
  const bool sign = byte == '-' && sequence_.marker == '<';
  const bool parameter = (is_parameter(byte) || sign) && state_ != State::kIntermediates;
  const bool intermediate = control && is_intermediate(byte) && !parameter;
  if (!parameter && !intermediate && !is_final(byte)) return Fed::kRefused;
  ++bytes_taken_;
  if (sequence_.bytes++ == 0 && byte >= '<' && byte <= '?') sequence_.marker = byte;
  if (parameter) {
    sequence_.parameters.add(byte);
    return Fed::kTaken;
  }
  // rxvt's Shift with a key ends in "$" after one number, with no private marker: the
  // sequence ends there, and the next byte begins a key. Elsewhere "$" is an intermediate
  // byte, as in the replies to a mode query ("CSI ? 2026 ; 2 $ y", "CSI 4 ; 1 $ y").
  if (byte == '$' && state_ == State::kControlSequence && sequence_.parameters.one_number()) {
    sequence_.final = byte;
    return whole();
  }
  if (intermediate) {
    sequence_.intermediates = true;
    return go(State::kIntermediates);
  }
  sequence_.final = byte;
  return whole();
}

// After CSI "M": three values, each a byte of 0x20 or above, or in the UTF-8 form two
// bytes for a value of 0x80 or above.
TerminalKey::Fed TerminalKey::mouse_byte(unsigned char byte) {
  if (mouse_.second_byte_due) {  // the value before began with a UTF-8 lead byte
    mouse_.second_byte_due = false;
    if (is_continuation(byte)) {
      ++bytes_taken_;
      ++mouse_.bytes;
      return mouse_.values == kMouseValues ? whole() : Fed::kTaken;
    }
  }
  if (mouse_.values == kMouseValues || byte < 0x20) return Fed::kRefused;
  ++bytes_taken_;
  ++mouse_.bytes;
  ++mouse_.values;
  if (utf8_length(byte) == 2) {
    mouse_.second_byte_due = true;
    return Fed::kTaken;
  }
  return mouse_.values == kMouseValues ? whole() : Fed::kTaken;
}

Key TerminalKey::key() const {
  Key key = key_after_escapes();
  if (!alt_) return key;
  // ESC and a key: that key with Alt, as terminals send Alt by default.
  if (key.kind == Key::Kind::kNothing) return key;
  if (key.kind == Key::Kind::kNoPcCode || key.modifiers.alt) return Key::no_pc_code();
  key.modifiers.alt = true;
  return key;
}

// The key that follows any ESC that gives it Alt.
Key TerminalKey::key_after_escapes() const {
  switch (state_) {
    case State::kStart:
    case State::kEscape:
    case State::kEscapeEscape:
      return Key::of_character(kEscape);
    case State::kControlSequence:
    case State::kIntermediates:
    case State::kSingleShift: {
      const bool control = state_ != State::kSingleShift;
      if (sequence_.bytes == 0) {
        // A lone 8-bit introducer is a sequence cut short; ESC "[" or ESC "O" alone is
        // ESC with a key.
        if (eight_bit_) return Key::no_pc_code();
        return Key::of_character(control ? '[' : 'O', true);
      }
      if (!whole_ || (alt_ ? 1 : 0) + 2 + sequence_.bytes > kLongestKey) {
        return Key::no_pc_code();
      }
      return control ? control_sequence_key(sequence_.parameters, sequence_.intermediates,
                                            sequence_.final)
                     : single_shift_key(sequence_.parameters, sequence_.final);
    }
    case State::kLinuxConsole: {
      const Row *key = key_table::kByLinuxConsole.find(sequence_.final);
      if (!whole_ || key == nullptr) return Key::no_pc_code();
      return Key::of_named(key->key, {});
    }
    case State::kMouse:
      return Key::no_pc_code();
    case State::kString:
    case State::kStringEscape:
      // An introducer alone, cut short, is Alt with its character (Alt+P is ESC "P").
      if (!eight_bit_ && string_.bytes == 0 && !whole_) {
        return Key::of_character(string_.introducer, true);
      }
      return Key::no_pc_code();
    case State::kCharacter:
      return character_key();
  }
  return Key::no_pc_code();
}

// A byte alone (ASCII, or a byte of some other encoding) is itself; a UTF-8 character its
// code point when that is 255 or below; anything else "?".
Key TerminalKey::character_key() const {
  if (character_.bytes == 1 || character_.not_utf8) return Key::of_character(character_.lead);
  if (character_.due != 0) return Key::of_character('?');  // cut short
  const std::uint32_t point = character_.point;
  return Key::of_character(point <= 0xff ? static_cast<int>(point) : '?');
}

int TerminalReader::next_put_back() {
  const unsigned char byte = put_back_bytes_[0];
  for (int i = 1; i < put_back_; ++i) put_back_bytes_[i - 1] = put_back_bytes_[i];
  --put_back_;
  return byte;
}

// One take, or with `finishing` the end of the keys in hand. The loop stops at a key's
// boundary: once a key with codes is given, or what came is all given, with nothing put
// back and no key begun (finishing: with no key in hand at all), or where the sink has no
// room, or where a sequence begun waits past the wait for its rest.
void TerminalReader::run(std::size_t waiting, const TerminalBytes &bytes, KeySink sink,
                         void *context, bool finishing) {
  bool room = true;
  bool gave_codes = false;
  int wait_left_ms = kKeyPieceWaitMs;
  // Gives the key in hand to the sink.
  auto give = [&](std::size_t size) {
    const PcCodes codes = codes_of(key_.key());
    room = sink(codes, size, context);
    gave_codes = gave_codes || codes.count > 0;
    key_ = TerminalKey();
  };
  for (;;) {
    if (!room) return;
    if (!key_.begun() && put_back_ == 0 && (finishing || gave_codes || waiting == 0)) return;
    if (put_back_ == 0 && waiting == 0) {
      // The bytes there end inside the key: the rest may be on its way.
      if (key_.whole_unless_more_is_there()) {
        give(key_.bytes_taken());
        continue;
      }
      int waited_ms = 0;
      if (wait_left_ms > 0) {
        waiting = bytes.wait_for_more(wait_left_ms, &waited_ms, bytes.context);
        wait_left_ms -= waited_ms;
      }
      if (waiting == 0) {
        if (key_.goes_on_past_a_wait() && !finishing) return;  // kept for a later take
        rest_due_ = key_.continuations_due();
        give(key_.bytes_taken());
        continue;
      }
    }
    const bool from_terminal = put_back_ == 0;
    const int got = from_terminal ? bytes.read_byte(bytes.context) : next_put_back();
    if (got < 0) {
      if (key_.begun()) give(key_.bytes_taken());
      return;
    }
    if (from_terminal) --waiting;
    const auto byte = static_cast<unsigned char>(got);
    if (!key_.begun() && from_terminal) {
      // The rest of a character cut short: it belongs to that character, however late.
      if (rest_due_ > 0 && is_continuation(byte)) {
        --rest_due_;
        room = sink({}, 1, context);
        continue;
      }
      rest_due_ = 0;
    }
    switch (key_.feed(byte)) {
      case TerminalKey::Fed::kTaken:
        break;
      case TerminalKey::Fed::kWhole:
        give(key_.bytes_taken());
        break;
      case TerminalKey::Fed::kRefused: {
        // The key ended before this byte, which begins a follow-on key, after the bytes
        // that the key took but were not its: all are read again, first, by this take if
        // the codes have room, else by the next.
        unsigned char again[TerminalKey::kMostReadAgain + 1];
        const int count = key_.bytes_to_read_again(again);
        again[count] = byte;
        give(key_.bytes_taken() - static_cast<std::size_t>(count));
        for (int i = put_back_ - 1; i >= 0; --i)
          put_back_bytes_[i + count + 1] = put_back_bytes_[i];
        for (int i = 0; i <= count; ++i) put_back_bytes_[i] = again[i];
        put_back_ += count + 1;
        break;
      }
    }
  }
}

void TerminalReader::take(std::size_t waiting, const TerminalBytes &bytes, KeySink sink,
                          void *context) {
  run(waiting, bytes, sink, context, false);
}

bool TerminalReader::take(std::size_t waiting, const TerminalBytes &bytes, CodeQueue &codes) {
  struct Into {
    CodeQueue &codes;
    bool added = false;
  } into{codes};
  auto add = [](const PcCodes &keystroke, std::size_t, void *context) {
    auto &into = *static_cast<Into *>(context);
    if (keystroke.count > 0 && into.codes.add(keystroke)) into.added = true;
    return into.codes.room_for_a_key();
  };
  take(waiting, bytes, add, &into);
  return into.added;
}

void TerminalReader::finish(std::size_t waiting, const TerminalBytes &bytes) {
  auto drop = [](const PcCodes &, std::size_t, void *) { return true; };
  run(waiting, bytes, drop, nullptr, true);
}

}  // namespace runtime
