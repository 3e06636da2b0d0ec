// DebugTraceQVS: printf-style trace lines "[QVS] <text>" from the sensor
// models and transports to the debugger output. Text longer than the trace
// area (2047 characters) is cut. Safe on any thread; keeps no state.
#pragma once

namespace platform {

inline constexpr int kTraceAreaChars = 2048;

void DebugTraceQVS(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
