#include "platform/com/process_class_registry.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace platform::com {
namespace {

constexpr const char* kMachineHive = "/etc/velmora-kit/com/machine.reg";
constexpr const char* kUserHiveBelowConfig = "velmora-kit/com/user.reg";

struct Override {
  std::mutex mutex;
  std::optional<RegistryFiles> files;
};

Override& ProcessOverride() {
  static Override holder;
  return holder;
}

std::filesystem::path UserConfigFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    return xdg;
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / ".config";
}

}  // namespace

RegistryFiles RegistryFilesForSetting(std::optional<std::string_view> value) {
  if (value && !value->empty()) {
    const std::filesystem::path folder(*value);
    return {folder / "machine.reg", folder / "user.reg"};
  }
  return {kMachineHive, UserConfigFolder() / kUserHiveBelowConfig};
}

ClassRegistry ProcessClassRegistry() {
  Override& o = ProcessOverride();
  {
    std::lock_guard lock(o.mutex);
    if (o.files) return ClassRegistry(*o.files);
  }
  const char* value = std::getenv(kClassRegistrySetting);
  return ClassRegistry(RegistryFilesForSetting(
      value != nullptr ? std::optional<std::string_view>(value) : std::nullopt));
}

ScopedProcessClassRegistry::ScopedProcessClassRegistry(RegistryFiles files) {
  Override& o = ProcessOverride();
  std::lock_guard lock(o.mutex);
  previous_ = std::move(o.files);
  o.files = std::move(files);
}

ScopedProcessClassRegistry::~ScopedProcessClassRegistry() {
  Override& o = ProcessOverride();
  std::lock_guard lock(o.mutex);
  o.files = std::move(previous_);
}

}  // namespace platform::com
