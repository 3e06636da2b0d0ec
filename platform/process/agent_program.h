// The file name of the outside web-agent program, which is installed in the
// same folder as the program that controls it.
#pragma once

namespace platform::process {

inline constexpr const char* kWebAgentProgramName = "QuillonWebAgent";

}  // namespace platform::process
