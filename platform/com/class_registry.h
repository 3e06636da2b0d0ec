// The class registry: where in-process servers are found by class
// identifier ("CLSID\{...}\InprocServer32", default value = the library's
// path). Two hives, each one file: the machine's and the user's; a key the
// user's hive holds hides the machine's key of the same path, as the merged
// classes view does on Windows.
//
// File form: one value per line, "key<TAB>name<TAB>data" (the default value
// has an empty name); backslash, tab and newline inside a field are written
// "\\", "\t" and "\n". Key paths compare without regard to letter case.
//
// Writers take an exclusive flock on "<hive file>.lock", write the whole
// hive to a temporary file beside it and rename it over the hive, so readers
// (which take no lock) always see a complete hive, and concurrent writers,
// also in other processes, never lose each other's changes.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::com {

enum class RegistryHive { kMachine, kUser };

struct RegistryFiles {
  std::filesystem::path machine;
  std::filesystem::path user;
};

class ClassRegistry {
 public:
  explicit ClassRegistry(RegistryFiles files) : files_(std::move(files)) {}

  // The value in the merged view: the user's key when the user's hive has
  // that key, else the machine's. Nothing when the value is absent.
  [[nodiscard]] std::optional<std::string> Read(std::string_view key, std::string_view name) const;

  // Sets one value; creates the hive (and its folder) when missing. False
  // when the hive cannot be written.
  [[nodiscard]] bool Write(RegistryHive hive, std::string_view key, std::string_view name,
                           std::string_view data) const;

  // Removes the key and every key below it from the hive.
  [[nodiscard]] bool DeleteTree(RegistryHive hive, std::string_view key) const;

  const RegistryFiles& files() const { return files_; }

 private:
  const std::filesystem::path& FileOf(RegistryHive hive) const;

  RegistryFiles files_;
};

// "CLSID\{...}\InprocServer32": the key naming a class's server library.
std::string InprocServerKey(const std::string& clsid_registry_form);

}  // namespace platform::com
