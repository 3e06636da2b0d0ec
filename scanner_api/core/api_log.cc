/*
 * Builds the text of each business log entry and passes it to the platform logger with the call
 * site its caller supplied.
 */
#include "scanner_api/core/api_log.h"

#include <string>

#include "platform/logging.h"
#include "scanner_api/core/result_codes.h"

namespace scanner_api {
namespace {

std::string Entry(std::string_view function, std::string_view text) {
  std::string entry(function);
  entry += "() ";
  entry += text;
  return entry;
}

}  // namespace

void LogSuccess(std::string_view function, std::string_view detail, SourceLocation where) {
  std::string text = Entry(function, "successful");
  // With the detail "2 devices", function F logs "F() successful 2 devices"; an empty detail adds
  // no trailing space.
  if (!detail.empty()) {
    text += ' ';
    text += detail;
  }
  platform::LogLine(platform::Logger::kBusiness, platform::LogLevel::kInfo, text, where.file_name(),
                    static_cast<int>(where.line()), where.function_name());
}

void LogFailure(std::string_view function, std::string_view cause, SourceLocation where) {
  platform::LogLine(platform::Logger::kBusiness, platform::LogLevel::kError, Entry(function, cause),
                    where.file_name(), static_cast<int>(where.line()), where.function_name());
}

void LogFailureCode(std::string_view function, int code, SourceLocation where) {
  // The location is passed on explicitly, since LogFailure's default argument would name this line
  // instead of the API function that failed.
  LogFailure(function, StatusName(code), where);
}

void LogVerboseEntry(int level, std::string_view function, std::string_view text,
                     SourceLocation where) {
  platform::LogVerbose(platform::Logger::kBusiness, level, Entry(function, text), where.file_name(),
                       static_cast<int>(where.line()), where.function_name());
}

}  // namespace scanner_api
