// Drives the output stream with random writes and flushes, on a device or a file or pipe,
// with a write that fails at a random attempt, and checks every write it makes against a
// model of the bytes that must go out, and when.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/output.h"
#include "runtime/system.h"

namespace {

std::vector<std::string> actual;
int attempts;
int fail_at;  // the 0-based attempt that fails, and every one after it; -1 none
bool device;

int record(const char *data, std::size_t size) {
  if (fail_at >= 0 && attempts >= fail_at) {
    ++attempts;
    return -1;
  }
  ++attempts;
  actual.emplace_back(data, size);
  return 0;
}
bool is_device() {
  return device;
}

// What the stream must do, written plainly over a string.
struct Model {
  std::string buffered;
  bool failed = false;
  int attempts = 0;
  std::vector<std::string> sent;

  bool send(std::size_t count) {
    const bool fails = fail_at >= 0 && attempts >= fail_at;
    ++attempts;
    if (fails) {
      failed = true;
      buffered.clear();
      return false;
    }
    sent.push_back(buffered.substr(0, count));
    buffered.erase(0, count);
    return true;
  }
  long write(const std::string &text) {
    if (failed) return -1;
    std::string translated;
    for (char c : text) translated += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::size_t through_line_feed = 0;
    for (std::size_t i = 0; i < translated.size(); ++i) {
      if (buffered.size() == runtime::OutputStream::kCapacity) {
        if (!send(buffered.size())) return -1;
        through_line_feed = 0;
      }
      buffered += translated[i];
      if (translated[i] == '\n') through_line_feed = buffered.size();
    }
    if (device && through_line_feed > 0 && !send(through_line_feed)) return -1;
    return static_cast<long>(text.size());
  }
  int flush() {
    if (failed) return -1;
    if (!buffered.empty() && !send(buffered.size())) return -1;
    return 0;
  }
};

}  // namespace

// The stream in this program is never the process's standard output.
namespace runtime::system {
int write_output(const char *, std::size_t) {
  std::abort();
}
bool output_is_device() {
  std::abort();
}
void exit_process(int) {
  std::abort();
}
}  // namespace runtime::system

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  actual.clear();
  attempts = 0;
  device = (data[0] & 1) != 0;
  fail_at = (data[0] >> 1) == 0 ? -1 : (data[0] >> 1) - 1;
  runtime::OutputStream stream(record, is_device);
  Model model;

  // Each step: one byte says what to do; a write takes a length from it (sometimes scaled
  // up past the buffer's size) and that many of the following bytes.
  for (std::size_t at = 1; at < size;) {
    const std::uint8_t step = data[at++];
    if (step % 5 == 0) {
      if (stream.flush() != model.flush()) std::abort();
    } else {
      std::size_t length = step % 64;
      if (step % 7 == 0) length *= 200;
      // Past the input's end, filler with or without line feeds.
      const bool lines = (step & 0x80) != 0;
      std::string text;
      for (std::size_t i = 0; i < length; ++i) {
        text += at < size ? static_cast<char>(data[at++]) : (lines && i % 3 == 0 ? '\n' : 'x');
      }
      if (stream.write(text.data(), text.size()) != model.write(text)) std::abort();
    }
    if (actual != model.sent || attempts != model.attempts) std::abort();
    if (stream.pending() != model.buffered.size() || stream.failed() != model.failed)
      std::abort();
    if (stream.pending() > runtime::OutputStream::kCapacity) std::abort();
  }
  return 0;
}
