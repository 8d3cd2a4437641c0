// The output stream byte for byte: line-end translation, when bytes go out on a device and
// on a file or pipe, the 4096-byte buffer, and the error state.
#include "runtime/output.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using runtime::OutputStream;

// What reached the system, one entry a write, and how the next write should fare.
std::vector<std::string> written;
int attempts;
int fail_from;  // the 0-based attempt from which writes fail; -1 never
int device_asked;

// Each call counts once in attempts: in the condition when fail_from is set, on the next line when
// it is -1. With fail_from 1, the first call compares 0 and is recorded, the second compares 1 and
// is refused, leaving no entry in written.
int record(const char *data, std::size_t size) {
  if (fail_from >= 0 && attempts++ >= fail_from) return -1;
  if (fail_from < 0) ++attempts;
  written.emplace_back(data, size);
  return 0;
}
bool yes() {
  return ++device_asked, true;
}
bool no() {
  return ++device_asked, false;
}

// The callbacks keep their state in globals that outlive a test, so SetUp must reset each one
// before the streams are used.
class OutputStreams : public testing::Test {
 protected:
  void SetUp() override {
    written.clear();
    attempts = 0;
    fail_from = -1;
    device_asked = 0;
  }
  static long put(OutputStream &stream, const std::string &text) {
    return stream.write(text.data(), text.size());
  }
  // Both streams record into the same written and attempts; they differ only in the answer to
  // whether the output is a device.
  OutputStream file{record, no};
  OutputStream device{record, yes};
};

TEST_F(OutputStreams, TranslatesEachLineFeedToCarriageReturnLineFeed) {
  // The result counts the caller's bytes, not the translated ones: 8 go in and 11 come out, since
  // each of the three line feeds gains a carriage return. The lone \r passes unchanged.
  EXPECT_EQ(put(file, "a\nb\n\nc\rd"), 8);
  EXPECT_EQ(file.flush(), 0);
  EXPECT_EQ(written, std::vector<std::string>{"a\r\nb\r\n\r\nc\rd"});
}

TEST_F(OutputStreams, OnAFileNothingGoesOutBeforeAFlush) {
  put(file, "line\nmore\n");
  put(file, "\r3 ");
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(file.flush(), 0);
  EXPECT_EQ(written, std::vector<std::string>{"line\r\nmore\r\n\r3 "});
}

TEST_F(OutputStreams, OnADeviceAllThroughTheLastLineFeedGoesOutAtOnce) {
  put(device, "par");
  EXPECT_TRUE(written.empty()) << "no line feed, nothing out";
  put(device, "tial\nnext\nrest");
  // The held "par" leaves in the same write as the text that completes its line, and both lines
  // make one entry.
  EXPECT_EQ(written, std::vector<std::string>{"partial\r\nnext\r\n"});
  EXPECT_EQ(device.pending(), 4u);
  device.flush();
  EXPECT_EQ(written.back(), "rest");
}

TEST_F(OutputStreams, AFlushOfNothingWritesNothing) {
  EXPECT_EQ(file.flush(), 0);
  EXPECT_EQ(attempts, 0);
  EXPECT_EQ(device_asked, 0) << "a stream that writes nothing asks nothing";
}

TEST_F(OutputStreams, AsksOnceWhetherItIsADevice) {
  put(file, "a");
  put(file, "b");
  file.flush();
  EXPECT_EQ(device_asked, 1);
}

TEST_F(OutputStreams, AFullBufferGoesOutOnlyWhenMoreBytesArrive) {
  const std::string full(OutputStream::kCapacity, 'x');
  put(file, full);
  EXPECT_TRUE(written.empty());
  put(file, "y");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], full);
  EXPECT_EQ(file.pending(), 1u);
}

TEST_F(OutputStreams, ALongWriteGoesOutInWholeBuffers) {
  // The three full buffers go out without a flush; the 5 bytes over stay pending.
  put(file, std::string(3 * OutputStream::kCapacity + 5, 'z'));
  ASSERT_EQ(written.size(), 3u);
  for (const std::string &chunk : written) EXPECT_EQ(chunk.size(), OutputStream::kCapacity);
  EXPECT_EQ(file.pending(), 5u);
}

TEST_F(OutputStreams, ATranslatedLineEndMaySpanTwoBuffers) {
  // The x's leave one place in the buffer: the \r takes it, and the \n needs the next buffer,
  // which pushes the full one out.
  put(file, std::string(OutputStream::kCapacity - 1, 'x') + "\n");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].back(), '\r');
  file.flush();
  EXPECT_EQ(written.back(), "\n");
}

TEST_F(OutputStreams, OnADeviceTheLineFeedRuleHoldsAcrossAFullBuffer) {
  // The first buffer leaves because it is full, the other 10 x's because of the line feed, and
  // "ab" waits for a later line feed or flush.
  put(device, std::string(OutputStream::kCapacity + 10, 'x') + "\nab");
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].size(), OutputStream::kCapacity);
  EXPECT_EQ(written[1], std::string(10, 'x') + "\r\n");
  EXPECT_EQ(device.pending(), 2u);
}

TEST_F(OutputStreams, AfterAFailedWriteNothingIsTriedAgain) {
  fail_from = 0;
  put(file, "\r3 ");
  EXPECT_EQ(file.flush(), -1);
  EXPECT_TRUE(file.failed());
  EXPECT_EQ(put(file, "\r2 "), -1);
  EXPECT_EQ(file.flush(), -1);
  // Two buffers' worth would normally force a write, so attempts staying at 1 shows that the error
  // state stops it first.
  EXPECT_EQ(put(file, std::string(2 * OutputStream::kCapacity, 'x')), -1);
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(file.pending(), 0u);
}

TEST_F(OutputStreams, AFailureInTheMiddleOfAWriteEndsIt) {
  // Attempt 0 delivers the first buffer and attempt 1 is refused, so the call returns -1 although
  // one buffer has already gone out.
  fail_from = 1;
  EXPECT_EQ(put(file, std::string(3 * OutputStream::kCapacity, 'x')), -1);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(written.size(), 1u);
}

TEST_F(OutputStreams, AFailureOnADeviceLineEndsItToo) {
  fail_from = 0;
  // The line feed makes the stream write inside put, so the failure shows there without a flush.
  EXPECT_EQ(put(device, "line\n"), -1);
  EXPECT_EQ(put(device, "line\n"), -1);
  EXPECT_EQ(attempts, 1);
}

}  // namespace

namespace {

// Printed text of each length around the 256 bytes formatted in place, and far beyond.
class OutputPrintedText : public OutputStreams,
                          public testing::WithParamInterface<std::size_t> {};

TEST_P(OutputPrintedText, ReachesStandardOutputWholeWhateverItsLength) {
  runtime::OutputStream &standard = runtime::standard_output();
  // The standard stream is shared by the whole process, so it is copied here and put back below.
  // The checks in between are EXPECTs because a failed ASSERT would return before the restore.
  const OutputStream before = standard;
  standard = OutputStream(record, no);
  const std::size_t length = GetParam();
  // A length under 7 would wrap round, as the type is unsigned; the smallest used, 8, leaves one
  // y.
  const std::string middle(length - 7, 'y');  // with "\r42 " and "|-7"
  EXPECT_EQ(runtime::print("\r%i %s|%i", 42, middle.c_str(), -7), static_cast<int>(length));
  EXPECT_EQ(runtime::flush_output(), 0);
  standard = before;
  EXPECT_EQ(written, std::vector<std::string>{"\r42 " + middle + "|-7"});
}

// A C string of 255 characters fills 256 bytes with its terminating null, so 255, 256 and 257 lie
// on both sides of that edge.
INSTANTIATE_TEST_SUITE_P(Lengths, OutputPrintedText, testing::Values(8, 255, 256, 257, 1007));

// What a system's write does, write by write: bytes taken, 0 for an interruption, -1 for
// a refusal; with none left, it takes all it is given.
std::vector<long> write_results;
std::string written_bytes;

long scripted_write(const char *data, std::size_t size) {
  long result = static_cast<long>(size);
  if (!write_results.empty()) {
    result = write_results.front();
    write_results.erase(write_results.begin());
  }
  if (result > 0) {
    // A scripted result larger than what is left is cut to size, so the append never reads past
    // the caller's data.
    const std::size_t taken = std::min(size, static_cast<std::size_t>(result));
    written_bytes.append(data, taken);
    return static_cast<long>(taken);
  }
  return result;
}

struct WriteAllCase {
  const char *name;
  std::vector<long> results;
  // A refusal gives -1 even when earlier bytes were taken; those still count in written.
  int returned;
  std::string written;
};

class OutputWriteAll : public testing::TestWithParam<WriteAllCase> {};

TEST_P(OutputWriteAll, GoesOnAfterShortWritesAndStopsAtARefusal) {
  write_results = GetParam().results;
  written_bytes.clear();
  EXPECT_EQ(runtime::write_all("0123456789", 10, scripted_write), GetParam().returned);
  EXPECT_EQ(written_bytes, GetParam().written);
}

// In the interrupted case, {0, 4, 0} takes nothing, then "0123", then nothing; the script is then
// used up, and the next write takes the remaining six bytes.
INSTANTIATE_TEST_SUITE_P(
    Writes, OutputWriteAll,
    testing::Values(WriteAllCase{"whole", {}, 0, "0123456789"},
                    WriteAllCase{
                        "short_writes_go_on_with_the_rest", {3, 3, 3}, 0, "0123456789"},
                    WriteAllCase{"interrupted_tried_again", {0, 4, 0}, 0, "0123456789"},
                    WriteAllCase{"refused_midway_tries_no_more", {6, -1}, -1, "012345"},
                    WriteAllCase{"refused_at_once", {-1}, -1, ""}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
