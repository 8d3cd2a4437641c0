// Takes keys one after another from arbitrary bytes, as the terminal keyboard does, and
// checks what must hold for any bytes:
// - every byte is taken exactly once, in order, by exactly one key, and no byte is taken
//   that had not come;
// - every key gives one or two codes of 0 to 255, two only after 0x00 or 0xE0;
// - a first code of Q or q comes only from the Q or q byte alone, never from part of a
//   sequence, a mouse or string report, or a character's conversion;
// - what is left after each take is at a key's boundary: each key, taken again from its
//   own bytes alone, is one whole key with the same codes, so the key after it never
//   depended on the bytes before it.
// The first input byte says how many bytes have come at each take, and come at each wait
// for the rest of a key, so keys are also cut short and come in pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/terminal-keys.h"

namespace {

struct Key {
  runtime::Keystroke codes;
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
  std::vector<Key> keys = {};
};

int take_byte(void *context) {
  auto *source = static_cast<Source *>(context);
  if (source->taken >= source->delivered) std::abort();  // a byte that had not come
  return source->data[source->taken++];
}

// More bytes come while a key waits for its rest: `arrival` of them, none when all came
// at once.
std::size_t wait_for_more(int, void *context) {
  auto *source = static_cast<Source *>(context);
  if (source->arrival == 0 || source->delivered == source->size) return 0;
  source->delivered = std::min(source->delivered + source->arrival, source->size);
  return source->delivered - source->taken;
}

bool add(const runtime::Keystroke &codes, std::size_t size, void *context) {
  auto *source = static_cast<Source *>(context);
  if (size == 0) std::abort();
  source->keys.push_back({codes, source->accounted, size});
  source->accounted += size;
  return true;
}

int take(std::size_t waiting, Source &source) {
  const runtime::TerminalBytes bytes = {take_byte, wait_for_more, &source};
  return runtime::take_terminal_keys(waiting, -1, bytes, add, &source);
}

void check_codes(const runtime::Keystroke &key, const std::uint8_t *bytes, std::size_t size) {
  if (key.count < 1 || key.count > 2) std::abort();
  for (int i = 0; i < key.count; ++i) {
    if (key.codes[i] < 0 || key.codes[i] > 255) std::abort();
  }
  if (key.count == 2 && key.codes[0] != 0x00 && key.codes[0] != 0xe0) std::abort();
  const bool quits = key.codes[0] == 'Q' || key.codes[0] == 'q';
  if (quits && (size != 1 || bytes[0] != key.codes[0])) std::abort();
}

// The key's own bytes, taken alone, are one whole key with the same codes.
void check_whole(const std::uint8_t *bytes, const Key &key) {
  Source alone{bytes + key.first, key.size};
  alone.delivered = key.size;
  take(key.size, alone);
  if (alone.keys.size() != 1 || alone.taken != key.size) std::abort();
  if (!(alone.keys[0].codes == key.codes)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t arrival = data[0] % 8;  // 0: all at once; n: n bytes more at each take
  Source source{data + 1, size - 1};
  source.arrival = arrival;
  source.delivered = arrival == 0 ? source.size : 0;
  while (source.taken < source.size) {
    if (arrival != 0) {
      source.delivered =
          source.delivered + arrival < source.size ? source.delivered + arrival : source.size;
    }
    const std::size_t before = source.taken;
    const std::size_t keys_before = source.keys.size();
    if (take(source.delivered - before, source) != -1) std::abort();  // it always had room
    if (source.taken == before || source.keys.size() == keys_before) std::abort();
    if (source.accounted != source.taken) std::abort();  // each byte in exactly one key
  }
  for (const Key &key : source.keys) {
    check_codes(key.codes, source.data + key.first, key.size);
    check_whole(source.data, key);
  }
  return 0;
}
