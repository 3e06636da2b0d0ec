/*
 * Maps library paths to loaded libraries behind one mutex, which is held during loading too, so
 * two threads asking for the same path cannot load it twice. Paths are compared as plain text, so
 * two spellings of one file make two entries.
 */
#include "platform/com/inproc_server_cache.h"

namespace platform::com {

InprocServerCache& InprocServerCache::Instance() {
  static InprocServerCache cache;
  return cache;
}

HRESULT InprocServerCache::ClassObjectEntry(const std::string& path,
                                            DllGetClassObjectFunction* entry) {
  std::lock_guard lock(mutex_);
  auto found = libraries_.find(path);
  if (found == libraries_.end()) {
    auto library = std::make_unique<DynamicLibrary>();
    // A failed load is not remembered; the next call tries again.
    if (!library->Open(path)) return CO_E_DLLNOTFOUND;
    found = libraries_.emplace(path, std::move(library)).first;
  }
  *entry = found->second->Function<DllGetClassObjectFunction>(kDllGetClassObject);
  if (*entry != nullptr) return S_OK;
  libraries_.erase(found);  // no server: nothing of it can be in use
  return CO_E_ERRORINDLL;
}

void InprocServerCache::FreeUnused() {
  std::lock_guard lock(mutex_);
  for (auto it = libraries_.begin(); it != libraries_.end();) {
    const auto can_unload = it->second->Function<DllCanUnloadNowFunction>(kDllCanUnloadNow);
    // Runs library code with the mutex held, so a server's DllCanUnloadNow must not call back into
    // this cache: the mutex is not recursive.
    if (can_unload != nullptr && can_unload() == S_OK) {
      it = libraries_.erase(it);
    } else {
      ++it;
    }
  }
}

int InprocServerCache::LoadedCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(libraries_.size());
}

void CoFreeUnusedLibraries() { InprocServerCache::Instance().FreeUnused(); }

}  // namespace platform::com
