/*
 * Sends each finished line to one process-wide sink, or to stderr when none is set; the
 * printf-style calls format first and then take the same route.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/no_destructor.h"

namespace platform {
namespace {

// The one process-wide sink: debugger output is process-wide by nature.
struct SinkHolder {
  std::mutex mutex;
  DebugSink sink;
};

SinkHolder& Holder() {
  // Never destroyed: the kit's threads may still use it while the process exits.
  static platform::NoDestructor<SinkHolder> holder;
  return *holder;
}

}  // namespace

void DebugOutput(std::string_view line) {
  auto& h = Holder();
  // Held while the sink runs, so lines arrive one at a time; the mutex is not recursive, so a sink
  // must not call DebugOutput or SetDebugSink.
  std::lock_guard lock(h.mutex);
  if (h.sink) {
    h.sink(line);
  } else {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
}

void DebugVPrintf(std::string_view prefix, const char* format, va_list args) {
  if (format == nullptr) return;
  va_list copy;
  // The measuring pass uses up its argument list, so it gets a copy.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string line(prefix);
  const size_t at = line.size();
  // The extra character is room for the terminator, trimmed again below.
  line.resize(at + static_cast<size_t>(n) + 1);
  std::vsnprintf(line.data() + at, static_cast<size_t>(n) + 1, format, args);
  line.resize(at + static_cast<size_t>(n));
  DebugOutput(line);
}

void DebugPrintf(std::string_view prefix, const char* format, ...) {
  va_list args;
  va_start(args, format);
  DebugVPrintf(prefix, format, args);
  va_end(args);
}

DebugSink SetDebugSink(DebugSink sink) {
  auto& h = Holder();
  std::lock_guard lock(h.mutex);
  DebugSink old = std::move(h.sink);
  h.sink = std::move(sink);
  return old;
}

}  // namespace platform
