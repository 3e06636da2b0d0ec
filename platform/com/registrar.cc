/*
 * Turns key tables into calls on a RegistryStore, expanding the replacements in keys, value names
 * and data on the way. Register walks the table forwards and stops at the first failure;
 * Unregister walks it backwards and carries on past failures. Both expand keys alike, so
 * unregistration finds what registration wrote only when given the same replacements.
 */
#include "platform/com/registrar.h"

#include <dlfcn.h>

#include <filesystem>

namespace platform::com {

std::string Registrar::Substitute(const std::string& text) const {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('%', at);
    if (open == std::string::npos) break;
    const size_t close = text.find('%', open + 1);
    if (close == std::string::npos) break;
    const auto found = replacements_.find(text.substr(open + 1, close - open - 1));
    if (found == replacements_.end()) {
      // Not a replacement: keep the first '%' and look again from the second.
      out.append(text, at, close - at);
      // With only MODULE known, "a%b%MODULE%" first yields the unknown name "b": "a%b" is copied,
      // and the '%' at 3 then opens "%MODULE%".
      at = close;
      continue;
    }
    out.append(text, at, open - at);
    out += found->second;
    // The inserted text is not scanned again, so a '%' inside a replacement stays as it is.
    at = close + 1;
  }
  out.append(text, at, std::string::npos);
  return out;
}

HRESULT Registrar::Register(const RegistryScript& script) const {
  for (const RegistryKeyRule& rule : script) {
    const std::string key = Substitute(rule.key);
    // Values left by an earlier registration would otherwise survive beside the new ones.
    if (rule.removal == KeyRemoval::kReplacedWhole && !store_.DeleteTree(hive_, key)) {
      return SELFREG_E_CLASS;
    }
    for (const RegistryValue& value : rule.values) {
      if (!store_.Write(hive_, key, Substitute(value.name), Substitute(value.data))) {
        return SELFREG_E_CLASS;
      }
    }
  }
  return S_OK;
}

HRESULT Registrar::Unregister(const RegistryScript& script) const {
  HRESULT result = S_OK;
  for (auto rule = script.rbegin(); rule != script.rend(); ++rule) {
    if (rule->removal == KeyRemoval::kNeverRemoved) continue;
    if (!store_.DeleteTree(hive_, Substitute(rule->key))) result = SELFREG_E_CLASS;
  }
  return result;
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code error;
  const std::filesystem::path path = std::filesystem::canonical(info.dli_fname, error);
  return error ? std::string(info.dli_fname) : path.string();
}

}  // namespace platform::com
