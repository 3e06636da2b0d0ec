/*
 * Formats a trace message into a fixed buffer, prefixes it and passes it to DebugOutput.
 */
#include "platform/debug_trace_qve.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/debug_output.h"
#include "platform/debug_trace_qvs.h"

namespace platform {

void DebugTraceQVE(const char* format, ...) {
  if (format == nullptr) return;
  char text[kTraceAreaChars];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string line = "[QVE] ";
  line.append(text);
  // The prefix takes 6 of the 2047 characters, leaving 2041 for the text.
  if (line.size() > kTraceAreaChars - 1) line.resize(kTraceAreaChars - 1);
  platform::DebugOutput(line);
}

}  // namespace platform
