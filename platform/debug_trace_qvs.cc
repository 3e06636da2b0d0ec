#include "platform/debug_trace_qvs.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/debug_output.h"

namespace platform {

void DebugTraceQVS(const char* format, ...) {
  if (format == nullptr) return;
  char text[kTraceAreaChars];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The line has its own area of the same size: the prefix eats into it.
  std::string line = "[QVS] ";
  line.append(text);
  if (line.size() > kTraceAreaChars - 1) line.resize(kTraceAreaChars - 1);
  platform::DebugOutput(line);
}

}  // namespace platform
