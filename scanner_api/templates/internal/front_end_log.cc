/*
 * Joins function name and text into one entry and passes it to the business logger at info or
 * error level.
 */
#include "scanner_api/templates/internal/front_end_log.h"

#include <string>

#include "platform/logging.h"

namespace scanner_api::internal {
namespace {

void Write(platform::LogLevel level, std::string_view function, std::string_view text) {
  std::string entry(function);
  entry += "() ";
  entry += text;
  // The file and line recorded are those of this call, so entries are told apart by function name.
  platform::LogLine(platform::Logger::kBusiness, level, entry, __FILE__, __LINE__, "");
}

}  // namespace

void LogTemplateInfo(std::string_view function, std::string_view text) {
  Write(platform::LogLevel::kInfo, function, text);
}

void LogTemplateError(std::string_view function, std::string_view text) {
  Write(platform::LogLevel::kError, function, text);
}

}  // namespace scanner_api::internal
