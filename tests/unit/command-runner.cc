// Runs the command over the scripted system, from start-up to process end: see
// system-fake.h.
#include <string>
#include <vector>

#include "countdown.h"
#include "runtime/keyboard.h"
#include "runtime/output.h"
#include "runtime/runtime.h"
#include "runtime/system.h"
#include "system-fake.h"

namespace fake {

std::string Run::output() const {
  std::string all;
  for (const Write &write : writes) all += write.bytes;
  return all;
}

Run run(const std::vector<std::string> &args, const Script &script) {
  begin(script);
  // The run-time's own state, as a new process has it.
  runtime::standard_output() =
      runtime::OutputStream(runtime::system::write_output, runtime::system::output_is_device);
  runtime::keyboard() = runtime::Keyboard();

  std::vector<std::string> storage = args;
  std::vector<char *> argv;
  argv.reserve(storage.size() + 1);
  for (std::string &arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  try {
    runtime::start_process();
    runtime::end_process(countdown(static_cast<int>(args.size()), argv.data()));
  } catch (const ProcessEnded &ended) {
    return end(ended.status);
  }
  return end(-1);  // never: process end always throws
}

}  // namespace fake
