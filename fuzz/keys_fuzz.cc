// Takes keys one after another from arbitrary bytes, as the terminal keyboard does, and
// checks what must hold for any bytes: every byte is taken exactly once, in order, by
// keys of at most the longest key's length; no key takes a byte that had not come; every
// key gives one or two codes of 0 to 255, two only after 0x00 or 0xE0; and a Q or q code
// comes first only from the Q or q byte alone. The first input byte says how many bytes
// have come at each take, so keys are also cut short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runtime/keys.h"

namespace {

struct Source {
  const std::uint8_t *data;
  std::size_t size;
  std::size_t taken = 0;
};

int take_byte(void *context) {
  auto *source = static_cast<Source *>(context);
  if (source->taken >= source->size) std::abort();  // a byte that had not come
  return source->data[source->taken++];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t arrival = data[0] % 8;  // 0: all at once; n: n bytes more at each take
  Source source{data + 1, size - 1};
  std::size_t delivered = arrival == 0 ? source.size : 0;
  while (source.taken < source.size) {
    if (arrival != 0)
      delivered = delivered + arrival < source.size ? delivered + arrival : source.size;
    const std::size_t before = source.taken;
    const runtime::Keystroke key =
        runtime::take_terminal_key(delivered - before, take_byte, &source);
    const std::size_t length = source.taken - before;
    if (length == 0 || length > runtime::kMaxKeyBytes || source.taken > delivered) std::abort();
    if (key.count < 1 || key.count > 2) std::abort();
    for (int i = 0; i < key.count; ++i) {
      if (key.codes[i] < 0 || key.codes[i] > 255) std::abort();
    }
    if (key.count == 2 && key.codes[0] != 0x00 && key.codes[0] != 0xe0) std::abort();
    const bool quits = key.codes[0] == 'Q' || key.codes[0] == 'q';
    if (quits && (length != 1 || source.data[before] != key.codes[0])) std::abort();
  }
  return 0;
}
