// DebugTraceQVE: printf-style trace lines "[QVE] <text>" to the debugger
// output, for the transports whose module errors are traced under the
// extraction side's prefix. Text is cut at 2047 characters. Safe on any
// thread; keeps no state.
#pragma once

namespace platform {

void DebugTraceQVE(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
