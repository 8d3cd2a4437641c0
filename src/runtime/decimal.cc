// Decimal text to a signed 32-bit value. Portable.
#include <cstdint>

#include "runtime/runtime.h"

namespace runtime {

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

}  // namespace runtime
