// What the key tests share: codes written as the PC gives them, bytes shown in hex, and a
// keystroke printed as its codes when a case fails.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>

#include "runtime/keys.h"

namespace runtime {
inline void PrintTo(const PcCodes &k, std::ostream *out) {
  *out << "{";
  for (int i = 0; i < k.count; ++i)
    *out << (i > 0 ? ", " : "") << std::hex << "0x" << k.codes[i];
  *out << "}";
}
}  // namespace runtime

namespace keystrokes {

using runtime::PcCodes;

constexpr PcCodes kNone{};
constexpr PcCodes one(int code) {
  return {1, {code, 0}};
}
constexpr PcCodes two(int first, int second) {
  return {2, {first, second}};
}

inline std::string hex(const std::string &bytes) {
  std::string shown;
  for (const char byte : bytes) {
    char part[8];
    (void)std::snprintf(part, sizeof part, "%s%02x", shown.empty() ? "" : " ",
                        static_cast<unsigned char>(byte));
    shown += part;
  }
  return shown;
}

}  // namespace keystrokes
