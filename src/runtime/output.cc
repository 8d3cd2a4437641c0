// Standard output: text-mode translation, buffering and the sticky error state. Portable;
// the system is reached only through system.h.
#include "runtime/output.h"

#include <cstring>

#include "runtime/system.h"

namespace runtime {

// Sends the first `count` buffered bytes and keeps the rest. A failure drops the whole
// buffer and makes the stream refuse everything from then on: a stream that has lost
// bytes must not go on as if the later ones followed the earlier.
bool OutputStream::drain(std::size_t count) {
  if (write_all_(buffer_, count) != 0) {
    failed_ = true;
    used_ = 0;
    return false;
  }
  std::memmove(buffer_, buffer_ + count, used_ - count);
  used_ -= count;
  return true;
}

long OutputStream::write(const char *data, std::size_t size) {
  if (failed_) return -1;
  if (device_ == Device::kUnknown) device_ = is_device_() ? Device::kYes : Device::kNo;

  std::size_t through_line_feed = 0;  // buffered bytes up to the last line feed of this call
  for (std::size_t i = 0; i < size; ++i) {
    const bool line_feed = data[i] == '\n';
    for (int part = line_feed ? 0 : 1; part < 2; ++part) {
      if (used_ == kCapacity) {
        if (!drain(used_)) return -1;
        through_line_feed = 0;
      }
      buffer_[used_++] = part == 0 ? '\r' : data[i];
    }
    if (line_feed) through_line_feed = used_;
  }
  if (device_ == Device::kYes && through_line_feed > 0 && !drain(through_line_feed)) return -1;
  return static_cast<long>(size);
}

int OutputStream::flush() {
  if (failed_) return -1;
  if (used_ > 0 && !drain(used_)) return -1;
  return 0;
}

int write_all(const char *data, std::size_t size,
              long (*write_some)(const char *, std::size_t)) {
  while (size > 0) {
    const long written = write_some(data, size);
    if (written == 0) continue;
    if (written < 0) return -1;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

OutputStream &standard_output() {
  static constinit OutputStream stream(system::write_output, system::output_is_device);
  return stream;
}

}  // namespace runtime
