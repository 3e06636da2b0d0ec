// The one log entry every QVS_ function writes on the "business" logger:
// Info "<function>() successful" on success, Error "<function>() <cause>" on
// failure, handle look-ups at a verbose level. Each entry names the caller's
// source file and line. How the logger is configured (files, modes) is the
// logging module's business; this only writes.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <source_location>
#include <string_view>

namespace scanner_api {

inline constexpr int kLookupVerboseLevel = 2;
inline constexpr int kIsCapturingVerboseLevel = 3;

// "<function>() successful" at Info; `detail` is appended when given.
void LogSuccess(std::string_view function, std::string_view detail = {},
                std::source_location where = std::source_location::current());

// "<function>() <cause>" at Error.
void LogFailure(std::string_view function, std::string_view cause,
                std::source_location where = std::source_location::current());

// "<function>() <status name of code>" at Error.
void LogFailureCode(std::string_view function, int code,
                    std::source_location where = std::source_location::current());

// "<function>() <text>" at the verbose level given.
void LogVerboseEntry(int level, std::string_view function, std::string_view text,
                     std::source_location where = std::source_location::current());

}  // namespace scanner_api
