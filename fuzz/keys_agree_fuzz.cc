// Holds the key decoder's one grammar against the decoder it replaced: for any bytes,
// arriving in any pieces, with any room for keys, both take the same keys of the same
// bytes and codes and leave the same byte to carry; for any console key record, both give
// the same codes. Kept only until the old decoder goes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/console-keys.h"
#include "runtime/keys.h"
#include "runtime/terminal-keys.h"

namespace before {
int take_terminal_keys(std::size_t waiting, int first, const runtime::TerminalBytes &bytes,
                       runtime::KeySink sink, void *context);
runtime::Keystroke console_key_codes(const runtime::ConsoleKeyEvent &event);
}  // namespace before

namespace {

struct Taken {
  runtime::Keystroke codes;
  std::size_t bytes;
  bool operator==(const Taken &other) const {
    return codes == other.codes && bytes == other.bytes;
  }
};

struct Source {
  const std::uint8_t *data;
  std::size_t size;
  std::size_t arrival;  // bytes that come at each wait; 0: none
  int room;             // keys the sink takes before it has no room; 0: no end
  std::size_t taken = 0;
  std::size_t delivered = 0;
  int waits = 0;
  std::vector<Taken> keys = {};
};

int take_byte(void *context) {
  auto *source = static_cast<Source *>(context);
  if (source->taken >= source->delivered) std::abort();
  return source->data[source->taken++];
}

std::size_t wait_for_more(int, void *context) {
  auto *source = static_cast<Source *>(context);
  ++source->waits;
  if (source->arrival == 0 || source->delivered == source->size) return 0;
  source->delivered = source->delivered + source->arrival < source->size
                          ? source->delivered + source->arrival
                          : source->size;
  return source->delivered - source->taken;
}

bool add(const runtime::Keystroke &codes, std::size_t bytes, void *context) {
  auto *source = static_cast<Source *>(context);
  source->keys.push_back({codes, bytes});
  return source->room == 0 || static_cast<int>(source->keys.size()) % source->room != 0;
}

using Take = int (*)(std::size_t, int, const runtime::TerminalBytes &, runtime::KeySink,
                     void *);

// Takes keys until every byte is taken, carrying a refused byte as the system files do.
void take_all(Take take, Source &source, std::size_t first_delivery) {
  source.delivered = first_delivery < source.size ? first_delivery : source.size;
  int carried = -1;
  int rounds = 0;
  while ((source.taken < source.size || carried >= 0) && ++rounds < 100000) {
    if (source.delivered == source.taken && carried < 0) {
      source.delivered = source.delivered + 1 + source.arrival < source.size
                             ? source.delivered + 1 + source.arrival
                             : source.size;
    }
    const runtime::TerminalBytes bytes = {take_byte, wait_for_more, &source};
    carried = take(source.delivered - source.taken, carried, bytes, add, &source);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 3) return 0;
  // A console record from the first bytes, as the console would report it.
  if (size >= 11) {
    runtime::ConsoleKeyEvent event;
    event.down = (data[0] & 1) != 0;
    std::memcpy(&event.virtual_key, data + 1, 2);
    std::memcpy(&event.scan_code, data + 3, 2);
    std::memcpy(&event.character, data + 5, 2);
    std::memcpy(&event.control_keys, data + 7, 4);
    if (!(runtime::console_key_codes(event) == before::console_key_codes(event))) std::abort();
  }
  const std::size_t arrival = data[0] % 8;
  const int room = data[1] % 5;
  const std::size_t first_delivery = data[2] == 0 ? size : data[2] % 16;
  Source now{data + 3, size - 3, arrival, room};
  Source then{data + 3, size - 3, arrival, room};
  take_all(runtime::take_terminal_keys, now, first_delivery);
  take_all(before::take_terminal_keys, then, first_delivery);
  if (now.taken != then.taken || now.waits != then.waits || !(now.keys == then.keys)) {
    std::abort();
  }
  return 0;
}
