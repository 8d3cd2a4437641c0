// A terminal's bytes to key codes. Portable: see terminal-keys.h.
#include "runtime/terminal-keys.h"

#include <cstdint>

namespace runtime {
namespace {

constexpr unsigned char kEscape = 0x1b;
constexpr unsigned char kBell = 0x07;
constexpr unsigned char kCsi8 = 0x9b;   // ESC "[" in one byte
constexpr unsigned char kSs3_8 = 0x8f;  // ESC "O" in one byte
constexpr unsigned char kSt8 = 0x9c;    // ESC "\" in one byte

// The key that the final letter of "ESC [ letter" or "ESC O letter" names.
struct FinalLetter {
  unsigned char letter;
  NamedKey key;
};
constexpr FinalLetter kFinalLetters[] = {
    {'A', NamedKey::kUp},   {'B', NamedKey::kDown}, {'C', NamedKey::kRight},
    {'D', NamedKey::kLeft}, {'H', NamedKey::kHome}, {'F', NamedKey::kEnd},
    {'P', NamedKey::kF1},   {'Q', NamedKey::kF2},   {'R', NamedKey::kF3},
    {'S', NamedKey::kF4},
};

// The key that the number of "ESC [ number ~" names (VT220, xterm, and rxvt's 7 and 8),
// and whether the number itself says Shift: rxvt sends Shift+F3 to Shift+F10 as 25 to 34,
// which are F13 to F20 elsewhere and have no PC code there.
struct FinalNumber {
  int number;
  NamedKey key;
  bool shift = false;
};
constexpr FinalNumber kFinalNumbers[] = {
    {1, NamedKey::kHome},       {7, NamedKey::kHome},      {4, NamedKey::kEnd},
    {8, NamedKey::kEnd},        {2, NamedKey::kInsert},    {3, NamedKey::kDelete},
    {5, NamedKey::kPageUp},     {6, NamedKey::kPageDown},  {11, NamedKey::kF1},
    {12, NamedKey::kF2},        {13, NamedKey::kF3},       {14, NamedKey::kF4},
    {15, NamedKey::kF5},        {17, NamedKey::kF6},       {18, NamedKey::kF7},
    {19, NamedKey::kF8},        {20, NamedKey::kF9},       {21, NamedKey::kF10},
    {23, NamedKey::kF11},       {24, NamedKey::kF12},      {25, NamedKey::kF3, true},
    {26, NamedKey::kF4, true},  {28, NamedKey::kF5, true}, {29, NamedKey::kF6, true},
    {31, NamedKey::kF7, true},  {32, NamedKey::kF8, true}, {33, NamedKey::kF9, true},
    {34, NamedKey::kF10, true},
};

const FinalLetter *find_letter(unsigned char letter) {
  for (const FinalLetter &entry : kFinalLetters) {
    if (entry.letter == letter) return &entry;
  }
  return nullptr;
}

const FinalNumber *find_number(int number) {
  for (const FinalNumber &entry : kFinalNumbers) {
    if (entry.number == number) return &entry;
  }
  return nullptr;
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

bool is_parameter(unsigned char byte) {  // of a control sequence: digits, ";" and the like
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
  return byte == kCsi8 || byte == kSs3_8 || byte == 0x9d || byte == 0x90 || byte == 0x9f ||
         byte == 0x9e || byte == 0x98;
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

// A sequence's parameter bytes as read so far: up to two numbers separated by ";" (an
// absent one is 0). Any other shape (private markers, kitty's ":", a third number,
// intermediate bytes) is malformed, and names no key.
struct Parameters {
  int numbers[2] = {0, 0};
  int count = 0;  // 0 with no parameter bytes, 1, or 2 once a ";" came
  bool malformed = false;

  void add(unsigned char byte) {
    if (count == 0) count = 1;
    if (byte == ';') {
      if (count == 2) malformed = true;
      count = 2;
    } else if (byte >= '0' && byte <= '9') {
      int &number = numbers[count - 1];
      if (number < 1000) number = number * 10 + (byte - '0');
    } else {
      malformed = true;
    }
  }
};

// "ESC [ parameters final": the cursor and function keys of VT220, xterm, rxvt, st.
Key control_sequence_key(const Parameters &p, unsigned char final_byte) {
  if (p.malformed) return Key::no_pc_code();
  if (final_byte == '~' || final_byte == '^' || final_byte == '$' || final_byte == '@') {
    const FinalNumber *number = find_number(p.numbers[0]);
    if (number == nullptr) return Key::no_pc_code();
    Modifiers modifiers = modifiers_from(p.numbers[1]);
    modifiers.shift = modifiers.shift || number->shift;
    // rxvt marks Ctrl and Shift in the final byte instead.
    if (final_byte == '^' || final_byte == '@') modifiers.ctrl = true;
    if (final_byte == '$' || final_byte == '@') modifiers.shift = true;
    return Key::of_named(number->key, modifiers);
  }
  // st's Delete and Insert outside keypad mode, which is how most terminals that send
  // "ESC [ P" mean it; with parameters it is xterm's modified F1.
  if (p.count == 0 && final_byte == 'P') return Key::of_named(NamedKey::kDelete, {});
  if (final_byte == 'h') {
    if (p.count != 1 || p.numbers[0] != 4) return Key::no_pc_code();
    return Key::of_named(NamedKey::kInsert, {});
  }
  // rxvt's Shift with the arrows.
  if (final_byte >= 'a' && final_byte <= 'd') {
    Modifiers modifiers = modifiers_from(p.numbers[1]);
    modifiers.shift = true;
    return Key::of_named(find_letter(final_byte - 'a' + 'A')->key, modifiers);
  }
  // F2 to F4 only with parameters, as xterm sends them modified: alone, terminals mean
  // other keys by them (F5, F6, the keypad), and none clearly.
  if (p.count == 0 && final_byte >= 'Q' && final_byte <= 'S') return Key::no_pc_code();
  const FinalLetter *letter = find_letter(final_byte);
  if (letter == nullptr) return Key::no_pc_code();
  // Before the arrows, older terminals send the modifier alone: "ESC [ 5 D" is Ctrl+Left.
  const bool arrow = final_byte >= 'A' && final_byte <= 'D';
  return Key::of_named(letter->key,
                       modifiers_from(arrow && p.count == 1 ? p.numbers[0] : p.numbers[1]));
}

// "ESC O final", with parameters before the final byte as some terminals send them: a
// modifier alone ("ESC O 5 A"), or after a 1 as xterm sends it after "[" ("ESC O 1 ; 5 Q"
// is Ctrl+F2 in GNOME's and Xfce's entries). rxvt's "ESC O a" to "ESC O d" are Ctrl with
// the arrows.
Key single_shift_key(const Parameters &p, unsigned char final_byte) {
  if (p.malformed) return Key::no_pc_code();
  Modifiers modifiers = modifiers_from(p.count == 2 ? p.numbers[1] : p.numbers[0]);
  if (final_byte >= 'a' && final_byte <= 'd') {
    modifiers.ctrl = true;
    return Key::of_named(find_letter(final_byte - 'a' + 'A')->key, modifiers);
  }
  const FinalLetter *letter = find_letter(final_byte);
  if (letter == nullptr) return Key::no_pc_code();
  return Key::of_named(letter->key, modifiers);
}

// One key of a terminal's, fed a byte at a time: it says where the key ends, and what
// the key is, from the same bytes read once.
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
        ++bytes_taken_;
        if (byte == kEscape) return go(State::kEscape);
        if (is_eight_bit_introducer(byte)) return start_eight_bit(byte);
        return start_character(byte);
      case State::kEscape:
        ++bytes_taken_;
        if (byte == '[') return go(State::kControlSequence);
        if (byte == 'O') return go(State::kSingleShift);
        if (is_string_introducer(byte)) {
          introducer_ = byte;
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
      case State::kSingleShift:
        return sequence_byte(byte);
      case State::kLinuxConsole:
        if (byte < 'A' || byte > 'E') return Fed::kRefused;
        ++bytes_taken_;
        final_ = byte;
        return whole();
      case State::kMouse:
        return mouse_byte(byte);
      case State::kString:
        ++bytes_taken_;
        if (byte == kBell || (eight_bit_ && byte == kSt8)) return whole();
        if (byte == kEscape) return go(State::kStringEscape);
        ++string_bytes_;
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

  std::size_t bytes_taken() const { return bytes_taken_; }

  // Whether a byte refused was the first of ESC and another byte that the key took as the
  // start of its terminator: the ESC then begins the next key.
  bool refused_after_escape() const { return state_ == State::kStringEscape; }

  // What the bytes taken are, whole or cut short.
  Key key() const {
    Key key = key_after_escapes();
    if (!alt_) return key;
    // ESC and a key: that key with Alt, as terminals send Alt by default.
    if (key.kind == Key::Kind::kNoPcCode || key.modifiers.alt) return Key::no_pc_code();
    key.modifiers.alt = true;
    return key;
  }

 private:
  // A sequence longer than this in its 7-bit form names no key: every key's is shorter.
  static constexpr int kLongestKey = 32;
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

  Fed go(State state) {
    state_ = state;
    return Fed::kTaken;
  }

  Fed whole() {
    whole_ = true;
    return Fed::kWhole;
  }

  Fed start_eight_bit(unsigned char byte) {
    eight_bit_ = true;
    if (byte == kCsi8) return go(State::kControlSequence);
    if (byte == kSs3_8) return go(State::kSingleShift);
    return go(State::kString);
  }

  Fed start_character(unsigned char byte) {
    state_ = State::kCharacter;
    lead_ = byte;
    character_bytes_ = 1;
    const int length = utf8_length(byte);
    point_ = byte & (0x7f >> length);
    continuations_due_ = length - 1;
    return continuations_due_ == 0 ? whole() : Fed::kTaken;
  }

  Fed character_byte(unsigned char byte) {
    if (!is_continuation(byte)) return Fed::kRefused;
    ++bytes_taken_;
    // 0x9B and 0x8F in UTF-8, as a terminal that sends 8-bit controls on a UTF-8 line.
    if (!alt_ && character_bytes_ == 1 && lead_ == 0xc2 && (byte == kCsi8 || byte == kSs3_8)) {
      return start_eight_bit(byte);
    }
    ++character_bytes_;
    point_ = point_ << 6 | (byte & 0x3f);
    return --continuations_due_ == 0 ? whole() : Fed::kTaken;
  }

  // After ESC "[" or ESC "O": parameter bytes, then the final byte. ESC, a control byte, or
  // a byte of 0x80 or above is no part of a sequence.
  Fed sequence_byte(unsigned char byte) {
    const bool control = state_ == State::kControlSequence;
    if (control && sequence_bytes_ == 0 && byte == '[') {  // the Linux console's F1 to F5
      ++bytes_taken_;
      return go(State::kLinuxConsole);
    }
    if (control && sequence_bytes_ == 0 && byte == 'M') {  // a mouse report, or st's Ctrl+Del
      ++bytes_taken_;
      return go(State::kMouse);
    }
    const bool goes_on =
        is_parameter(byte) || (control && is_intermediate(byte) && byte != '$');
    // rxvt ends Shift with a key by "$".
    const bool ends = is_final(byte) || (control && byte == '$');
    if (!goes_on && !ends) return Fed::kRefused;
    ++bytes_taken_;
    ++sequence_bytes_;
    if (goes_on) {
      parameters_.add(byte);
      return Fed::kTaken;
    }
    final_ = byte;
    return whole();
  }

  // After CSI "M": three values, each a byte of 0x20 or above, or in the UTF-8 form two
  // bytes for a value of 0x80 or above.
  Fed mouse_byte(unsigned char byte) {
    if (continuations_due_ != 0) {  // the value before began with a UTF-8 lead byte
      continuations_due_ = 0;
      if (is_continuation(byte)) {
        ++bytes_taken_;
        return mouse_values_ == kMouseValues ? whole() : Fed::kTaken;
      }
    }
    if (mouse_values_ == kMouseValues || byte < 0x20) return Fed::kRefused;
    ++bytes_taken_;
    ++mouse_values_;
    if (utf8_length(byte) == 2) {
      continuations_due_ = 1;
      return Fed::kTaken;
    }
    return mouse_values_ == kMouseValues ? whole() : Fed::kTaken;
  }

  // The key that follows any ESC that gives it Alt.
  Key key_after_escapes() const {
    switch (state_) {
      case State::kStart:
      case State::kEscape:
      case State::kEscapeEscape:
        return Key::of_character(kEscape);
      case State::kControlSequence:
      case State::kSingleShift: {
        const bool control = state_ == State::kControlSequence;
        if (sequence_bytes_ == 0) {
          // A lone 8-bit introducer is a sequence cut short; ESC "[" or ESC "O" alone is
          // ESC with a key.
          if (eight_bit_) return Key::no_pc_code();
          return Key::of_character(control ? '[' : 'O', true);
        }
        if (!whole_ || (alt_ ? 1 : 0) + 2 + sequence_bytes_ > kLongestKey) {
          return Key::no_pc_code();
        }
        return control ? control_sequence_key(parameters_, final_)
                       : single_shift_key(parameters_, final_);
      }
      case State::kLinuxConsole:
        if (!whole_) return Key::no_pc_code();
        return Key::of_named(static_cast<NamedKey>(final_ - 'A'), {});
      case State::kMouse:
        return Key::no_pc_code();
      case State::kString:
      case State::kStringEscape:
        // An introducer alone, cut short, is Alt with its character (Alt+P is ESC "P").
        if (!eight_bit_ && string_bytes_ == 0 && !whole_) {
          return Key::of_character(introducer_, true);
        }
        return Key::no_pc_code();
      case State::kCharacter:
        return character_key();
    }
    return Key::no_pc_code();
  }

  // A byte alone (ASCII, or a byte of some other encoding) is itself; a UTF-8 character its
  // code point when that is 255 or below; anything else "?".
  Key character_key() const {
    if (character_bytes_ == 1) return Key::of_character(lead_);
    if (continuations_due_ != 0) return Key::of_character('?');
    // Overlong forms (a Q in three bytes, say) and surrogates are not characters.
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool character = point_ >= kLeast[character_bytes_] &&
                           !(point_ >= 0xd800 && point_ <= 0xdfff) && point_ <= 0x10ffff;
    return Key::of_character(character && point_ <= 0xff ? static_cast<int>(point_) : '?');
  }

  State state_ = State::kStart;
  std::size_t bytes_taken_ = 0;
  bool alt_ = false;        // an ESC before the key gives it Alt
  bool eight_bit_ = false;  // begun by an 8-bit introducer
  bool whole_ = false;      // the key came to its end, rather than being cut short
  // A character.
  unsigned char lead_ = 0;
  int character_bytes_ = 0;
  int continuations_due_ = 0;  // UTF-8 continuation bytes still to come
  std::uint32_t point_ = 0;
  // A control sequence or single shift: its bytes after the introducer, the final among
  // them, and what the parameter bytes before it say.
  int sequence_bytes_ = 0;
  unsigned char final_ = 0;
  Parameters parameters_;
  // A mouse report: its values begun.
  int mouse_values_ = 0;
  // A string report: its introducer and the bytes after it, the terminator left out.
  unsigned char introducer_ = 0;
  std::size_t string_bytes_ = 0;
};

}  // namespace

int take_terminal_keys(std::size_t waiting, int first, const TerminalBytes &bytes, KeySink sink,
                       void *context) {
  TerminalKey key;
  if (first >= 0 && key.feed(static_cast<unsigned char>(first)) == TerminalKey::Fed::kWhole) {
    sink(codes_of(key.key()), key.bytes_taken(), context);
    return -1;
  }
  for (;;) {
    if (waiting == 0) {
      // The bytes there end inside the key: the rest may be on its way.
      if (key.bytes_taken() == 0) return -1;
      waiting = bytes.wait_for_more(kKeyPieceWaitMs, bytes.context);
      if (waiting == 0) break;
    }
    const int byte = bytes.take_byte(bytes.context);
    if (byte < 0) break;
    --waiting;
    TerminalKey::Fed fed = key.feed(static_cast<unsigned char>(byte));
    if (fed == TerminalKey::Fed::kRefused) {
      // The key ended before this byte, which begins a follow-on key (after an ESC that the
      // key took for the start of its end, and that begins it instead).
      const bool escape_first = key.refused_after_escape();
      const bool room =
          sink(codes_of(key.key()), key.bytes_taken() - (escape_first ? 1 : 0), context);
      key = TerminalKey();
      if (escape_first) key.feed(kEscape);
      if (!room && !escape_first) return byte;
      fed = key.feed(static_cast<unsigned char>(byte));
    }
    if (fed == TerminalKey::Fed::kWhole) {
      sink(codes_of(key.key()), key.bytes_taken(), context);
      return -1;
    }
  }
  if (key.bytes_taken() > 0) sink(codes_of(key.key()), key.bytes_taken(), context);
  return -1;
}

bool take_terminal_keystrokes(std::size_t waiting, const TerminalBytes &bytes, int &carried,
                              KeyCodes &codes) {
  auto add = [](const Keystroke &keystroke, std::size_t, void *into) {
    auto &queue = *static_cast<KeyCodes *>(into);
    queue.add(keystroke);
    return queue.room_for_a_key();
  };
  const int first = carried;
  carried = take_terminal_keys(waiting, first, bytes, add, &codes);
  return !codes.empty();
}

}  // namespace runtime
