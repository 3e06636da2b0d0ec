// Where this process's class registry lives, chosen in the platform layer.
//
// Setting: the environment variable KIT_COM_REGISTRY, read on every look-up
// (so a server library loaded into the process finds the same hives).
//   set        a folder holding both hives: "<folder>/machine.reg" and
//              "<folder>/user.reg"
//   unset      "/etc/velmora-kit/com/machine.reg" and the user's
//              "$XDG_CONFIG_HOME/velmora-kit/com/user.reg" (or
//              "$HOME/.config/...", or below the account's home folder
//              when HOME is unset); only absolute folders count, and with
//              no home at all the user hive has no name: nothing is read
//              from it and writes to it fail
//
// Tests replace the registry in code with ScopedProcessClassRegistry.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "platform/com/class_registry.h"

namespace platform::com {

inline constexpr const char* kClassRegistrySetting = "KIT_COM_REGISTRY";

// The hive files a value of the setting selects (nothing: unset).
RegistryFiles RegistryFilesForSetting(std::optional<std::string_view> value);

// The registry of this process.
ClassRegistry ProcessClassRegistry();

class ScopedProcessClassRegistry {
 public:
  explicit ScopedProcessClassRegistry(RegistryFiles files);
  ~ScopedProcessClassRegistry();
  ScopedProcessClassRegistry(const ScopedProcessClassRegistry&) = delete;
  ScopedProcessClassRegistry& operator=(const ScopedProcessClassRegistry&) = delete;

 private:
  std::optional<RegistryFiles> previous_;
};

}  // namespace platform::com
