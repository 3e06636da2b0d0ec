// The log entries of the template functions, in the scanner API's form:
// "<function>() <text>" on the "business" logger.
#pragma once

#include <string_view>

namespace scanner_api::internal {

void LogTemplateInfo(std::string_view function, std::string_view text);
void LogTemplateError(std::string_view function, std::string_view text);

}  // namespace scanner_api::internal
