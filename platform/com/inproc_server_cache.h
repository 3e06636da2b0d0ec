// The in-process server libraries loaded by CoCreateInstance, one load per
// file for the whole process: class objects and instances point into a
// library's code, so it stays loaded until the library itself says (through
// DllCanUnloadNow) that none of its objects is alive.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/com/unknown.h"
#include "platform/dynamic_library.h"

namespace platform::com {

class InprocServerCache {
 public:
  static InprocServerCache& Instance();

  // The server's DllGetClassObject, loading the library on first use.
  // CO_E_DLLNOTFOUND when the file does not load; CO_E_ERRORINDLL when it
  // lacks the export.
  HRESULT ClassObjectEntry(const std::string& path, DllGetClassObjectFunction* entry);

  // Unloads every library whose DllCanUnloadNow answers S_OK (a library
  // without that export stays loaded).
  void FreeUnused();

  // Number of libraries loaded now.
  int LoadedCount();

 private:
  InprocServerCache() = default;

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<DynamicLibrary>> libraries_;
};

// Unloads the server libraries nobody uses any more.
void CoFreeUnusedLibraries();

}  // namespace platform::com
