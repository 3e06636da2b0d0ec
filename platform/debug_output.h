// Debugger output: the kit's low-level trace lines ("[QVS] ...", "[QVE] ...").
//
// Lines go to stderr by default. Tests (or a host program) install a sink to
// capture them; `ScopedDebugSink` restores the previous sink on exit.
//
// Thread-safety: output and sink changes may happen on any thread.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

using DebugSink = std::function<void(std::string_view line)>;

// Writes one line to the current sink.
void DebugOutput(std::string_view line);

// printf-style convenience: formats and writes one line with `prefix` put
// before it, e.g. DebugPrintf("[QVS] ", "open %d", idx).
void DebugPrintf(std::string_view prefix, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void DebugVPrintf(std::string_view prefix, const char* format, va_list args);

// Replaces the sink; an empty function restores stderr. Returns the old one.
DebugSink SetDebugSink(DebugSink sink);

class ScopedDebugSink {
 public:
  explicit ScopedDebugSink(DebugSink sink) : previous_(SetDebugSink(std::move(sink))) {}
  ~ScopedDebugSink() { SetDebugSink(std::move(previous_)); }
  ScopedDebugSink(const ScopedDebugSink&) = delete;
  ScopedDebugSink& operator=(const ScopedDebugSink&) = delete;

 private:
  DebugSink previous_;
};

}  // namespace platform
