// Feeds arbitrary bytes to the class registry as a hive file (the first
// bytes also as a class identifier in registry form) and reads and writes
// it back.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/com/class_registry.h"
#include "platform/com/com_types.h"
#include "platform/testing/temp_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One folder for the whole run, removed when the run ends.
  static const platform::TempFolder folder("kit-comfuzz-");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)platform::com::ParseRegistryForm(bytes.substr(0, 38));
  const platform::com::RegistryFiles files{folder / "machine.reg", folder / "user.reg"};
  std::ofstream(files.machine, std::ios::binary | std::ios::trunc) << bytes;
  const platform::com::ClassRegistry registry(files);
  const std::string key = "CLSID\\{EB7F4A8B-19E2-4978-8E69-9EFC7564AA38}\\InprocServer32";
  (void)registry.Read(key, "");
  const std::string value(bytes.substr(0, 64));
  if (!registry.Write(platform::com::RegistryHive::kMachine, key, "", value)) return 0;
  if (registry.Read(key, "") != value) __builtin_trap();
  return 0;
}
