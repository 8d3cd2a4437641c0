// The usage text, byte for byte, as every test of it expects it: the unit tests, the
// terminal suite and the Windows build's tests.
#pragma once

#include <string>

inline const std::string kUsage =
    "Tarrowen 0.2\r\nUsage:Tarrowen NumSecods \r\n(press Q to exit)";
