// Takes keys one after another from arbitrary bytes, as the terminal keyboard does, and
// checks what must hold for any bytes:
// - every byte is taken exactly once, in order, by exactly one key (or a key's late rest),
//   and no byte is taken that had not come;
// - every key gives one or two codes of 0 to 255, two only after 0x00 or 0xE0, or none
//   (a key going up, a modifier key alone, a character's late rest);
// - a first code of Q or q comes only from the Q or q byte alone, or from a key of the
//   kitty protocol or of modifyOtherKeys that names Q or q, never from part of a sequence,
//   a mouse or string report, or a character's conversion; and a Q or q alone right after
//   an 8-bit CSI or SS3 (0x9B, 0x8F) only where that byte ended a well-formed character
//   (U+040F is 0xD0 0x8F), never where invalid UTF-8 before it swallowed it;
// - what is left after each take is at a key's boundary: each key, taken again from its
//   own bytes alone, is one whole key with the same codes, so the key after it never
//   depended on the bytes before it.
// The first input byte says how many bytes have come at each take, and come at each wait
// for the rest of a key, so keys are also cut short and come in pieces; the second how
// many keys the codes have room for at each take, so that they also run out of room.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/terminal-keys.h"

namespace {

struct Key {
  runtime::PcCodes codes;
  std::size_t first;  // where its bytes start in the input
  std::size_t size;
};

struct Source {
  const std::uint8_t *data;
  std::size_t size;
  std::size_t taken = 0;
  std::size_t delivered = 0;
  std::size_t accounted = 0;  // bytes of the keys reported so far
  std::size_t arrival = 0;    // bytes that come at each take and each wait; 0: all at once
  std::size_t room = 0;       // keys the codes have room for at each take; 0: no end
  std::size_t given = 0;      // keys given at this take
  std::vector<Key> keys = {};
};

int next_byte(void *context) {
  auto *source = static_cast<Source *>(context);
  if (source->taken >= source->delivered) std::abort();  // a byte that had not come
  return source->data[source->taken++];
}

// More bytes come while a key waits for its rest: `arrival` of them, none when all came
// at once.
std::size_t deliver_more(int milliseconds, int *waited_ms, void *context) {
  auto *source = static_cast<Source *>(context);
  *waited_ms = milliseconds / 4;  // so that a take's waits run out too
  if (source->arrival == 0 || source->delivered == source->size) return 0;
  source->delivered = std::min(source->delivered + source->arrival, source->size);
  return source->delivered - source->taken;
}

bool add(const runtime::PcCodes &codes, std::size_t size, void *context) {
  auto *source = static_cast<Source *>(context);
  if (size == 0) std::abort();
  source->keys.push_back({codes, source->accounted, size});
  source->accounted += size;
  ++source->given;
  return source->room == 0 || source->given < source->room;
}

void take_some(std::size_t waiting, Source &source, runtime::TerminalReader &reader) {
  const runtime::TerminalBytes bytes = {next_byte, deliver_more, &source};
  source.given = 0;
  reader.take(waiting, bytes, add, &source);
}

// Whether the bytes are a key of the kitty protocol ("CSI code [: shifted ...] [; ...] u")
// or of modifyOtherKeys ("CSI 27 ; m ; code ~") whose code, or shifted code, is Q or q.
bool names_q(const std::uint8_t *bytes, std::size_t size) {
  // CSI as ESC "[", as 0x9B, or as 0x9B in UTF-8.
  const bool two_bytes = size >= 2 && ((bytes[0] == 0x1b && bytes[1] == '[') ||
                                       (bytes[0] == 0xc2 && bytes[1] == 0x9b));
  const bool one_byte = size >= 1 && bytes[0] == 0x9b;
  if (!two_bytes && !one_byte) return false;
  std::size_t at = two_bytes ? 2 : 1;
  std::vector<long> numbers;  // every number, in order, whatever separates them
  long number = -1;
  for (; at + 1 < size; ++at) {
    const std::uint8_t byte = bytes[at];
    if (byte >= '0' && byte <= '9') {
      number = (number < 0 ? 0 : number * 10) + (byte - '0');
      if (number > 100000000) return false;
    } else if (byte == ';' || byte == ':') {
      numbers.push_back(number);
      number = -1;
    } else {
      return false;
    }
  }
  numbers.push_back(number);
  const auto q = [](long n) { return n == 'Q' || n == 'q'; };
  const std::uint8_t final_byte = bytes[size - 1];
  if (final_byte == 'u') return q(numbers[0]) || (numbers.size() > 1 && q(numbers[1]));
  return final_byte == '~' && numbers.size() == 3 && numbers[0] == 27 && q(numbers[2]);
}

void check_codes(const runtime::PcCodes &key, const std::uint8_t *bytes, std::size_t size) {
  if (key.count < 0 || key.count > 2) std::abort();
  for (int i = 0; i < key.count; ++i) {
    if (key.codes[i] < 0 || key.codes[i] > 255) std::abort();
  }
  if (key.count == 2 && key.codes[0] != 0x00 && key.codes[0] != 0xe0) std::abort();
  const bool quits = key.codes[0] == 'Q' || key.codes[0] == 'q';
  if (quits && !(size == 1 && bytes[0] == key.codes[0]) && !names_q(bytes, size)) std::abort();
}

// Whether the bytes are one well-formed UTF-8 character of two bytes or more, after an ESC
// that gives it Alt.
bool one_character(const std::uint8_t *bytes, std::size_t size) {
  if (size > 0 && bytes[0] == 0x1b) ++bytes, --size;
  if (size < 2 || size > 4) return false;
  const std::uint8_t lead = bytes[0];
  const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                             : lead >= 0xe0 && lead <= 0xef ? 3
                             : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                            : 0;
  if (length != size) return false;
  const std::uint8_t low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
  const std::uint8_t high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
  if (bytes[1] < low || bytes[1] > high) return false;
  for (std::size_t i = 2; i < size; ++i) {
    if ((bytes[i] & 0xc0) != 0x80) return false;
  }
  return true;
}

// A Q or q alone right after 0x9B or 0x8F.
void check_after_an_introducer(const Source &source, std::size_t k) {
  const Key &key = source.keys[k];
  const bool quits =
      key.codes.count == 1 && (key.codes.codes[0] == 'Q' || key.codes.codes[0] == 'q');
  if (!quits || key.first == 0) return;
  const std::uint8_t before = source.data[key.first - 1];
  if (before != 0x9b && before != 0x8f) return;
  if (k == 0) std::abort();
  // Where the key before began as a character (a UTF-8 lead, with an ESC before it or not),
  // the introducer must have ended it as a well-formed one; in a mouse report or a string
  // it is a byte like another.
  const Key &before_key = source.keys[k - 1];
  if (before_key.first + before_key.size != key.first) std::abort();
  const std::uint8_t *first = source.data + before_key.first;
  const std::size_t alt = before_key.size > 1 && first[0] == 0x1b ? 1 : 0;
  const std::uint8_t lead = first[alt];
  // 0xC2 0x9B and 0xC2 0x8F are CSI and SS3 in UTF-8.
  const bool introducer_in_utf8 = lead == 0xc2 && before_key.size > alt + 1 &&
                                  (first[alt + 1] == 0x9b || first[alt + 1] == 0x8f);
  const bool as_a_character = lead >= 0xc2 && lead <= 0xf4 && !introducer_in_utf8;
  if (as_a_character && !one_character(first, before_key.size)) std::abort();
}

// The key's own bytes, taken alone, are one whole key with the same codes; a character's
// late rest, which has no key of its own, is left out.
void check_whole(const std::uint8_t *bytes, const Key &key) {
  if (key.codes.count == 0 && key.size == 1 && (bytes[key.first] & 0xc0) == 0x80) return;
  // A sequence that a byte ended is still begun alone: a byte that begins no sequence (NUL)
  // ends it the same way.
  std::vector<std::uint8_t> own(bytes + key.first, bytes + key.first + key.size);
  own.push_back(0x00);
  Source alone{own.data(), own.size()};
  alone.delivered = key.size;
  runtime::TerminalReader reader;
  take_some(key.size, alone, reader);
  if (alone.keys.empty() && reader.bytes_held() == key.size) {
    alone.delivered = own.size();
    take_some(1, alone, reader);
  }
  if (alone.keys.empty() || alone.keys[0].size != key.size) std::abort();
  if (!(alone.keys[0].codes == key.codes)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t arrival = data[0] % 8;  // 0: all at once; n: n bytes more at each take
  Source source{data + 2, size - 2};
  source.arrival = arrival;
  source.room = data[1] % 4;  // 0: no end; n: n keys a take
  source.delivered = arrival == 0 ? source.size : 0;
  runtime::TerminalReader reader;
  for (int idle = 0; idle < 3;) {
    if (arrival != 0) {
      source.delivered =
          source.delivered + arrival < source.size ? source.delivered + arrival : source.size;
    }
    const std::size_t before = source.taken;
    const std::size_t keys_before = source.keys.size();
    take_some(source.delivered - before, source, reader);
    // Each byte is in exactly one key given, or in the key in hand, or put back.
    if (source.accounted + reader.bytes_held() + reader.bytes_put_back() != source.taken) {
      std::abort();
    }
    const bool moved = source.taken != before || source.keys.size() != keys_before;
    idle = moved || source.delivered < source.size ? 0 : idle + 1;
  }
  // What is still in hand is a sequence begun, kept for bytes that never come.
  for (std::size_t k = 0; k < source.keys.size(); ++k) {
    const Key &key = source.keys[k];
    check_codes(key.codes, source.data + key.first, key.size);
    check_whole(source.data, key);
    check_after_an_introducer(source, k);
  }
  return 0;
}
