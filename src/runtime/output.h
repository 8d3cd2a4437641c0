// The buffered text-mode output stream behind runtime::print and runtime::flush_output.
#pragma once

#include <cstddef>

namespace runtime {

class OutputStream {
 public:
  static constexpr std::size_t kCapacity = 4096;

  // `write_all` writes all the bytes it is given, or returns -1 when it fails;
  // `is_device` says whether they reach a character device. The stream asks the latter
  // once, before its first write, so that a process that writes nothing asks nothing.
  constexpr OutputStream(int (*write_all)(const char *, std::size_t), bool (*is_device)())
      : write_all_(write_all), is_device_(is_device) {}

  // Takes `size` bytes, translating each "\n" to "\r\n". Returns `size`, or -1 when the
  // stream had failed before or a write failed now.
  long write(const char *data, std::size_t size);

  // Writes out what the buffer holds. Returns 0, or -1 as write() does.
  int flush();

  bool failed() const { return failed_; }
  std::size_t pending() const { return used_; }

 private:
  bool drain(std::size_t count);

  int (*write_all_)(const char *, std::size_t);
  bool (*is_device_)();
  enum class Device { kUnknown, kYes, kNo } device_ = Device::kUnknown;
  bool failed_ = false;
  std::size_t used_ = 0;
  char buffer_[kCapacity] = {};
};

// The process's standard output.
OutputStream &standard_output();

// Writes all `size` bytes with `write_some`, which writes what it can of the bytes it is
// given and says how many it took: 1 or more; 0 when it was interrupted before any, and is
// tried again; less when it refuses. So a short write goes on with the bytes after it.
// Returns 0, or -1 at the first refusal, with nothing more tried.
int write_all(const char *data, std::size_t size,
              long (*write_some)(const char *, std::size_t));

}  // namespace runtime
