// Standard output: text-mode translation, buffering and the sticky error state. Portable;
// the system is reached only through system.h.
#include "runtime/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/runtime.h"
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

OutputStream &standard_output() {
  static constinit OutputStream stream(system::write_output, system::output_is_device);
  return stream;
}

int print(const char *format, ...) {
  // Everything this program prints fits the local buffer; longer text is formatted again
  // into memory of its own size.
  char local[256];
  va_list values;
  va_start(values, format);
  const int length = std::vsnprintf(local, sizeof local, format, values);
  va_end(values);
  if (length < 0) return -1;

  char *text = local;
  if (static_cast<std::size_t>(length) >= sizeof local) {
    text = static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (text == nullptr) return -1;
    va_start(values, format);
    // The same text as before, whole this time.
    (void)std::vsnprintf(text, static_cast<std::size_t>(length) + 1, format, values);
    va_end(values);
  }
  const long written = standard_output().write(text, static_cast<std::size_t>(length));
  if (text != local) std::free(text);
  return written < 0 ? -1 : length;
}

int flush_output() {
  return standard_output().flush();
}

void end_process(int status) {
  // A normal end writes out what is still buffered, such as a last line with no line feed.
  // Its failure cannot change the status: there is nowhere left to report it.
  flush_output();
  system::exit_process(status);
}

}  // namespace runtime
