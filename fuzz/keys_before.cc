// The key decoder as it stood before its one grammar, kept only while keys_agree_fuzz
// holds the two side by side; the types are the run-time's own.
#include "runtime/console-keys.h"
#include "runtime/keys.h"
#include "runtime/terminal-keys.h"

namespace before {
using namespace runtime;
Keystroke named_key_codes(NamedKey key, Modifiers modifiers, bool keypad = false);
Keystroke alt_codes(int character);
namespace {

constexpr int kEscape = 0x1b;

// The PC codes of the named keys, in NamedKey's order: plain, with Shift, Ctrl and Alt.
struct PcCodes {
  unsigned char plain, shift, ctrl, alt;
};
constexpr PcCodes kPcCodes[] = {
    {0x3b, 0x54, 0x5e, 0x68}, {0x3c, 0x55, 0x5f, 0x69}, {0x3d, 0x56, 0x60, 0x6a},  // F1-F3
    {0x3e, 0x57, 0x61, 0x6b}, {0x3f, 0x58, 0x62, 0x6c}, {0x40, 0x59, 0x63, 0x6d},  // F4-F6
    {0x41, 0x5a, 0x64, 0x6e}, {0x42, 0x5b, 0x65, 0x6f}, {0x43, 0x5c, 0x66, 0x70},  // F7-F9
    {0x44, 0x5d, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8b}, {0x86, 0x88, 0x8a, 0x8c},  // F10-F12
    {0x47, 0x47, 0x77, 0x97},                                                      // Home
    {0x48, 0x48, 0x8d, 0x98},                                                      // Up
    {0x49, 0x49, 0x84, 0x99},                                                      // PgUp
    {0x4b, 0x4b, 0x73, 0x9b},                                                      // Left
    {0x4d, 0x4d, 0x74, 0x9d},                                                      // Right
    {0x4f, 0x4f, 0x75, 0x9f},                                                      // End
    {0x50, 0x50, 0x91, 0xa0},                                                      // Down
    {0x51, 0x51, 0x76, 0xa1},                                                      // PgDn
    {0x52, 0x52, 0x92, 0xa2},                                                      // Ins
    {0x53, 0x53, 0x93, 0xa3},                                                      // Del
};
static_assert(sizeof kPcCodes / sizeof kPcCodes[0] == static_cast<int>(NamedKey::kDelete) + 1);

// The scan codes of the letters on a US keyboard, "a" to "z".
constexpr unsigned char kLetterScanCodes[26] = {
    0x1e, 0x30, 0x2e, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1f, 0x14, 0x16, 0x2f, 0x11, 0x2d, 0x15, 0x2c,
};

constexpr Keystroke one(int code) {
  return {1, {code, 0}};
}
constexpr Keystroke two(int first, int second) {
  return {2, {first, second}};
}
constexpr Keystroke kNoPcCode = two(0x00, 0x00);
constexpr Keystroke kUnknownCharacter = one('?');

bool is_continuation(unsigned char byte) {
  return (byte & 0xc0) == 0x80;
}

// The bytes of a UTF-8 character that begins with `lead`; 1 for a byte that begins none.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 1;
}

Keystroke character_codes(const unsigned char *key, std::size_t size) {
  const std::size_t length = utf8_length(key[0]);
  if (size == 1) return one(key[0]);  // ASCII, or a byte of some other encoding
  if (size != length) return kUnknownCharacter;
  std::uint32_t point = key[0] & (0x7f >> length);
  for (std::size_t i = 1; i < size; ++i) {
    if (!is_continuation(key[i])) return kUnknownCharacter;
    point = point << 6 | (key[i] & 0x3f);
  }
  // Overlong forms (a Q in three bytes, say) and surrogates are not characters.
  constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kLeast[length] || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff) {
    return kUnknownCharacter;
  }
  return point <= 0xff ? one(static_cast<int>(point)) : kUnknownCharacter;
}

bool is_parameter(unsigned char byte) {  // of a control sequence: digits, ";" and the like
  return byte >= 0x30 && byte <= 0x3f;
}
bool is_intermediate(unsigned char byte) {
  return byte >= 0x20 && byte <= 0x2f;
}
bool is_final(unsigned char byte) {
  return byte >= 0x40 && byte <= 0x7e;
}

// The xterm modifier parameter: 1 plus a bit each for Shift (1), Alt (2), Ctrl (4) and
// Meta (8, taken as Alt).
Modifiers modifiers_from(int parameter) {
  Modifiers modifiers;
  if (parameter < 2) return modifiers;
  const int bits = parameter - 1;
  modifiers.shift = (bits & 1) != 0;
  modifiers.alt = (bits & (2 | 8)) != 0;
  modifiers.ctrl = (bits & 4) != 0;
  return modifiers;
}

// The key that a control sequence's final letter names, as in "ESC [ A" and "ESC O P".
bool key_of_letter(unsigned char letter, NamedKey *key) {
  switch (letter) {
    case 'A':
      *key = NamedKey::kUp;
      return true;
    case 'B':
      *key = NamedKey::kDown;
      return true;
    case 'C':
      *key = NamedKey::kRight;
      return true;
    case 'D':
      *key = NamedKey::kLeft;
      return true;
    case 'F':
      *key = NamedKey::kEnd;
      return true;
    case 'H':
      *key = NamedKey::kHome;
      return true;
    case 'P':
      *key = NamedKey::kF1;
      return true;
    case 'Q':
      *key = NamedKey::kF2;
      return true;
    case 'R':
      *key = NamedKey::kF3;
      return true;
    case 'S':
      *key = NamedKey::kF4;
      return true;
    default:
      return false;
  }
}

// The key that the number of "ESC [ n ~" names (VT220, xterm, and rxvt's 7 and 8), and
// whether the number itself says Shift: rxvt sends Shift+F3 to Shift+F10 as 25 to 34,
// which are F13 to F20 elsewhere and have no PC code there.
bool key_of_number(int number, NamedKey *key, bool *shift) {
  *shift = false;
  switch (number) {
    case 1:
    case 7:
      *key = NamedKey::kHome;
      return true;
    case 2:
      *key = NamedKey::kInsert;
      return true;
    case 3:
      *key = NamedKey::kDelete;
      return true;
    case 4:
    case 8:
      *key = NamedKey::kEnd;
      return true;
    case 5:
      *key = NamedKey::kPageUp;
      return true;
    case 6:
      *key = NamedKey::kPageDown;
      return true;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      *key = static_cast<NamedKey>(static_cast<int>(NamedKey::kF1) + number - 11);
      return true;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      *key = static_cast<NamedKey>(static_cast<int>(NamedKey::kF6) + number - 17);
      return true;
    case 23:
      *key = NamedKey::kF11;
      return true;
    case 24:
      *key = NamedKey::kF12;
      return true;
    case 25:
    case 26:
      *shift = true;
      *key = static_cast<NamedKey>(static_cast<int>(NamedKey::kF3) + number - 25);
      return true;
    case 28:
    case 29:
      *shift = true;
      *key = static_cast<NamedKey>(static_cast<int>(NamedKey::kF5) + number - 28);
      return true;
    case 31:
    case 32:
    case 33:
    case 34:
      *shift = true;
      *key = static_cast<NamedKey>(static_cast<int>(NamedKey::kF7) + number - 31);
      return true;
    default:
      return false;
  }
}

// Reads up to two numbers separated by ";" from a control sequence's parameter bytes; an
// absent number is 0; `count` is how many there are, 0 for no parameter bytes. False for
// parameters of any other shape (private markers, kitty's ":" and such).
bool read_parameters(const unsigned char *at, std::size_t size, int numbers[2],
                     int *count = nullptr) {
  numbers[0] = numbers[1] = 0;
  if (count != nullptr) *count = size == 0 ? 0 : 1;
  int which = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (at[i] == ';') {
      if (++which > 1) return false;
      if (count != nullptr) *count = 2;
    } else if (at[i] >= '0' && at[i] <= '9') {
      if (numbers[which] < 1000) numbers[which] = numbers[which] * 10 + (at[i] - '0');
    } else {
      return false;
    }
  }
  return true;
}

// "ESC [ parameters final": the cursor and function keys of VT220, xterm, rxvt, st and the
// Linux console. `body` starts after the "[" and holds the final byte last.
Keystroke control_sequence_codes(const unsigned char *body, std::size_t size) {
  const unsigned char final_byte = body[size - 1];
  // The Linux console's F1 to F5: "ESC [ [ A" to "ESC [ [ E".
  if (size == 2 && body[0] == '[' && final_byte >= 'A' && final_byte <= 'E') {
    return named_key_codes(static_cast<NamedKey>(final_byte - 'A'), {});
  }
  int numbers[2];
  int count;
  const bool ends_key = is_final(final_byte) || final_byte == '$';
  if (!ends_key || !read_parameters(body, size - 1, numbers, &count)) return kNoPcCode;
  NamedKey key;
  if (final_byte == '~' || final_byte == '^' || final_byte == '$' || final_byte == '@') {
    bool shift;
    if (!key_of_number(numbers[0], &key, &shift)) return kNoPcCode;
    Modifiers modifiers = modifiers_from(numbers[1]);
    modifiers.shift = modifiers.shift || shift;
    // rxvt marks Ctrl and Shift in the final byte instead.
    if (final_byte == '^' || final_byte == '@') modifiers.ctrl = true;
    if (final_byte == '$' || final_byte == '@') modifiers.shift = true;
    return named_key_codes(key, modifiers);
  }
  // st's Delete and Insert outside keypad mode, which is how most terminals that send
  // "ESC [ P" mean it; with parameters it is xterm's modified F1.
  if (count == 0 && final_byte == 'P') return named_key_codes(NamedKey::kDelete, {});
  if (final_byte == 'h') {
    if (count != 1 || numbers[0] != 4) return kNoPcCode;
    return named_key_codes(NamedKey::kInsert, {});
  }
  // rxvt's Shift with the arrows.
  if (final_byte >= 'a' && final_byte <= 'd') {
    key_of_letter(static_cast<unsigned char>(final_byte - 'a' + 'A'), &key);
    Modifiers modifiers = modifiers_from(numbers[1]);
    modifiers.shift = true;
    return named_key_codes(key, modifiers);
  }
  // F2 to F4 only with parameters, as xterm sends them modified: alone, terminals mean
  // other keys by them (F5, F6, the keypad), and none clearly.
  if (count == 0 && final_byte >= 'Q' && final_byte <= 'S') return kNoPcCode;
  if (!key_of_letter(final_byte, &key)) return kNoPcCode;
  // Before the arrows, older terminals send the modifier alone: "ESC [ 5 D" is Ctrl+Left.
  const bool arrow = final_byte >= 'A' && final_byte <= 'D';
  return named_key_codes(key, modifiers_from(arrow && count == 1 ? numbers[0] : numbers[1]));
}

// "ESC O final", with parameters before the final byte as some terminals send them: a
// modifier alone ("ESC O 5 A"), or after a 1 as xterm sends it after "[" ("ESC O 1 ; 5 Q"
// is Ctrl+F2 in GNOME's and Xfce's entries). rxvt's "ESC O a" to "ESC O d" are Ctrl with
// the arrows.
Keystroke single_shift_codes(const unsigned char *body, std::size_t size) {
  const unsigned char final_byte = body[size - 1];
  int numbers[2];
  int count;
  if (!read_parameters(body, size - 1, numbers, &count)) return kNoPcCode;
  NamedKey key;
  Modifiers modifiers = modifiers_from(count == 2 ? numbers[1] : numbers[0]);
  if (final_byte >= 'a' && final_byte <= 'd') {
    modifiers.ctrl = true;
    key_of_letter(static_cast<unsigned char>(final_byte - 'a' + 'A'), &key);
    return named_key_codes(key, modifiers);
  }
  if (!key_of_letter(final_byte, &key)) return kNoPcCode;
  return named_key_codes(key, modifiers);
}

// The named key and modifiers that a key's two codes stand for, found back in the table,
// so that ESC before it can add Alt.
bool named_key_of(const Keystroke &codes, NamedKey *key, Modifiers *modifiers) {
  if (codes.count != 2) return false;
  for (int k = 0; k <= static_cast<int>(NamedKey::kDelete); ++k) {
    const PcCodes &pc = kPcCodes[k];
    const int code = codes.codes[1];
    if (code != pc.plain && code != pc.shift && code != pc.ctrl) continue;
    *key = static_cast<NamedKey>(k);
    modifiers->ctrl = code == pc.ctrl;
    modifiers->shift = code == pc.shift && code != pc.plain;
    return true;
  }
  return false;
}

// The codes of the key made of `size` bytes (size >= 1), whole or cut short, with 8-bit
// introducers written as ESC and "[" or "O". See keys.h.
Keystroke terminal_key_codes(const unsigned char *key, std::size_t size) {
  if (key[0] != kEscape) return character_codes(key, size);
  if (size == 1) return one(kEscape);
  const unsigned char introducer = key[1];
  if ((introducer == '[' || introducer == 'O') && size > 2) {
    return introducer == '[' ? control_sequence_codes(key + 2, size - 2)
                             : single_shift_codes(key + 2, size - 2);
  }
  // ESC and a key: that key with Alt, as terminals send Alt by default.
  const Keystroke plain = terminal_key_codes(key + 1, size - 1);
  NamedKey named;
  Modifiers modifiers;
  if (named_key_of(plain, &named, &modifiers)) {
    modifiers.alt = true;
    return named_key_codes(named, modifiers);
  }
  return plain.count == 1 ? alt_codes(plain.codes[0]) : kNoPcCode;
}

// One key of a terminal's, fed a byte at a time. It keeps the key's first bytes, enough
// for every key that has a PC code; a longer one is taken to its end all the same.
//
//   start --ESC--> escape --[--> control sequence --final--> whole
//                         --O--> single shift -----final--> whole
//                         --ESC--> escape escape --[ or O--> (as above)
//                         --] P _ ^ X--> string --BEL, or ESC \--> whole
//                         --other--> the key with Alt (as from start)
//   start --0x9B, 0x8F, 0xC2 0x9B, 0xC2 0x8F--> control sequence, single shift
//   start --0x9D 0x90 0x9F 0x9E 0x98--> string --BEL, 0x9C, or ESC \--> whole
//   control sequence --"M" first--> mouse --three values--> whole
//   control sequence --"[" first--> Linux console --A to E--> whole
//   start --UTF-8 lead--> character --its continuation bytes--> whole
//   start --any other byte--> whole
// A byte that cannot go on the key in hand is refused: the key ended before it.
class TerminalKey {
 public:
  enum class Fed {
    kTaken,    // the byte is the key's, and more may follow
    kWhole,    // the byte is the key's, and the key is whole
    kRefused,  // the byte cannot belong to the key, which ended before it
  };

  Fed feed(unsigned char byte) {
    switch (state_) {
      case State::kStart:
        ++size_;
        if (byte == kEscape) return keep(kEscape), go(State::kEscape);
        if (is_eight_bit_introducer(byte)) return start_eight_bit(byte);
        return start_character(byte);
      case State::kEscape:  // ESC, and anything after it is the key with Alt
        ++size_;
        if (byte == '[') return keep(byte), go(State::kControlSequence);
        if (byte == 'O') return keep(byte), go(State::kSingleShift);
        if (byte == kEscape) return keep(byte), go(State::kEscapeEscape);
        if (is_string_introducer(byte)) return keep(byte), go(State::kString);
        if (byte == kCsi8 || byte == kSs3_8) return start_eight_bit(byte);
        return start_character(byte);
      case State::kEscapeEscape:  // Alt with a sequence, or Alt with Escape
        if (byte != '[' && byte != 'O') return Fed::kRefused;
        ++size_;
        keep(byte);
        return go(byte == '[' ? State::kControlSequence : State::kSingleShift);
      case State::kControlSequence:
      case State::kSingleShift:
        return sequence_byte(byte);
      case State::kLinuxConsole:
        if (byte < 'A' || byte > 'E') return Fed::kRefused;
        ++size_;
        return keep(byte), Fed::kWhole;
      case State::kMouse:
        return mouse_byte(byte);
      case State::kString:
        ++size_;
        if (byte == kBell || (eight_bit_ && byte == kSt8)) return ended(), Fed::kWhole;
        if (byte == kEscape) return go(State::kStringEscape, parameters_);
        ++parameters_;
        return Fed::kTaken;
      case State::kStringEscape:
        if (byte != '\\') return Fed::kRefused;  // the ESC began the next key
        ++size_;
        return ended(), Fed::kWhole;
      case State::kCharacter:
        if (!is_continuation(byte)) return Fed::kRefused;
        ++size_;
        // 0x9B and 0x8F in UTF-8, as a terminal that sends 8-bit controls on a UTF-8 line.
        if (kept_size_ == 1 && kept_[0] == 0xc2 && (byte == kCsi8 || byte == kSs3_8)) {
          kept_size_ = 0;
          return start_eight_bit(byte);
        }
        keep(byte);
        return --continuations_ == 0 ? Fed::kWhole : Fed::kTaken;
    }
    return Fed::kRefused;
  }

  std::size_t size() const { return size_; }

  // Whether a byte refused was the first of ESC and another byte that the key took as the
  // start of its terminator: the ESC then begins the next key.
  bool refused_after_escape() const { return state_ == State::kStringEscape; }

  Keystroke codes() const {
    if (kept_size_ > kKept) return kNoPcCode;  // only a sequence grows this long
    // A lone 8-bit introducer is a sequence cut short, not ESC with a key.
    const bool in_sequence = state_ == State::kControlSequence || state_ == State::kSingleShift;
    if (eight_bit_ && in_sequence && parameters_ == 0) return kNoPcCode;
    if (state_ == State::kMouse) return kNoPcCode;
    if (state_ == State::kString || state_ == State::kStringEscape) {
      // An introducer alone, cut short, is Alt with its character (Alt+P is ESC "P").
      if (!eight_bit_ && parameters_ == 0 && !terminated_) return terminal_key_codes(kept_, 2);
      return kNoPcCode;
    }
    return terminal_key_codes(kept_, kept_size_);
  }

 private:
  static constexpr int kCsi8 = 0x9b;   // ESC "[" in one byte
  static constexpr int kSs3_8 = 0x8f;  // ESC "O" in one byte
  static constexpr int kSt8 = 0x9c;    // ESC "\" in one byte
  static constexpr int kBell = 0x07;
  static constexpr std::size_t kKept = 32;
  static constexpr int kMouseValues = 3;

  enum class State {
    kStart,
    kEscape,
    kEscapeEscape,
    kControlSequence,
    kSingleShift,
    kLinuxConsole,
    kMouse,
    kString,
    kStringEscape,
    kCharacter,
  };

  // ESC "]", "P", "_", "^" and "X": OSC, DCS, APC, PM and SOS.
  static bool is_string_introducer(unsigned char byte) {
    return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
  }
  static bool is_eight_bit_introducer(unsigned char byte) {
    return byte == kCsi8 || byte == kSs3_8 || byte == 0x9d || byte == 0x90 || byte == 0x9f ||
           byte == 0x9e || byte == 0x98;
  }

  Fed go(State state, std::size_t parameters = 0) {
    state_ = state;
    parameters_ = parameters;
    return Fed::kTaken;
  }

  void ended() { terminated_ = true; }

  void keep(unsigned char byte) {
    if (kept_size_ < kKept) kept_[kept_size_] = byte;
    ++kept_size_;
  }

  // Kept as ESC and the 7-bit introducer, so that the sequence reads as the 7-bit one does.
  Fed start_eight_bit(unsigned char byte) {
    eight_bit_ = true;
    keep(kEscape);
    if (byte == kCsi8) return keep('['), go(State::kControlSequence);
    if (byte == kSs3_8) return keep('O'), go(State::kSingleShift);
    return keep(']'), go(State::kString);
  }

  Fed start_character(unsigned char byte) {
    keep(byte);
    const std::size_t length = utf8_length(byte);
    if (length == 1) return Fed::kWhole;
    continuations_ = length - 1;
    state_ = State::kCharacter;
    return Fed::kTaken;
  }

  // After ESC "[" or ESC "O": parameter bytes, then the final byte. ESC, a control byte, or
  // a byte of 0x80 or above is no part of a sequence.
  Fed sequence_byte(unsigned char byte) {
    const bool control = state_ == State::kControlSequence;
    if (control && parameters_ == 0 && byte == '[') {  // the Linux console's F1 to F5
      ++size_;
      keep(byte);
      state_ = State::kLinuxConsole;
      return Fed::kTaken;
    }
    if (control && parameters_ == 0 && byte == 'M') {  // a mouse report, or st's Ctrl+Del
      ++size_;
      keep(byte);
      state_ = State::kMouse;
      return Fed::kTaken;
    }
    const bool goes_on =
        is_parameter(byte) || (control && is_intermediate(byte) && byte != '$');
    if (!goes_on && !is_final(byte) && !(control && byte == '$')) return Fed::kRefused;
    ++size_;
    ++parameters_;
    keep(byte);
    // rxvt ends Shift with a key by "$".
    return goes_on ? Fed::kTaken : Fed::kWhole;
  }

  // After CSI "M": three values, each a byte of 0x20 or above, or in the UTF-8 form two
  // bytes for a value of 0x80 or above. `parameters_` counts the values begun.
  Fed mouse_byte(unsigned char byte) {
    if (continuations_ != 0) {  // the value before began with a UTF-8 lead byte
      continuations_ = 0;
      if (is_continuation(byte)) {
        ++size_;
        return parameters_ == kMouseValues ? Fed::kWhole : Fed::kTaken;
      }
    }
    if (parameters_ == kMouseValues || byte < 0x20) return Fed::kRefused;
    ++size_;
    ++parameters_;
    if (utf8_length(byte) == 2) {
      continuations_ = 1;
      return Fed::kTaken;
    }
    return parameters_ == kMouseValues ? Fed::kWhole : Fed::kTaken;
  }

  State state_ = State::kStart;
  std::size_t size_ = 0;           // bytes taken
  std::size_t continuations_ = 0;  // UTF-8 continuation bytes still to come
  std::size_t parameters_ = 0;     // bytes after the introducer; values of a mouse report
  unsigned char kept_[kKept] = {};
  std::size_t kept_size_ = 0;  // bytes kept, or that would have been
  bool eight_bit_ = false;     // begun by an 8-bit introducer
  bool terminated_ = false;    // a string report that came to its terminator
};

}  // namespace

Keystroke named_key_codes(NamedKey key, Modifiers modifiers, bool keypad) {
  const PcCodes &pc = kPcCodes[static_cast<int>(key)];
  const int code = modifiers.alt     ? pc.alt
                   : modifiers.ctrl  ? pc.ctrl
                   : modifiers.shift ? pc.shift
                                     : pc.plain;
  const bool grey = key >= NamedKey::kHome && !keypad;
  return two(grey ? 0xe0 : 0x00, code);
}

Keystroke alt_codes(int character) {
  if (character >= 'A' && character <= 'Z') character += 'a' - 'A';
  if (character >= 'a' && character <= 'z') return two(0x00, kLetterScanCodes[character - 'a']);
  if (character == '0') return two(0x00, 0x81);
  if (character >= '1' && character <= '9') return two(0x00, 0x78 + character - '1');
  return kNoPcCode;
}

int take_terminal_keys(std::size_t waiting, int first, const TerminalBytes &bytes, KeySink sink,
                       void *context) {
  TerminalKey key;
  if (first >= 0 && key.feed(static_cast<unsigned char>(first)) == TerminalKey::Fed::kWhole) {
    sink(key.codes(), key.size(), context);
    return -1;
  }
  for (;;) {
    if (waiting == 0) {
      // The bytes there end inside the key: the rest may be on its way.
      if (key.size() == 0) return -1;
      waiting = bytes.wait_for_more(kKeyPieceWaitMs, bytes.context);
      if (waiting == 0) break;
    }
    const int byte = bytes.take_byte(bytes.context);
    if (byte < 0) break;
    --waiting;
    TerminalKey::Fed fed = key.feed(static_cast<unsigned char>(byte));
    if (fed == TerminalKey::Fed::kRefused) {
      // The key ended before this byte, which begins the next one (after an ESC that the
      // key took for the start of its end, and that begins it instead).
      const bool escape_first = key.refused_after_escape();
      const bool room = sink(key.codes(), key.size() - (escape_first ? 1 : 0), context);
      key = TerminalKey();
      if (escape_first) key.feed(0x1b);
      if (!room && !escape_first) return byte;
      fed = key.feed(static_cast<unsigned char>(byte));
    }
    if (fed == TerminalKey::Fed::kWhole) {
      sink(key.codes(), key.size(), context);
      return -1;
    }
  }
  if (key.size() > 0) sink(key.codes(), key.size(), context);
  return -1;
}

Keystroke console_key_codes(const ConsoleKeyEvent &event) {
  // The console's virtual-key codes of the named keys, in NamedKey's order.
  static constexpr std::uint16_t kVirtualKeys[] = {
      0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x7b,  // F1-F12
      0x24, 0x26, 0x21, 0x25, 0x27, 0x23, 0x28, 0x22, 0x2d, 0x2e,              // Home ... Del
  };
  static_assert(sizeof kVirtualKeys / sizeof kVirtualKeys[0] ==
                sizeof kPcCodes / sizeof kPcCodes[0]);
  if (!event.down) return {};
  switch (event.virtual_key) {
    case 0x10:
    case 0x11:
    case 0x12:  // Shift, Ctrl, Alt
    case 0x14:
    case 0x90:
    case 0x91:  // Caps, Num and Scroll Lock
    case 0x5b:
    case 0x5c:  // the Windows keys
    case 0xa0:
    case 0xa1:
    case 0xa2:
    case 0xa3:
    case 0xa4:
    case 0xa5:  // left and right
      return {};
    default:
      break;
  }
  const bool ctrl = (event.control_keys & (console::kLeftCtrl | console::kRightCtrl)) != 0;
  const bool alt = (event.control_keys & (console::kLeftAlt | console::kRightAlt)) != 0;
  const std::uint16_t vk = event.virtual_key;
  const bool letter_or_digit = (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9');
  if (alt && !ctrl && letter_or_digit) return alt_codes(vk);
  const std::uint16_t unit = event.character;
  if (unit >= 0xdc00 && unit <= 0xdfff) return {};  // the second half of a character
  if (unit != 0) return unit <= 0xff ? one(unit) : kUnknownCharacter;
  if (vk == 0x1b) return one(kEscape);  // as wine's console gives it from a terminal

  for (int k = 0; k <= static_cast<int>(NamedKey::kDelete); ++k) {
    if (kVirtualKeys[k] != vk) continue;
    Modifiers modifiers;
    modifiers.shift = (event.control_keys & console::kShift) != 0;
    modifiers.ctrl = ctrl;
    modifiers.alt = alt;
    const bool keypad = (event.control_keys & console::kEnhancedKey) == 0;
    return named_key_codes(static_cast<NamedKey>(k), modifiers, keypad);
  }
  return {};  // no character and no PC code: dead keys, media keys, F13...
}

}  // namespace before
