// Checks the decimal conversion against an independent model of its rules: the value
// accumulated in 64 bits and taken modulo 2^32 after every digit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/runtime.h"

namespace {

bool white(char c) {
  return std::string(" \t\n\v\f\r").find(c) != std::string::npos;
}
bool digit(char c) {
  return std::string("0123456789").find(c) != std::string::npos;
}

std::int32_t model(const std::string &text) {
  std::size_t at = 0;
  while (at < text.size() && white(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  constexpr std::uint64_t kModulus = std::uint64_t{1} << 32;
  std::uint64_t value = 0;
  for (; at < text.size() && digit(text[at]); ++at) {
    value = (value * 10 + static_cast<std::uint64_t>(text[at] - '0')) % kModulus;
  }
  if (negative) value = (kModulus - value) % kModulus;
  const std::int64_t wrapped = value >= kModulus / 2 ? static_cast<std::int64_t>(value) -
                                                           static_cast<std::int64_t>(kModulus)
                                                     : static_cast<std::int64_t>(value);
  return static_cast<std::int32_t>(wrapped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // An argument ends at its first NUL, as the system hands it over.
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::string argument = text.substr(0, text.find('\0'));
  if (runtime::to_int(argument.c_str()) != model(argument)) std::abort();
  return 0;
}
