// The one log entry every QVS_ function writes on the "business" logger:
// Info "<function>() successful" on success, Error "<function>() <cause>" on
// failure, handle look-ups at a verbose level. Each entry names the caller's
// source file and line. How the logger is configured (files, modes) is the
// logging module's business; this only writes.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <string_view>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace scanner_api {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang before 15 cannot build the standard library's source_location; its
// builtins give the same call site (the function's plain name, not its
// signature).
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) {
    SourceLocation where;
    where.file_ = file;
    where.line_ = line;
    where.function_ = function;
    return where;
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
  constexpr const char* function_name() const { return function_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
  const char* function_ = "";
};
#endif

inline constexpr int kLookupVerboseLevel = 2;
inline constexpr int kIsCapturingVerboseLevel = 3;

// "<function>() successful" at Info; `detail` is appended when given.
void LogSuccess(std::string_view function, std::string_view detail = {},
                SourceLocation where = SourceLocation::current());

// "<function>() <cause>" at Error.
void LogFailure(std::string_view function, std::string_view cause,
                SourceLocation where = SourceLocation::current());

// "<function>() <status name of code>" at Error.
void LogFailureCode(std::string_view function, int code,
                    SourceLocation where = SourceLocation::current());

// "<function>() <text>" at the verbose level given.
void LogVerboseEntry(int level, std::string_view function, std::string_view text,
                     SourceLocation where = SourceLocation::current());

}  // namespace scanner_api
