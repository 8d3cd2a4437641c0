// The run-time's portable services (runtime.cc): the conversion of SECONDS, and what
// print() says of the stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "runtime/output.h"
#include "runtime/runtime.h"
#include "runtime/system.h"

namespace {

struct Case {
  const char *text;
  std::int32_t value;
};

// Shown by test names and failures as the text it converts, escapes and all.
void PrintTo(const Case &c, std::ostream *out) {
  *out << testing::PrintToString(c.text);
}

class RuntimeToInt : public testing::TestWithParam<Case> {};

TEST_P(RuntimeToInt, Converts) {
  EXPECT_EQ(runtime::to_int(GetParam().text), GetParam().value);
}

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Table, RuntimeToInt,
    testing::Values(
        Case{"0", 0}, Case{"3", 3}, Case{"007", 7}, Case{"-5", -5}, Case{"+7", 7}, Case{"", 0},
        Case{"abc", 0}, Case{"-", 0}, Case{"+", 0},
        // Leading white space is exactly tab, line feed, vertical tab, form feed, carriage
        // return and blank.
        Case{"  +7xyz", 7}, Case{"\t\n\v\f\r 12", 12},
        Case{"\x1c"
             "5",
             0},
        Case{"\xa0"
             "5",
             0},
        Case{"\x85"
             "5",
             0},
        // One sign only, right before the digits; the first non-digit ends the number.
        Case{"+-3", 0}, Case{"--3", 0}, Case{"- 3", 0}, Case{" -3 4", -3}, Case{"12.9", 12},
        Case{"1e3", 1}, Case{"0x10", 0}, Case{"\xd9\xa3", 0},
        // 32-bit two's-complement wrap-around, without any indication.
        Case{"2147483647", kMax}, Case{"2147483648", kMin}, Case{"-2147483648", kMin},
        Case{"-2147483649", kMax}, Case{"4294967295", -1}, Case{"4294967296", 0},
        Case{"4294967301", 5}, Case{"-4294967301", -5}, Case{"99999999999", 1215752191},
        Case{"99999999999999999999", static_cast<std::int32_t>(1661992959)}));

// print() says how many characters it formatted, or -1 once a write has failed, then and
// for every call after.
TEST(RuntimePrint, ReturnsMinusOneAfterAFailedWrite) {
  static int writes = 0;
  writes = 0;
  auto refuse = [](const char *, std::size_t) {
    ++writes;
    return -1;
  };
  auto is_device = [] { return true; };  // so that a line feed goes out at once
  runtime::standard_output() = runtime::OutputStream(refuse, is_device);
  EXPECT_EQ(runtime::print("%i", 42), 2);  // held: no line feed yet
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(runtime::print("\n"), -1);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(runtime::print("%s", std::string(300, 'x').c_str()), -1);
  EXPECT_EQ(runtime::flush_output(), -1);
  EXPECT_EQ(writes, 1) << "nothing is tried again";
  runtime::standard_output() =
      runtime::OutputStream(runtime::system::write_output, runtime::system::output_is_device);
}

}  // namespace
