#include "platform/com/process_class_registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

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

// Only an absolute folder counts: a relative one would put the hive below
// whatever folder the program runs in.
std::optional<std::filesystem::path> AbsoluteSetting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// The home folder of the account the process runs as.
std::optional<std::filesystem::path> AccountHome() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

// The user's own configuration folder; nothing when no home is known. Never
// a shared folder such as /tmp: a fixed name there could be made first by
// another user, whose hive would then serve this one.
std::optional<std::filesystem::path> UserConfigFolder() {
  if (auto config = AbsoluteSetting("XDG_CONFIG_HOME")) return config;
  std::optional<std::filesystem::path> home = AbsoluteSetting("HOME");
  if (!home) home = AccountHome();
  if (!home) return std::nullopt;
  return *home / ".config";
}

}  // namespace

RegistryFiles RegistryFilesForSetting(std::optional<std::string_view> value) {
  if (value && !value->empty()) {
    const std::filesystem::path folder(*value);
    return {folder / "machine.reg", folder / "user.reg"};
  }
  // Without a home the user hive has no name: reads find nothing and
  // registrations fail.
  const std::optional<std::filesystem::path> config = UserConfigFolder();
  return {kMachineHive, config ? *config / kUserHiveBelowConfig : std::filesystem::path()};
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
