// Registration of an in-process server from key tables given as data: each
// table row is a key (relative to the classes root), how unregistration
// treats it, and the values it carries. Texts may hold replacements such as
// "%MODULE%" (the server's own file) that the caller supplies.
//
// Hives: machine-wide registration writes the machine hive (the classes
// root); per-user registration writes the user hive, which stands for
// "HKCU\Software\Classes". Both hives are the process class registry's
// files, chosen by the one setting KIT_COM_REGISTRY (process_class_registry.h),
// so a server library and its host, each with its own copy of this code,
// agree on where the registry is.
//
// Thread-safety: a Registrar is used by one thread; the store must be safe
// for that thread (ClassRegistry is safe for any).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/com_types.h"

namespace platform::com {

inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

enum class KeyRemoval {
  kRemove,         // removed with everything below it on unregistration
  kNeverRemoved,   // shared with other servers ("CLSID", "AppID")
  kReplacedWhole,  // emptied before registration, removed on unregistration
};

struct RegistryValue {
  std::string name;  // empty: the key's default value
  std::string data;
};

struct RegistryKeyRule {
  std::string key;
  KeyRemoval removal = KeyRemoval::kRemove;
  std::vector<RegistryValue> values;
};

using RegistryScript = std::vector<RegistryKeyRule>;
using Replacements = std::map<std::string, std::string>;

// Where registration writes: the class registry, or a test's stand-in.
class RegistryStore {
 public:
  virtual ~RegistryStore() = default;
  virtual bool Write(RegistryHive hive, const std::string& key, const std::string& name,
                     const std::string& data) = 0;
  virtual bool DeleteTree(RegistryHive hive, const std::string& key) = 0;
};

class ClassRegistryStore final : public RegistryStore {
 public:
  explicit ClassRegistryStore(ClassRegistry registry) : registry_(std::move(registry)) {}
  bool Write(RegistryHive hive, const std::string& key, const std::string& name,
             const std::string& data) override {
    return registry_.Write(hive, key, name, data);
  }
  bool DeleteTree(RegistryHive hive, const std::string& key) override {
    return registry_.DeleteTree(hive, key);
  }

 private:
  ClassRegistry registry_;
};

class Registrar {
 public:
  Registrar(RegistryStore& store, RegistryHive hive, Replacements replacements)
      : store_(store), hive_(hive), replacements_(std::move(replacements)) {}

  // Writes the table's keys in order. SELFREG_E_CLASS at the first write
  // that fails (what was written stays; the caller rolls back).
  HRESULT Register(const RegistryScript& script) const;

  // Removes the table's keys, last row first, keeping the never-removed
  // ones. Every removal is tried; SELFREG_E_CLASS when one failed.
  HRESULT Unregister(const RegistryScript& script) const;

  // `text` with every "%NAME%" of the replacements substituted.
  std::string Substitute(const std::string& text) const;

 private:
  RegistryStore& store_;
  RegistryHive hive_;
  Replacements replacements_;
};

// The full path of the loaded file (library or program) that holds
// `address`, from dladdr; empty when unknown.
std::string ModulePathOf(const void* address);

}  // namespace platform::com
