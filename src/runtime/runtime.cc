// The run-time services of runtime.h, the same on every system: each is portable itself,
// or hands the work to the system's file through system.h.
#include "runtime/runtime.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/keyboard.h"
#include "runtime/output.h"
#include "runtime/system.h"

namespace runtime {

void start_process() {
  system::start_process();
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

std::int32_t to_int(const char *text) {
  const auto *at = reinterpret_cast<const unsigned char *>(text);
  while (*at == ' ' || (*at >= '\t' && *at <= '\r')) ++at;

  const bool negative = *at == '-';
  if (negative || *at == '+') ++at;

  // Unsigned arithmetic wraps modulo 2^32 where signed arithmetic would be undefined.
  std::uint32_t value = 0;
  for (; *at >= '0' && *at <= '9'; ++at) value = value * 10u + (*at - '0');
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);  // modulo 2^32 since C++20
}

void sleep_ms(int milliseconds) {
  system::sleep_ms(milliseconds);
}

void take_keyboard() {
  system::take_keyboard();
}

int key_waiting() {
  return keyboard().waiting();
}

int read_key() {
  return keyboard().read();
}

}  // namespace runtime
