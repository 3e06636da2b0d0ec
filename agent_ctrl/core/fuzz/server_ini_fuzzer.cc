// Feeds arbitrary bytes to the settings reader, then formats the result: a
// formatted file always has exactly its four lines, whatever the values
// read, so no input can add keys to the agent's file.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent_ctrl/core/server_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const agent_ctrl::ServerSettings settings = agent_ctrl::ServerSettings::Parse(text);
  const auto bytes = settings.Format();
  if (!bytes) return 0;
  if (std::count(bytes->begin(), bytes->end(), '\n') != 3) std::abort();
  if (std::count(bytes->begin(), bytes->end(), '\r') != 3) std::abort();
  return 0;
}
